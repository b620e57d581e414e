# The measurement step: its page, the measuring monitor, the settings grid and
# the trend detail dialog.
target_sources(ostrel_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CSetupListCtrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CTrendSetupDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeasureConfigDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeasureMainDialog.cpp)
target_link_libraries(ostrel_app PUBLIC ostrel_graphs ostrel_monitor)
