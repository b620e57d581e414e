# The meter families and their configuration scripts, as data.
add_library(ostrel_families STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MeterFamilies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigScripts.cpp)
target_include_directories(ostrel_families PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/comm/include)
target_link_libraries(ostrel_families PUBLIC ostrel_ranges ostrel_names ostrel_numtext PRIVATE ostrel_warnings)
