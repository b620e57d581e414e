# The simulated meter on a serial line (one end of a pty pair in the tests).
target_sources(qmsim_server PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SerialServer.cpp)
