# The measurement step: page, monitor, graphs, grid and trend detail dialog,
# against a simulated meter over the real library.
if(TARGET qmsim_server AND TARGET busgate)
  ostrel_add_test(measure_step_gui_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MeasureStepGuiTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp
            ${CMAKE_CURRENT_LIST_DIR}/PageShots.cpp
    LIBS ostrel_app qmsim_server
    GUI TIMEOUT 300 LABELS e2e)
  target_include_directories(measure_step_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/driver)
  add_dependencies(measure_step_gui_test busgate)
  set_property(TEST measure_step_gui_test APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
endif()

ostrel_add_test(measure_widgets_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MeasureWidgetsGuiTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp
  LIBS ostrel_app
  GUI TIMEOUT 120)
set_property(TEST measure_widgets_gui_test APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
