# Socket helpers shared by the network backends and the RPC client (a small
# static library of its own, so that busgate_rpc can use them alone), and the
# UDP (wire 6) and TCP socket (wire 11) backends.
add_library(busgate_sockutil STATIC ${CMAKE_CURRENT_LIST_DIR}/net/SocketUtil.cpp)
set_target_properties(busgate_sockutil PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(busgate_sockutil PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(busgate_sockutil PRIVATE ostrel_warnings)

target_sources(busgate_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backends/cEtherUDPComm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cSocketTcpComm.cpp
)
target_link_libraries(busgate_obj PUBLIC busgate_sockutil)
