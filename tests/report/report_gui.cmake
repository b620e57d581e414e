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
