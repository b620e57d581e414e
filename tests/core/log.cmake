ostrel_add_test(log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogTest.cpp LIBS ostrel_log)
