# VISA (wire 10, second candidate of wire 7) over a VISA library loaded at run time.
target_sources(busgate_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backends/VisaApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cVISAComm.cpp
)
