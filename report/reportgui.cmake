# The window parts of the report: they live in the program's library.
if(OSTREL_GUI)
  target_sources(ostrel_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WxReportCanvas.cpp)
  target_link_libraries(ostrel_app PUBLIC ostrel_trendmodel)
endif()
