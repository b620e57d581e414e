# A query over the serial wire at 9600 baud, against the line time of its
# bytes. Run by hand: build/bin/bench_serial
if(TARGET busgate AND TARGET qmsim_server)
  add_executable(bench_serial ${CMAKE_CURRENT_LIST_DIR}/SerialBench.cpp)
  target_link_libraries(bench_serial PRIVATE busgate_headers ostrel_platform qmsim_server ostrel_test_support ostrel_warnings Threads::Threads)
  target_include_directories(bench_serial PRIVATE ${PROJECT_SOURCE_DIR}/tests/comm/sockets)
  add_dependencies(bench_serial busgate)
endif()
