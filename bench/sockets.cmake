# A query over the TCP socket wire through the exports, against a minimal
# hand-written client; prints the ratio. Run by hand: build/bin/bench_sockets
if(TARGET busgate)
  add_executable(bench_sockets ${CMAKE_CURRENT_LIST_DIR}/SocketsBench.cpp)
  target_link_libraries(bench_sockets PRIVATE busgate_headers ostrel_platform benchmark::benchmark ostrel_warnings Threads::Threads)
  target_link_libraries(bench_sockets PRIVATE ostrel_test_support)
  target_include_directories(bench_sockets PRIVATE ${PROJECT_SOURCE_DIR}/tests/comm/sockets)
  add_dependencies(bench_sockets busgate)
endif()
