add_library(ostrel_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SettingData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrendSetup.cpp
)
target_include_directories(ostrel_settings PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ostrel_settings PUBLIC ostrel_numtext ostrel_names ostrel_log ostrel_platform PRIVATE ostrel_warnings)
set(_ostrel_tweak ${PROJECT_VERSION_TWEAK})
if(NOT _ostrel_tweak)
  set(_ostrel_tweak 0)
endif()
target_compile_definitions(ostrel_settings PRIVATE
  OSTREL_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  OSTREL_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  OSTREL_VERSION_BUILD=${PROJECT_VERSION_PATCH}
  OSTREL_VERSION_REVISION=${_ostrel_tweak})
