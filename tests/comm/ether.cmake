ostrel_add_test(ether_backend_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ether/EtherBackendTest.cpp
  LIBS busgate_obj
  TIMEOUT 120 LABELS net)

ostrel_add_fuzzer(fuzz_ether_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ether/FuzzEtherFrame.cpp
  LIBS busgate_etherframe)

if(TARGET qmsim_server)
  ostrel_add_test(ether_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ether/EtherEndToEndTest.cpp
    LIBS qmsim_server busgate_headers ostrel_platform
    TIMEOUT 120 LABELS net)
  if(TARGET ether_e2e_test)
    add_dependencies(ether_e2e_test busgate)
  endif()
endif()
