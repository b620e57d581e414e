ostrel_add_test(conditions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RunConditionsTest.cpp
  LIBS ostrel_reportdata
  TIMEOUT 60)
