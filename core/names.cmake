add_library(ostrel_names STATIC ${CMAKE_CURRENT_LIST_DIR}/NameTables.cpp)
target_include_directories(ostrel_names PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ostrel_names PRIVATE ostrel_warnings)
