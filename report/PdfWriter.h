#pragma once
// The PDF report writer. libharu is not linked: it is loaded by name when the
// writer is constructed and its 26 functions are bound one by one, so that the
// program runs (without PDF output) where the library is missing.
#include <string>

#include "platform/DynamicLibrary.h"
#include "report/ReportTable.h"

// libharu's C types as its interface defines them.
typedef void* HPDF_Doc;
typedef void* HPDF_Page;
typedef void* HPDF_Font;
typedef unsigned long HPDF_STATUS;
typedef float HPDF_REAL;
typedef unsigned int HPDF_UINT;
typedef void (*HPDF_Error_Handler)(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData);

class PdfWriter {
public:
    // The Windows name the program knows the library by; the loader maps it to
    // this platform's file name.
    static constexpr const char* kLibraryName = "libhpdf.dll";
    static constexpr const char* kDefaultOwnerPassword = "quilt";

    // Sets the font sizes and binds the library; failures are shown through
    // the notifier, so construct it only once a message box can be shown.
    PdfWriter();
    // Binds from another file (tests and a configured library path).
    explicit PdfWriter(const std::string& libraryFile);
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // 0 bound, -1 library missing, -2 an entry point missing.
    int LoadPdfLibrary();
    // 1 only when the library is loaded with all 26 entry points bound: a
    // half-bound library can write no report.
    int IsLibraryLoaded() const;
    // The file that was actually tried ("libhpdf-2.3.0.so").
    const std::string& LibraryFile() const { return libraryFile_; }

    // The permissions password of the report comes from the settings; an empty
    // value falls back to the default (libharu refuses an empty one).
    void SetOwnerPassword(const std::string& password);
    const std::string& OwnerPassword() const { return ownerPassword_; }

    // What a report is made of: the tables (with the settings and the data
    // behind them), owned by the application.
    void BindReport(ReportTable* table);

    // Writes the test report on paper type 0 (A4) or 1 (Letter); 1 when the
    // file is complete, 0 on any failure (an existing file of that name is
    // then left as it was).
    int WriteReport(const std::string& path, int paperType);

    // Drawing primitives of the layout.
    // The text as the PDF's base fonts take it: one byte per character,
    // "?" for a character they cannot show.
    static std::string ToStaticText(const std::string& text);
    HPDF_Page NewPage(const char* fontName, float size);
    void SetFont(HPDF_Page page, const char* fontName, float size);
    void DrawText(HPDF_Page page, float x, float y, const std::string& text);
    void DrawUnderlinedText(HPDF_Page page, float x, float y, const std::string& text);
    HPDF_Page DrawWrappedText(HPDF_Page page, const std::string& text, float left, float right, float size);
    float DrawTable(HPDF_Page page, float x, float y, ReportRows rows);
    float TextWidth(HPDF_Page page, const std::string& text);

    // The layout's state while a report is written.
    float lastTableRight = 0;
    float cursorY = 0;
    float pageHeight = 0, pageWidth = 0;
    HPDF_Font currentFont = nullptr;
    HPDF_Doc document = nullptr;
    // Pages the current report has so far.
    int pageCount = 0;

    float titleSize = 18.0f;
    float complianceSize = 8.0f;
    float headingSize = 10.0f;
    float bodySize = 9.0f;
    float leftMargin = 56.69291f;
    float topMargin = 28.34646f;

    // The 26 entry points in binding order; null while not bound.
    HPDF_Page (*HPDF_AddPage)(HPDF_Doc) = nullptr;
    void (*HPDF_Free)(HPDF_Doc) = nullptr;
    HPDF_Font (*HPDF_GetFont)(HPDF_Doc, const char*, const char*) = nullptr;
    HPDF_Doc (*HPDF_New)(HPDF_Error_Handler, void*) = nullptr;
    HPDF_STATUS (*HPDF_Page_BeginText)(HPDF_Page) = nullptr;
    HPDF_STATUS (*HPDF_Page_EndText)(HPDF_Page) = nullptr;
    HPDF_STATUS (*HPDF_Page_FillStroke)(HPDF_Page) = nullptr;
    HPDF_REAL (*HPDF_Page_GetHeight)(HPDF_Page) = nullptr;
    HPDF_REAL (*HPDF_Page_GetWidth)(HPDF_Page) = nullptr;
    HPDF_STATUS (*HPDF_Page_LineTo)(HPDF_Page, HPDF_REAL, HPDF_REAL) = nullptr;
    HPDF_STATUS (*HPDF_Page_MoveTextPos)(HPDF_Page, HPDF_REAL, HPDF_REAL) = nullptr;
    HPDF_STATUS (*HPDF_Page_MoveTo)(HPDF_Page, HPDF_REAL, HPDF_REAL) = nullptr;
    HPDF_STATUS (*HPDF_Page_Rectangle)(HPDF_Page, HPDF_REAL, HPDF_REAL, HPDF_REAL, HPDF_REAL) = nullptr;
    HPDF_STATUS (*HPDF_Page_SetFontAndSize)(HPDF_Page, HPDF_Font, HPDF_REAL) = nullptr;
    HPDF_STATUS (*HPDF_Page_SetLineWidth)(HPDF_Page, HPDF_REAL) = nullptr;
    HPDF_STATUS (*HPDF_Page_SetRGBFill)(HPDF_Page, HPDF_REAL, HPDF_REAL, HPDF_REAL) = nullptr;
    HPDF_STATUS (*HPDF_Page_SetSize)(HPDF_Page, int, int) = nullptr;
    HPDF_STATUS (*HPDF_Page_ShowText)(HPDF_Page, const char*) = nullptr;
    HPDF_STATUS (*HPDF_Page_Stroke)(HPDF_Page) = nullptr;
    HPDF_STATUS (*HPDF_Page_TextOut)(HPDF_Page, HPDF_REAL, HPDF_REAL, const char*) = nullptr;
    HPDF_REAL (*HPDF_Page_TextWidth)(HPDF_Page, const char*) = nullptr;
    HPDF_STATUS (*HPDF_SaveToFile)(HPDF_Doc, const char*) = nullptr;
    HPDF_STATUS (*HPDF_SetEncryptionMode)(HPDF_Doc, int, HPDF_UINT) = nullptr;
    HPDF_STATUS (*HPDF_SetInfoAttr)(HPDF_Doc, int, const char*) = nullptr;
    HPDF_STATUS (*HPDF_SetPassword)(HPDF_Doc, const char*, const char*) = nullptr;
    HPDF_STATUS (*HPDF_SetPermission)(HPDF_Doc, HPDF_UINT) = nullptr;

    // Called by libharu for each error of the document; records the first.
    static void PdfErrorHandler(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData);
    bool Failed() const { return errorNo_ != 0; }

private:
    void ClearEntryPoints();
    void LayoutReport(HPDF_Page page);
    HPDF_Page SectionHeading(HPDF_Page page, const char* text, bool first);
    HPDF_Page LabeledBlocks(HPDF_Page page, const int* blocks, int count);
    HPDF_Page RoomTest(HPDF_Page page, float needed);
    HPDF_Page MeasuredData(HPDF_Page page, int editionForm);
    HPDF_Page DetailData(HPDF_Page page);
    HPDF_Page DrawTextLine(HPDF_Page page, float left, const std::string& line, float size);
    int SaveDocument(const std::string& path);

    ReportTable* table_ = nullptr;
    int paperType_ = 0;
    HPDF_STATUS errorNo_ = 0;

    platform::DynamicLibrary library_;
    std::string libraryFile_;
    std::string ownerPassword_ = kDefaultOwnerPassword;
    bool allBound_ = false;
};
