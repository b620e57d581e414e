# The measurement step: its page, the measuring monitor, the settings grid and
# the trend detail dialog, and the trend page beside the live values.
target_sources(ostrel_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CSetupListCtrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CTrendSetupDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeasureConfigDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeasureMainDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeasureTrendDialog.cpp)
target_link_libraries(ostrel_app PUBLIC ostrel_graphs ostrel_monitor)
