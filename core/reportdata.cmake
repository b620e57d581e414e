add_library(ostrel_reportdata STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ReportData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReportText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunConditions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StabilityEval.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StabilityMath.cpp)
target_include_directories(ostrel_reportdata PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ostrel_reportdata PUBLIC ostrel_numtext ostrel_names ostrel_settings ostrel_families ostrel_log ostrel_platform PRIVATE ostrel_warnings)
