ostrel_add_test(sockets_backend_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sockets/UdpBackendTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sockets/TcpBackendTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sockets/SocketUtilTest.cpp
  LIBS busgate_obj
  TIMEOUT 120 LABELS net)

ostrel_add_test(sockets_exports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sockets/SocketExportsTest.cpp
  LIBS busgate_headers ostrel_platform
  TIMEOUT 120 LABELS net)
if(TARGET sockets_exports_test)
  add_dependencies(sockets_exports_test busgate)
endif()
