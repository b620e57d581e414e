# The graph window: it draws the display-free trend model.
# Windows need the toolkit: not in a build without it.
if(OSTREL_GUI)
  add_library(ostrel_graphs STATIC ${CMAKE_CURRENT_LIST_DIR}/CGraphWindow.cpp)
  target_include_directories(ostrel_graphs PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(ostrel_graphs PUBLIC ostrel_wx ostrel_trendmodel ostrel_driver ostrel_names PRIVATE ostrel_warnings)
endif()
