# The Ostrel program: everything but main() in ostrel_app (tests link it),
# and the executable.
if(NOT TARGET ostrel_wx)
  # wxWidgets 3.2 under CMake 3.25 has no imported target: wrap what
  # FindwxWidgets gives in an interface target.
  find_package(wxWidgets REQUIRED COMPONENTS core base aui adv)
  add_library(ostrel_wx INTERFACE)
  target_include_directories(ostrel_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(ostrel_wx INTERFACE ${wxWidgets_DEFINITIONS})
  separate_arguments(_ostrel_wx_flags UNIX_COMMAND "${wxWidgets_CXX_FLAGS}")
  target_compile_options(ostrel_wx INTERFACE ${_ostrel_wx_flags})
  target_link_libraries(ostrel_wx INTERFACE ${wxWidgets_LIBRARIES})
endif()

add_library(ostrel_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AboutDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AccessibleName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BusyWait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ButtonTextTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDisMenuEdit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CGroupBoxEx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CListEditors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChildFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectMainDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceSearchResultDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DormioApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileDialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IniFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstanceChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IpAddressCtrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Migration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModelPictures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PageKit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrintConfigDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReportItemDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScrollPrintView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StepImages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StepMenuDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StepMenuFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StepPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WxNotifier.cpp
)
target_include_directories(ostrel_app PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ostrel_app PUBLIC ostrel_wx ostrel_driver ostrel_settings ostrel_numtext ostrel_log ostrel_names
  ostrel_pdf ostrel_textformat ostrel_platform Threads::Threads PRIVATE ostrel_warnings)

add_executable(Ostrel ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Ostrel PRIVATE ostrel_app ostrel_warnings)
