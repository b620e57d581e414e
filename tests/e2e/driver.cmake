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
    # Addresses without a route, in a namespace that has none to them: one
    # net marked unreachable and one not routed at all.
    set(_netns ${PROJECT_SOURCE_DIR}/tests/comm/vxi11/netns-run.sh)
    if(EXISTS ${_netns} AND NOT OSTREL_FUZZ)
      add_test(NAME e2e_driver_ether_unreachable_netns
        COMMAND ${_netns} -- bash -c ". \"$0\" && ip=$(system_tool ip iproute2) && \"$ip\" route add unreachable 192.0.2.0/24 && exec \"$1\" --gtest_filter=DriverEtherUnreachable.*"
                ${PROJECT_SOURCE_DIR}/tests/support/system-tools.sh $<TARGET_FILE:e2e_driver_ether_test>)
      set_tests_properties(e2e_driver_ether_unreachable_netns PROPERTIES
        TIMEOUT 60 LABELS "e2e;net" ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
      ostrel_namespace_test(e2e_driver_ether_unreachable_netns)
    endif()
  endif()
endif()

# VXI-11 needs a portmapper and, for the search, a LAN of namespace hosts:
# the program runs inside the namespaces that netns-run.sh makes.
set(_netns ${PROJECT_SOURCE_DIR}/tests/comm/vxi11/netns-run.sh)
if(TARGET vxi11sim AND TARGET busgate AND NOT OSTREL_FUZZ AND EXISTS ${_netns})
  ostrel_add_test(e2e_driver_vxi11_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver/DriverVxi11E2eTest.cpp
    LIBS ostrel_driver
    TIMEOUT 200
    LABELS e2e net)
  target_include_directories(e2e_driver_vxi11_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/driver
    ${PROJECT_SOURCE_DIR}/tests/comm/vxi11)
  add_dependencies(e2e_driver_vxi11_test busgate vxi11sim)
  set(_env "OSTREL_BUILD_DIR=${CMAKE_BINARY_DIR};OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  # The plain run holds only the searches without backends (the rest would
  # merely skip outside the namespaces); each case runs in one registration.
  set_tests_properties(e2e_driver_vxi11_test PROPERTIES
    ENVIRONMENT "${_env};GTEST_FILTER=DriverSearchBackends.*")
  add_test(NAME e2e_driver_vxi11_netns
    COMMAND ${_netns} --rpcbind -- $<TARGET_FILE:e2e_driver_vxi11_test> --gtest_filter=DriverVxi11E2e.*-*Search*)
  add_test(NAME e2e_driver_vxi11_search_netns
    COMMAND ${_netns} --lan ${CMAKE_CURRENT_SOURCE_DIR}/driver/lan-meter.sh -- $<TARGET_FILE:e2e_driver_vxi11_test> --gtest_filter=DriverVxi11E2e.*Search*)
  set_tests_properties(e2e_driver_vxi11_netns e2e_driver_vxi11_search_netns PROPERTIES
    TIMEOUT 200 LABELS "e2e;net" ENVIRONMENT "${_env};OSTREL_VXI11SIM=$<TARGET_FILE:vxi11sim>")
  ostrel_namespace_test(e2e_driver_vxi11_netns e2e_driver_vxi11_search_netns)
endif()
