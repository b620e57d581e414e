add_library(ostrel_log STATIC AppLog.cpp)
target_include_directories(ostrel_log PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ostrel_log PUBLIC ostrel_platform PRIVATE ostrel_warnings)
