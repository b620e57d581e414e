# VXI-11 transport: the ONC RPC client (a small static library of its own, so
# that tests and the reply fuzzer can use it alone) and the wire 8 backend.
add_library(busgate_rpc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/rpc/Xdr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rpc/RpcMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rpc/RpcStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rpc/vxi11Client.cpp)
set_target_properties(busgate_rpc PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(busgate_rpc PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(busgate_rpc PUBLIC busgate_sockutil PRIVATE ostrel_warnings)

if(TARGET busgate_obj)
  target_sources(busgate_obj PRIVATE ${CMAKE_CURRENT_LIST_DIR}/backends/cVXI11Comm.cpp)
  target_link_libraries(busgate_obj PUBLIC busgate_rpc)
endif()
