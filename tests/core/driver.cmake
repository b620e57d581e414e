# Driver tests against a stand-in library that the driver loads by name.
add_library(fakebusgate SHARED ${CMAKE_CURRENT_SOURCE_DIR}/driver/FakeBusgate.cpp)
target_include_directories(fakebusgate PRIVATE ${PROJECT_SOURCE_DIR}/comm/include)
target_compile_options(fakebusgate PRIVATE -fvisibility=hidden)
target_link_libraries(fakebusgate PRIVATE ostrel_warnings)
add_library(fakebusgate_partial SHARED ${CMAKE_CURRENT_SOURCE_DIR}/driver/PartialBusgate.cpp)
target_link_libraries(fakebusgate_partial PRIVATE ostrel_warnings)

ostrel_add_test(driver_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver/DriverTest.cpp
  LIBS ostrel_driver ${CMAKE_DL_LIBS}
  TIMEOUT 120)
ostrel_add_test(driver_measure_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver/MeasureTest.cpp
  LIBS ostrel_driver ${CMAKE_DL_LIBS}
  TIMEOUT 180)
foreach(_t driver_test driver_measure_test)
  if(TARGET ${_t})
    target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/driver)
    add_dependencies(${_t} fakebusgate fakebusgate_partial)
  endif()
endforeach()

ostrel_add_test(keepawake_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver/KeepAwakeTest.cpp
  LIBS ostrel_platform
  TIMEOUT 30)

# Under the sanitizers dlopen runs inside the runtime's interceptor, which
# does not see the test program's run path: name the folder explicitly.
foreach(_t driver_test driver_measure_test)
  if(TARGET ${_t})
    set_property(TEST ${_t} APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  endif()
endforeach()

# Meter replies of any shape through identification and configuration.
ostrel_add_fuzzer(fuzz_driver_replies
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver/FuzzIdentify.cpp
  LIBS ostrel_driver ${CMAKE_DL_LIBS})
if(TARGET fuzz_driver_replies)
  target_include_directories(fuzz_driver_replies PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/driver)
  add_dependencies(fuzz_driver_replies fakebusgate)
endif()
