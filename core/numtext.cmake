# Locale-independent number text, shared by the settings and the measured data.
add_library(ostrel_numtext STATIC ${CMAKE_CURRENT_LIST_DIR}/NumberText.cpp)
target_include_directories(ostrel_numtext PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ostrel_numtext PRIVATE ostrel_warnings)
