# The measurement thread, the monitor's polls and the log's writers together;
# ./test also runs it built with ThreadSanitizer (label tsan).
if(TARGET qmsim_server AND TARGET busgate)
  ostrel_add_test(measure_stress_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MeasureStressTest.cpp
    LIBS ostrel_monitor qmsim_server
    TIMEOUT 180
    LABELS e2e tsan)
  if(TARGET measure_stress_test)
    target_include_directories(measure_stress_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/driver)
    add_dependencies(measure_stress_test busgate)
    set_property(TEST measure_stress_test APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  endif()
endif()
