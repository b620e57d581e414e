# The driver over the USB wires, against the stand-in driver libraries.
if(TARGET busgate AND TARGET usb_standins)
  ostrel_add_test(e2e_driver_usb_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver/DriverUsbE2eTest.cpp
    LIBS ostrel_driver
    TIMEOUT 300
    LABELS e2e)
  if(TARGET e2e_driver_usb_test)
    target_include_directories(e2e_driver_usb_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/driver)
    add_dependencies(e2e_driver_usb_test busgate usb_standins)
    set_property(TEST e2e_driver_usb_test APPEND PROPERTY ENVIRONMENT
      "LD_LIBRARY_PATH=${OSTREL_USBSIM_DIR}:${CMAKE_BINARY_DIR}/lib")
  endif()
endif()
