# The Connection page's GPIB and RS-232 choices: the stand-in GPIB library,
# and a socat pty pair in place of COM1 (a private mount namespace: USERNS).
if(TARGET standin_gpib AND TARGET qmsim_server)
  ostrel_add_test(app_connect_gpib_serial_gui_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectPageGpibSerialGuiTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PageShots.cpp
            ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp
    LIBS ostrel_app qmsim_server
    GUI USERNS TIMEOUT 180)
  if(TARGET app_connect_gpib_serial_gui_test)
    add_dependencies(app_connect_gpib_serial_gui_test busgate standin_gpib)
    set_property(TEST app_connect_gpib_serial_gui_test APPEND PROPERTY ENVIRONMENT
      "LD_LIBRARY_PATH=${OSTREL_STANDIN_DIR}:${CMAKE_BINARY_DIR}/lib")
  endif()
endif()
