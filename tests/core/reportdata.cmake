ostrel_add_test(reportdata_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReportDataParseTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ReportDataStoreTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StabilityEvalTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StabilityMathTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ReportDataThreadTest.cpp
  LIBS ostrel_reportdata
  TIMEOUT 120)
ostrel_add_fuzzer(fuzz_reply_parser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzReplyParser.cpp
  LIBS ostrel_reportdata)
