# The file and folder dialogs on a 1024 x 768 screen, measured by the X
# server (the toolkit does not report the native dialogs' size).
find_package(X11)
if(X11_FOUND AND TARGET ostrel_gui_test_kit)
  add_executable(app_file_dialog_gui_test ${CMAKE_CURRENT_LIST_DIR}/FileDialogGuiTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenWindows.cpp)
  target_link_libraries(app_file_dialog_gui_test PRIVATE ostrel_gui_test_kit ostrel_app ostrel_test_support
    ${X11_X11_LIB} GTest::gtest ostrel_warnings Threads::Threads)
  target_include_directories(app_file_dialog_gui_test SYSTEM PRIVATE ${X11_INCLUDE_DIR})
  ostrel_test_code(app_file_dialog_gui_test)
  add_test(NAME app_file_dialog_small_screen
    COMMAND xvfb-run -a -s "-screen 0 1024x768x24" $<TARGET_FILE:app_file_dialog_gui_test>)
  set_tests_properties(app_file_dialog_small_screen PROPERTIES TIMEOUT 180 LABELS gui
    ENVIRONMENT "OSTREL_BUILD_DIR=${CMAKE_BINARY_DIR};OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
endif()
