# Stand-ins for the maker's three USB libraries and for the host's USB
# library, each simulating meters on its own simulated bus. They go to
# build/usbsim (never build/lib, where the stand-in host library would hide
# the real one); tests put that folder on LD_LIBRARY_PATH.
add_library(simusb STATIC ${CMAKE_CURRENT_LIST_DIR}/usb/SimUsbDevice.cpp)
target_include_directories(simusb PUBLIC ${CMAKE_SOURCE_DIR})
set_target_properties(simusb PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(simusb PUBLIC qmsim_model PRIVATE ostrel_warnings)

set(OSTREL_USBSIM_DIR ${CMAKE_BINARY_DIR}/usbsim CACHE INTERNAL "stand-in USB libraries")
function(ostrel_usb_standin target output source)
  add_library(${target} SHARED ${CMAKE_CURRENT_LIST_DIR}/usb/${source})
  target_link_libraries(${target} PRIVATE simusb ostrel_warnings)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output}
    LIBRARY_OUTPUT_DIRECTORY ${OSTREL_USBSIM_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # Never unloaded: the simulated bus outlives every backend that loads it.
  target_link_options(${target} PRIVATE -Wl,-z,nodelete)
endfunction()
ostrel_usb_standin(klvusb_standin KLVUSB KlvUsbStandIn.cpp)
ostrel_usb_standin(kvlusb_standin kvlusb KvlUsbStandIn.cpp)
ostrel_usb_standin(uclsapi_standin UCLSAPI UclsapiStandIn.cpp)
ostrel_usb_standin(libusb_standin usb-1.0 LibUsbStandIn.cpp)
set_target_properties(libusb_standin PROPERTIES SOVERSION 0)
add_custom_target(usb_standins DEPENDS klvusb_standin kvlusb_standin uclsapi_standin libusb_standin)
