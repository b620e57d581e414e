ostrel_add_test(ranges_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/RangeTablesTest.cpp LIBS ostrel_ranges)
