# USB transports: driver access (the maker's libraries by name, libusb at run
# time), the maker's USB protocol (wires 3, 9, 13) and USB-TMC (wires 5, 7, 12).
target_sources(busgate_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/usb/UsbDescriptors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb/UsbTmcRequests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb/KlvUsb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb/WinUsb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cUSBTMCCommCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cUSBTMCComm2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cUSBTMCComm3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cUSBTMCComm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cUSBCommCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cUSBComm2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cUSBComm.cpp
)
# The library loader of the platform layer, built to go into the shared library.
set_target_properties(ostrel_platform PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(busgate_obj PUBLIC ostrel_platform)
