# The serial wire on socat pty pairs.
ostrel_add_test(rs232_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial/Rs232Test.cpp
  LIBS busgate_obj
  TIMEOUT 90)
if(TARGET rs232_test)
  target_include_directories(rs232_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
