# The VISA wire against the stand-in VISA library, found by its own name on
# the loader's path; and once more with no VISA library at all.
if(TARGET standin_visa)
  ostrel_add_test(visa_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/visa/VisaTest.cpp
    LIBS busgate_obj ${CMAKE_DL_LIBS}
    TIMEOUT 90)
  if(TARGET visa_test)
    target_include_directories(visa_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    add_dependencies(visa_test standin_visa)
    set_property(TEST visa_test APPEND PROPERTY ENVIRONMENT
      "LD_LIBRARY_PATH=${OSTREL_STANDIN_DIR}" "GTEST_FILTER=-VisaNoLibrary.*")
    add_test(NAME visa_no_library_test COMMAND visa_test --gtest_filter=VisaNoLibrary.*)
    set_tests_properties(visa_no_library_test PROPERTIES TIMEOUT 30
      ENVIRONMENT "BUSGATE_VISA_LIBRARY=/nonexistent/libvisa.so")
  endif()
endif()
