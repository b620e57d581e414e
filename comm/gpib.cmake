# GPIB (wire 1) over the NI-488.2 library loaded at run time.
target_sources(busgate_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backends/RuntimeLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/Gpib488.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cGPIBComm.cpp
)
# The run-time libraries are bound through the platform's loader.
target_link_libraries(busgate_obj PUBLIC ostrel_platform)
