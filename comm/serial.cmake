# Serial ports (wire 2): termios2 line settings and the backend.
target_sources(busgate_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backends/SerialLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cRS232Comm.cpp
)
