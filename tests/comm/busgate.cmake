# busgate frame: base class, export layers, handle table.
ostrel_add_test(busgate_base_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/busgate/BaseTest.cpp
  LIBS busgate_obj
  TIMEOUT 60)
ostrel_add_test(busgate_lnk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/busgate/LnkTest.cpp
  LIBS busgate_obj
  TIMEOUT 60)
ostrel_add_test(busgate_xlnk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/busgate/XLnkTest.cpp
  LIBS busgate_obj
  TIMEOUT 90)
