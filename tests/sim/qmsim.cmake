ostrel_add_test(qmsim_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/MeterModelTest.cpp LIBS qmsim_model TIMEOUT 60)
ostrel_add_test(qmsim_server_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/QmsimServerTest.cpp
  LIBS qmsim_server busgate_crypto TIMEOUT 60 LABELS network)
ostrel_add_test(qmsim_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/QmsimProgramTest.cpp
  LIBS qmsim_server TIMEOUT 60 LABELS network)
if(TARGET qmsim_program_test)
  add_dependencies(qmsim_program_test qmsim)
  if(TARGET vxi11sim)
    add_dependencies(qmsim_program_test vxi11sim)
  endif()
endif()
ostrel_add_fuzzer(fuzz_qmsim_frame SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzQmsimFrame.cpp LIBS qmsim_server)
