# The Connection page's USB choice against the stand-in USB libraries.
if(TARGET usb_standins)
  ostrel_add_test(app_connect_usb_gui_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectPageUsbGuiTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PageShots.cpp
            ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp
    LIBS ostrel_app
    GUI TIMEOUT 180)
  if(TARGET app_connect_usb_gui_test)
    add_dependencies(app_connect_usb_gui_test busgate usb_standins)
    set_property(TEST app_connect_usb_gui_test APPEND PROPERTY ENVIRONMENT
      "LD_LIBRARY_PATH=${OSTREL_USBSIM_DIR}:${CMAKE_BINARY_DIR}/lib")
  endif()
endif()
