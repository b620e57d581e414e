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

# A finished run's files against a scripted meter behind the fake library.
ostrel_add_test(report_kept_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeptRunTest.cpp
  LIBS ostrel_pdf ${CMAKE_DL_LIBS}
  TIMEOUT 120)
if(TARGET report_kept_run_test)
  target_include_directories(report_kept_run_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/driver)
  add_dependencies(report_kept_run_test fakebusgate)
  set_property(TEST report_kept_run_test APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/lib")
endif()
