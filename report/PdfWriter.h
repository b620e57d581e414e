#pragma once
// The PDF report writer. libharu is not linked: it is loaded by name when the
// writer is constructed and its 26 functions are bound one by one, so that the
// program runs (without PDF output) where the library is missing.
#include <string>

#include "platform/DynamicLibrary.h"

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

private:
    void ClearEntryPoints();

    platform::DynamicLibrary library_;
    std::string libraryFile_;
    std::string ownerPassword_ = kDefaultOwnerPassword;
    bool allBound_ = false;
};
