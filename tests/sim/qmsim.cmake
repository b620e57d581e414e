ostrel_add_test(qmsim_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/MeterModelTest.cpp LIBS qmsim_model TIMEOUT 60)
