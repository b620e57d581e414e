# A 1 MiB block over USB-TMC through busgate against the same transfer by
# hand on the host library (stand-in). Run by hand: build/bin/bench_usb
if(TARGET busgate_obj AND TARGET usb_standins)
  add_executable(bench_usb ${CMAKE_CURRENT_LIST_DIR}/UsbBench.cpp)
  target_link_libraries(bench_usb PRIVATE busgate_obj ostrel_platform ostrel_warnings Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(bench_usb usb_standins)
endif()
