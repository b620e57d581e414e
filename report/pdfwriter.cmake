# Report rows and the PDF writer: libharu is loaded at run time by name, never
# linked. No toolkit here.
add_library(ostrel_pdf STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PdfWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PdfReport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReportPainter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReportTable.cpp)
target_include_directories(ostrel_pdf PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ostrel_pdf PUBLIC ostrel_platform ostrel_driver ostrel_settings ostrel_reportdata
  ostrel_textformat PRIVATE ostrel_warnings)
