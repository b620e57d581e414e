# The CSV writer belongs to the measured-data store; the trend model holds the
# graphs' point stores that the graph windows draw and the CSV writer reads.
target_sources(ostrel_reportdata PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CsvWriter.cpp)

add_library(ostrel_trendmodel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/GraphModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeasureTrendModel.cpp)
target_include_directories(ostrel_trendmodel PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ostrel_trendmodel PUBLIC ostrel_reportdata ostrel_settings PRIVATE ostrel_warnings)

# The measuring monitor's poll and the run-safety rules, without a window.
add_library(ostrel_monitor STATIC ${CMAKE_CURRENT_LIST_DIR}/MeasureMonitor.cpp ${CMAKE_CURRENT_LIST_DIR}/RunSafety.cpp)
target_include_directories(ostrel_monitor PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ostrel_monitor PUBLIC ostrel_driver ostrel_settings ostrel_trendmodel ostrel_log PRIVATE ostrel_warnings)
