# Clock and edit-box text helpers: the pages and the report rows share them.
add_library(ostrel_textformat STATIC ${CMAKE_CURRENT_LIST_DIR}/TextFormat.cpp)
target_include_directories(ostrel_textformat PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ostrel_textformat PRIVATE ostrel_warnings)
