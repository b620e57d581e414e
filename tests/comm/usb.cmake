# USB: descriptor checks and class-request sequences on their own, then the
# backends through the Lnk exports against the stand-in libraries (found
# through LD_LIBRARY_PATH, as the program would find the real ones).
ostrel_add_test(usb_access_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb/UsbAccessTest.cpp
  LIBS busgate_obj
  TIMEOUT 60)

function(usb_sim_test name)
  ostrel_add_test(${name} ${ARGN})
  if(TARGET ${name})
    add_dependencies(${name} usb_standins)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${OSTREL_USBSIM_DIR}")
  endif()
endfunction()

usb_sim_test(usb_tmc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb/UsbTmcTest.cpp
  LIBS busgate_obj
  TIMEOUT 120)

usb_sim_test(usb_maker_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb/UsbMakerTest.cpp
  LIBS busgate_obj
  TIMEOUT 120)
