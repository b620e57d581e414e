# Stand-ins for the driver libraries this platform lacks, each simulating
# meters with the shared meter model. They are built into standin/ under
# the very file names the backends load; tests put that folder on the
# loader's search path (LD_LIBRARY_PATH).
add_library(standin_meter STATIC ${CMAKE_CURRENT_LIST_DIR}/standin/StandInMeter.cpp)
target_link_libraries(standin_meter PUBLIC qmsim_model PRIVATE ostrel_warnings)
set_target_properties(standin_meter PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)

set(OSTREL_STANDIN_DIR ${CMAKE_BINARY_DIR}/standin CACHE INTERNAL "stand-in driver libraries")

# NI-488.2: libgpib.so.0
add_library(standin_gpib SHARED ${CMAKE_CURRENT_LIST_DIR}/standin/GpibStandIn.cpp)
target_link_libraries(standin_gpib PRIVATE standin_meter ostrel_warnings)
set_target_properties(standin_gpib PROPERTIES OUTPUT_NAME gpib SOVERSION 0
  CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${OSTREL_STANDIN_DIR})
# Only the driver's C interface leaves the stand-in, not the meter model.
target_link_options(standin_gpib PRIVATE -Wl,--exclude-libs,ALL)

# VISA: libvisa.so
add_library(standin_visa SHARED ${CMAKE_CURRENT_LIST_DIR}/standin/VisaStandIn.cpp)
target_link_libraries(standin_visa PRIVATE standin_meter ostrel_warnings)
set_target_properties(standin_visa PROPERTIES OUTPUT_NAME visa
  CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${OSTREL_STANDIN_DIR})
target_link_options(standin_visa PRIVATE -Wl,--exclude-libs,ALL)
