# The power-meter driver. busgate is bound at run time by name; only its
# public C header is used here (types), never the library itself.
add_library(ostrel_driver STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/QMConnect.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ConnectFailure.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MeasureLoop.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MeterFamilies.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ConfigScripts.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DeviceSearch.cpp
)
target_include_directories(ostrel_driver PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/comm/include)
target_link_libraries(ostrel_driver PUBLIC ostrel_reportdata ostrel_ranges ostrel_log ostrel_platform
  Threads::Threads PRIVATE ostrel_warnings)
