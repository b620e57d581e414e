# The driver end to end over GPIB and VISA, through the stand-in driver
# libraries found by their own names on the loader's path.
if(TARGET standin_gpib AND TARGET standin_visa AND TARGET busgate)
  ostrel_add_test(e2e_driver_gpib_visa_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver/DriverGpibVisaE2eTest.cpp
    LIBS ostrel_driver ${CMAKE_DL_LIBS}
    TIMEOUT 300
    LABELS e2e)
  if(TARGET e2e_driver_gpib_visa_test)
    target_include_directories(e2e_driver_gpib_visa_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/driver
      ${PROJECT_SOURCE_DIR}/tests/support)
    add_dependencies(e2e_driver_gpib_visa_test busgate standin_gpib standin_visa)
    set_property(TEST e2e_driver_gpib_visa_test APPEND PROPERTY ENVIRONMENT
      "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib:${OSTREL_STANDIN_DIR}")
  endif()
endif()
