# busgate frame: base class, export layers, handle table.
ostrel_add_test(busgate_base_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/busgate/BaseTest.cpp
  LIBS busgate_obj
  TIMEOUT 60)
ostrel_add_test(busgate_lnk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/busgate/LnkTest.cpp
  LIBS busgate_obj
  TIMEOUT 60)
ostrel_add_test(busgate_xlnk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/busgate/XLnkTest.cpp
  LIBS busgate_obj
  TIMEOUT 90)
ostrel_add_test(busgate_exports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/busgate/ExportsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/busgate/CCaller.c
  LIBS busgate_headers ${CMAKE_DL_LIBS}
  TIMEOUT 60)
if(TARGET busgate_exports_test)
  add_dependencies(busgate_exports_test busgate)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/busgate/CCaller.c PROPERTIES LANGUAGE C)
endif()
ostrel_add_fuzzer(fuzz_block_header
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/busgate/FuzzBlockHeader.cpp
  LIBS busgate_obj)
ostrel_add_test(busgate_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/busgate/ThreadsTest.cpp
  LIBS busgate_obj
  TIMEOUT 60)
