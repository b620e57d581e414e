# VXI-11: reply decoding (plain), the backend against a scripted instrument,
# and the simulator, libbusgate.so, lxi-tools and the broadcast search in
# private network namespaces (netns-run.sh; see OSTREL_AS_ROOT).
ostrel_add_test(vxi11_rpc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vxi11/RpcMessageTest.cpp
  LIBS busgate_rpc
  TIMEOUT 60)

set(_vxi11_dir ${CMAKE_CURRENT_LIST_DIR}/vxi11)
function(vxi11_netns_test name)
  cmake_parse_arguments(V "" "TIMEOUT" "SOURCES;LIBS;NETNS;DEPENDS" ${ARGN})
  if(OSTREL_FUZZ)
    return()
  endif()
  add_executable(${name} ${V_SOURCES})
  target_include_directories(${name} PRIVATE ${_vxi11_dir})
  target_link_libraries(${name} PRIVATE ${V_LIBS} ostrel_test_support GTest::gtest_main GTest::gmock
    ostrel_warnings Threads::Threads)
  ostrel_test_code(${name})
  if(V_DEPENDS)
    add_dependencies(${name} ${V_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${_vxi11_dir}/netns-run.sh ${V_NETNS} -- $<TARGET_FILE:${name}>)
  # LD_LIBRARY_PATH: under the sanitizers dlopen runs from the runtime
  # library, whose run path does not name build/lib.
  set(_env "OSTREL_BUILD_DIR=${CMAKE_BINARY_DIR};OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
  if(TARGET vxi11sim)
    list(APPEND _env "OSTREL_VXI11SIM=$<TARGET_FILE:vxi11sim>")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${V_TIMEOUT} LABELS net ENVIRONMENT "${_env}")
  ostrel_namespace_test(${name})
endfunction()

vxi11_netns_test(vxi11_backend_test
  SOURCES ${_vxi11_dir}/Vxi11BackendTest.cpp ${_vxi11_dir}/FakeRpc.cpp
  LIBS busgate_obj
  TIMEOUT 90)

# Misbehaving instruments: every receive and close within its time-out.
vxi11_netns_test(vxi11_hostile_test
  SOURCES ${_vxi11_dir}/Vxi11HostileTest.cpp ${_vxi11_dir}/FakeRpc.cpp
  LIBS busgate_obj
  TIMEOUT 120)

if(TARGET vxi11sim)
  vxi11_netns_test(vxi11_sim_test
    SOURCES ${_vxi11_dir}/Vxi11SimTest.cpp
    LIBS busgate_obj ostrel_platform
    NETNS --rpcbind
    DEPENDS vxi11sim busgate
    TIMEOUT 90)
  vxi11_netns_test(vxi11_lan_test
    SOURCES ${_vxi11_dir}/Vxi11LanTest.cpp
    LIBS busgate_obj ostrel_platform
    NETNS --lan $<TARGET_FILE:vxi11sim>
    DEPENDS vxi11sim busgate
    TIMEOUT 120)
endif()

ostrel_add_fuzzer(fuzz_rpc_reply
  SOURCES ${_vxi11_dir}/FuzzRpcReply.cpp
  LIBS busgate_rpc)
