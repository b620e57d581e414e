# The GPIB wire against the stand-in driver library, found by its own name
# on the loader's path; and once more with no driver library at all.
if(TARGET standin_gpib)
  ostrel_add_test(gpib_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpib/GpibTest.cpp
    LIBS busgate_obj ${CMAKE_DL_LIBS}
    TIMEOUT 90)
  if(TARGET gpib_test)
    target_include_directories(gpib_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    add_dependencies(gpib_test standin_gpib)
    set_property(TEST gpib_test APPEND PROPERTY ENVIRONMENT
      "LD_LIBRARY_PATH=${OSTREL_STANDIN_DIR}" "GTEST_FILTER=-GpibNoLibrary.*")
    add_test(NAME gpib_no_library_test COMMAND gpib_test --gtest_filter=GpibNoLibrary.*)
    set_tests_properties(gpib_no_library_test PROPERTIES TIMEOUT 30
      ENVIRONMENT "BUSGATE_GPIB_LIBRARY=/nonexistent/libgpib.so.0")
  endif()
endif()
