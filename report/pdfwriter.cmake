# PDF report writer: libharu is loaded at run time by name, never linked.
add_library(ostrel_pdf STATIC ${CMAKE_CURRENT_LIST_DIR}/PdfWriter.cpp)
target_include_directories(ostrel_pdf PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ostrel_pdf PUBLIC ostrel_platform PRIVATE ostrel_warnings)
