# Captions of the step pages and the monitor fit their controls.
ostrel_add_test(page_texts_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PageTextsGuiTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp
  LIBS ostrel_app
  GUI TIMEOUT 120)
set_property(TEST page_texts_gui_test APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
