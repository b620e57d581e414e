# Real-time run of the measurement thread at 200 ms updates: stored samples
# and the thread's processor time. Run by hand: bench/driver-bench.sh <build>.
if(TARGET vxi11sim AND TARGET busgate)
  add_executable(bench_driver ${CMAKE_CURRENT_SOURCE_DIR}/DriverBench.cpp)
  target_link_libraries(bench_driver PRIVATE ostrel_driver ostrel_warnings)
  add_dependencies(bench_driver busgate vxi11sim)
endif()
