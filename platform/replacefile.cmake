target_sources(ostrel_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ReplaceFile.cpp ${CMAKE_CURRENT_SOURCE_DIR}/FileError.cpp)
