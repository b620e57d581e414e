# Report rows and the PDF writer (no toolkit; the PDF tests use the real
# libharu and the qpdf/poppler tools).
ostrel_add_test(report_rows_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReportRowsTest.cpp
  LIBS ostrel_pdf
  TIMEOUT 60)

ostrel_add_test(report_pdf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PdfReportTest.cpp
  LIBS ostrel_pdf
  USERNS
  TIMEOUT 120)

ostrel_add_test(report_painter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReportPainterTest.cpp
  LIBS ostrel_pdf
  TIMEOUT 60)
