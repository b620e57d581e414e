# vxi11sim: the simulated meter on VXI-11, built from the RPC definition with
# rpcgen (its output is C) and served by libtirpc.
find_program(RPCGEN_EXECUTABLE rpcgen REQUIRED)
find_path(TIRPC_INCLUDE_DIR rpc/rpc.h PATHS /usr/include/tirpc NO_DEFAULT_PATH REQUIRED)
find_library(TIRPC_LIBRARY tirpc REQUIRED)

set(_vxgen ${CMAKE_CURRENT_BINARY_DIR}/vxi11gen)
add_custom_command(
  OUTPUT ${_vxgen}/vxi11.h ${_vxgen}/vxi11_xdr.c ${_vxgen}/vxi11_svc.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_vxgen}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/vxi11/vxi11.x ${_vxgen}/vxi11.x
  COMMAND ${CMAKE_COMMAND} -E rm -f vxi11.h vxi11_xdr.c vxi11_svc.c
  COMMAND ${RPCGEN_EXECUTABLE} -h -o vxi11.h vxi11.x
  COMMAND ${RPCGEN_EXECUTABLE} -c -o vxi11_xdr.c vxi11.x
  COMMAND ${RPCGEN_EXECUTABLE} -m -o vxi11_svc.c vxi11.x
  WORKING_DIRECTORY ${_vxgen}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vxi11/vxi11.x
  VERBATIM)

add_library(vxi11_rpcgen STATIC ${_vxgen}/vxi11_xdr.c ${_vxgen}/vxi11_svc.c)
target_include_directories(vxi11_rpcgen PUBLIC ${_vxgen} ${TIRPC_INCLUDE_DIR})
target_compile_options(vxi11_rpcgen PRIVATE -w)
target_link_libraries(vxi11_rpcgen PUBLIC ${TIRPC_LIBRARY})

if(TARGET qmsim_model)
  add_executable(vxi11sim ${CMAKE_CURRENT_LIST_DIR}/vxi11/Vxi11Sim.cpp)
  target_link_libraries(vxi11sim PRIVATE vxi11_rpcgen qmsim_model ostrel_warnings)
endif()
