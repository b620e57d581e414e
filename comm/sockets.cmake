# Socket helpers shared by the network backends, and the UDP (wire 6) and
# TCP socket (wire 11) backends.
target_sources(busgate_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backends/SocketUtil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cEtherUDPComm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cSocketTcpComm.cpp
)
