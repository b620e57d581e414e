# qmsim serving a serial line (a socat pty pair).
ostrel_add_test(qmsim_tty_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/QmsimTtyTest.cpp
  LIBS qmsim_server TIMEOUT 60)
if(TARGET qmsim_tty_test)
  add_dependencies(qmsim_tty_test qmsim)
  target_include_directories(qmsim_tty_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
