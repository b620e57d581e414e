# The driver end to end over a socat pty pair (serial wire).
if(TARGET qmsim_server AND TARGET busgate)
  ostrel_add_test(e2e_driver_serial_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver/DriverSerialE2eTest.cpp
    LIBS ostrel_driver qmsim_server
    TIMEOUT 300
    LABELS e2e)
  if(TARGET e2e_driver_serial_test)
    target_include_directories(e2e_driver_serial_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/driver
      ${PROJECT_SOURCE_DIR}/tests/support)
    add_dependencies(e2e_driver_serial_test busgate)
    set_property(TEST e2e_driver_serial_test APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  endif()
endif()
