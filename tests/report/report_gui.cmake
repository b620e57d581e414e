# The report view and the output page in the real window.
ostrel_add_test(report_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReportGuiTest.cpp ${PROJECT_SOURCE_DIR}/tests/app/GuiTestMain.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/PageShots.cpp
  LIBS ostrel_app
  GUI TIMEOUT 180)
if(TARGET report_gui_test)
  target_include_directories(report_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/app)
  set_property(TEST report_gui_test APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
endif()

# The whole job against qmsim on port 10001 of a private loopback.
set(_netns ${PROJECT_SOURCE_DIR}/tests/comm/vxi11/netns-run.sh)
if(OSTREL_GUI AND TARGET qmsim_server AND TARGET busgate AND EXISTS ${_netns})
  add_executable(report_whole_job_test ${CMAKE_CURRENT_LIST_DIR}/WholeJobGuiTest.cpp)
  target_include_directories(report_whole_job_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/app)
  target_link_libraries(report_whole_job_test PRIVATE ostrel_gui_test_kit ostrel_app qmsim_server ostrel_test_support
    GTest::gtest ostrel_warnings Threads::Threads)
  ostrel_test_code(report_whole_job_test)
  add_dependencies(report_whole_job_test busgate)
  add_test(NAME report_whole_job_netns
    COMMAND ${_netns} -- xvfb-run -a -s "-screen 0 1600x1024x24" $<TARGET_FILE:report_whole_job_test>)
  set_tests_properties(report_whole_job_netns PROPERTIES TIMEOUT 300 LABELS "gui;e2e;net"
    ENVIRONMENT "OSTREL_BUILD_DIR=${CMAKE_BINARY_DIR};OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  ostrel_namespace_test(report_whole_job_netns)
endif()

# A finished run's report view and CSV after edits for the next run, against
# qmsim on an ephemeral loopback port.
if(TARGET qmsim_server AND TARGET busgate)
  ostrel_add_test(report_kept_run_gui_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeptRunGuiTest.cpp ${PROJECT_SOURCE_DIR}/tests/app/GuiTestMain.cpp
      ${PROJECT_SOURCE_DIR}/tests/app/PageShots.cpp
    LIBS ostrel_app qmsim_server
    GUI TIMEOUT 180 LABELS e2e)
  if(TARGET report_kept_run_gui_test)
    target_include_directories(report_kept_run_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/app
      ${PROJECT_SOURCE_DIR}/tests/core/driver)
    add_dependencies(report_kept_run_gui_test busgate)
    set_property(TEST report_kept_run_gui_test APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  endif()
endif()
