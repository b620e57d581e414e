# The driver end to end: libbusgate.so loaded by name, the Ethernet and
# VXI-11 transports, and simulated meters.
if(TARGET qmsim_server AND TARGET busgate)
  ostrel_add_test(e2e_driver_ether_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver/DriverEtherE2eTest.cpp
    LIBS ostrel_driver qmsim_server
    TIMEOUT 400
    LABELS e2e net)
  if(TARGET e2e_driver_ether_test)
    target_include_directories(e2e_driver_ether_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/driver)
    add_dependencies(e2e_driver_ether_test busgate)
    # Under the sanitizers dlopen does not see the program's run path.
    set_property(TEST e2e_driver_ether_test APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  endif()
endif()
