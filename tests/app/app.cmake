# A PDF library stand-in that lacks most entry points.
add_library(test_hpdf_partial SHARED ${CMAKE_CURRENT_LIST_DIR}/HpdfPartialStandIn.c)

ostrel_add_test(app_shell_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppShellUnitTest.cpp
  LIBS ostrel_app ostrel_pdf
  TIMEOUT 60)
add_dependencies(app_shell_unit_test test_hpdf_partial)

ostrel_add_test(app_shell_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppShellGuiTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PageShots.cpp
  LIBS ostrel_app
  GUI TIMEOUT 120)
# The second-start test runs the program itself.
add_dependencies(app_shell_gui_test Ostrel)
if(TARGET busgate)
  add_dependencies(app_shell_gui_test busgate)
endif()

# The close sequence against a simulated meter over the real library.
if(TARGET qmsim_server AND TARGET busgate)
  ostrel_add_test(app_shell_measure_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppMeasureGuiTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp
    LIBS ostrel_app qmsim_server
    GUI TIMEOUT 120 LABELS e2e)
  # The driver tests' waits on the measurement thread.
  target_include_directories(app_shell_measure_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/driver)
  add_dependencies(app_shell_measure_test busgate)
endif()

# Under the sanitizers dlopen does not see the run path: name the folder.
foreach(_t app_shell_unit_test app_shell_gui_test app_shell_measure_test)
  if(TARGET ${_t})
    set_property(TEST ${_t} APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  endif()
endforeach()

# The Connection and Preparation pages with their dialogs.
ostrel_add_test(app_pages_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectPageGuiTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PreparationPageGuiTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PageRoundTripGuiTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PageShots.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp
  LIBS ostrel_app qmsim_server
  GUI TIMEOUT 180)
if(TARGET app_pages_gui_test)
  target_include_directories(app_pages_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/comm/vxi11
                             ${PROJECT_SOURCE_DIR}/tests/core/driver)
  add_dependencies(app_pages_gui_test busgate)
  set_property(TEST app_pages_gui_test APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  # Against qmsim and vxi11sim on a private loopback, and a LAN of two meters
  # of one family for the search: each in the namespaces netns-run.sh makes.
  set(_netns ${PROJECT_SOURCE_DIR}/tests/comm/vxi11/netns-run.sh)
  if(TARGET vxi11sim AND EXISTS ${_netns})
    add_dependencies(app_pages_gui_test vxi11sim)
    set(_xvfb xvfb-run -a -s "-screen 0 1280x1024x24")
    add_test(NAME app_pages_netns
      COMMAND ${_netns} --rpcbind -- ${_xvfb} $<TARGET_FILE:app_pages_gui_test> --gtest_filter=ConnectPageNet.*)
    add_test(NAME app_pages_lan_netns
      COMMAND ${_netns} --lan ${CMAKE_CURRENT_LIST_DIR}/lan-two-meters.sh -- ${_xvfb}
              $<TARGET_FILE:app_pages_gui_test> --gtest_filter=ConnectPageLan.*)
    set_tests_properties(app_pages_netns app_pages_lan_netns PROPERTIES
      TIMEOUT 240 LABELS "gui;e2e;net"
      ENVIRONMENT "OSTREL_BUILD_DIR=${CMAKE_BINARY_DIR};OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib;OSTREL_VXI11SIM=$<TARGET_FILE:vxi11sim>")
    ostrel_namespace_test(app_pages_netns app_pages_lan_netns)
  endif()
endif()
