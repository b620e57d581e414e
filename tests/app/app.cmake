# A PDF library stand-in that lacks most entry points.
add_library(test_hpdf_partial SHARED ${CMAKE_CURRENT_LIST_DIR}/HpdfPartialStandIn.c)

ostrel_add_test(app_shell_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppShellUnitTest.cpp
  LIBS ostrel_app ostrel_pdf
  TIMEOUT 60)
add_dependencies(app_shell_unit_test test_hpdf_partial)

ostrel_add_test(app_shell_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppShellGuiTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp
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
