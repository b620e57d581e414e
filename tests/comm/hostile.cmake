# The socket wires (Ethernet, UDP, TCP) against peers that misbehave on
# purpose: trickling, flooding, silent, lying about lengths.
ostrel_add_test(hostile_peers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sockets/HostilePeersTest.cpp
  LIBS busgate_obj
  TIMEOUT 240 LABELS net)
