# The test report: PDF of a three-hour run and the view's repaint (the view
# part needs a display: xvfb-run build/bin/bench_report).
if(OSTREL_GUI)
  add_executable(bench_report ${CMAKE_CURRENT_LIST_DIR}/ReportBench.cpp ${PROJECT_SOURCE_DIR}/report/WxReportCanvas.cpp)
  target_link_libraries(bench_report PRIVATE ostrel_pdf ostrel_wx ostrel_warnings)
endif()
