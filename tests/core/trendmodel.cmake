ostrel_add_test(trendmodel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TrendModelTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CsvWriterTest.cpp
  LIBS ostrel_trendmodel
  TIMEOUT 60)
