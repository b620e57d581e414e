# The VISA wire against the stand-in VISA library; and once more with no VISA
# library at all.
ostrel_add_standin_test(visa_test STANDIN standin_visa
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/visa/VisaTest.cpp
  NO_LIBRARY_SUITE VisaNoLibrary
  LIBRARY_ENV BUSGATE_VISA_LIBRARY=/nonexistent/libvisa.so)
