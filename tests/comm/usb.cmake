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
# Wire 7 falls back to VISA: the stand-in VISA library is found there too.
if(TARGET usb_maker_test AND TARGET standin_visa)
  add_dependencies(usb_maker_test standin_visa)
  set_property(TEST usb_maker_test PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${OSTREL_USBSIM_DIR}:${OSTREL_STANDIN_DIR}")
endif()

# The libusb layer on the real libusb, with umockdev standing in for the
# kernel's usbfs (LD_PRELOAD: not for the sanitizer pass).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
endif()
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
if(UMOCKDEV_FOUND AND UMOCKDEV_WRAPPER AND NOT OSTREL_SANITIZE AND NOT OSTREL_FUZZ)
  add_executable(usb_umockdev_test ${CMAKE_CURRENT_LIST_DIR}/usb/UmockdevTest.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/usb/UmockdevMeter.cpp)
  target_link_libraries(usb_umockdev_test PRIVATE busgate_obj simusb PkgConfig::UMOCKDEV
    GTest::gtest_main ostrel_warnings Threads::Threads)
  add_test(NAME usb_umockdev_test COMMAND ${UMOCKDEV_WRAPPER} $<TARGET_FILE:usb_umockdev_test>)
  set_tests_properties(usb_umockdev_test PROPERTIES TIMEOUT 120 LABELS nosan
    ENVIRONMENT "OSTREL_BUILD_DIR=${CMAKE_BINARY_DIR};OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()

ostrel_add_fuzzer(fuzz_usb_descriptors
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb/FuzzUsbDescriptors.cpp
  LIBS busgate_obj)
