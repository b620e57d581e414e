add_library(ostrel_ranges STATIC RangeTables.cpp)
target_include_directories(ostrel_ranges PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ostrel_ranges PRIVATE ostrel_warnings)
