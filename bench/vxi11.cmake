# VXI-11 "*IDN?" queries per second, ours against liblxi's own loop; run it with
# bench/vxi11-bench.sh (namespace, rpcbind and vxi11sim).
if(TARGET busgate)
  add_executable(bench_vxi11 ${CMAKE_CURRENT_LIST_DIR}/Vxi11Bench.cpp)
  target_link_libraries(bench_vxi11 PRIVATE busgate_headers ostrel_platform ostrel_test_support benchmark::benchmark ostrel_warnings)
  target_include_directories(bench_vxi11 PRIVATE ${PROJECT_SOURCE_DIR}/tests/comm/sockets)
  add_dependencies(bench_vxi11 busgate)
  if(TARGET vxi11sim)
    add_dependencies(bench_vxi11 vxi11sim)
  endif()
endif()
