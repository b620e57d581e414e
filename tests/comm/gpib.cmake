# The GPIB wire against the stand-in driver library; and once more with no
# driver library at all.
ostrel_add_standin_test(gpib_test STANDIN standin_gpib
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/gpib/GpibTest.cpp
  NO_LIBRARY_SUITE GpibNoLibrary
  LIBRARY_ENV BUSGATE_GPIB_LIBRARY=/nonexistent/libgpib.so.0)
