# The simulated meter's model: embedded by qmsim, the VXI-11 simulator and the
# stand-in driver libraries. No busgate dependency.
add_library(qmsim_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SimText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoadProfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScpiHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeterCatalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeterModel.cpp
)
target_include_directories(qmsim_model PUBLIC ${CMAKE_SOURCE_DIR})
set_target_properties(qmsim_model PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(qmsim_model PUBLIC Threads::Threads PRIVATE ostrel_warnings)
