ostrel_add_test(trendmodel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TrendModelTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CsvWriterTest.cpp
  LIBS ostrel_trendmodel
  TIMEOUT 60)

ostrel_add_test(monitor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MonitorTest.cpp
  LIBS ostrel_monitor
  TIMEOUT 60)
