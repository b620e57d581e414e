# The measurement step's poll, CSV file and store memory at the end of a
# three-hour run. Run by hand: build/bin/bench_measure.
add_executable(bench_measure ${CMAKE_CURRENT_LIST_DIR}/MeasureBench.cpp)
target_link_libraries(bench_measure PRIVATE ostrel_monitor ostrel_warnings)

# The trend graph's repaint against the same picture drawn plainly. Run by hand under a
# display: xvfb-run -a build/bin/bench_graph
if(TARGET ostrel_app)
  add_executable(bench_graph ${CMAKE_CURRENT_LIST_DIR}/GraphBench.cpp)
  target_link_libraries(bench_graph PRIVATE ostrel_app ostrel_warnings)
endif()
