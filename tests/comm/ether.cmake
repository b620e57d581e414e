ostrel_add_test(ether_backend_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ether/EtherBackendTest.cpp
  LIBS busgate_obj
  TIMEOUT 120 LABELS net)

ostrel_add_fuzzer(fuzz_ether_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ether/FuzzEtherFrame.cpp
  LIBS busgate_etherframe)
