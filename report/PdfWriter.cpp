#include "report/PdfWriter.h"

#include <cstring>

#include "platform/Notifier.h"

namespace {
// One row per entry point in binding order: its name and where it is stored.
struct Binding {
    const char* name;
    void* slot;  // address of the function pointer member
};
}  // namespace

#define OSTREL_PDF_BINDINGS(X) \
    X(HPDF_AddPage) X(HPDF_Free) X(HPDF_GetFont) X(HPDF_New) X(HPDF_Page_BeginText) \
    X(HPDF_Page_EndText) X(HPDF_Page_FillStroke) X(HPDF_Page_GetHeight) X(HPDF_Page_GetWidth) \
    X(HPDF_Page_LineTo) X(HPDF_Page_MoveTextPos) X(HPDF_Page_MoveTo) X(HPDF_Page_Rectangle) \
    X(HPDF_Page_SetFontAndSize) X(HPDF_Page_SetLineWidth) X(HPDF_Page_SetRGBFill) \
    X(HPDF_Page_SetSize) X(HPDF_Page_ShowText) X(HPDF_Page_Stroke) X(HPDF_Page_TextOut) \
    X(HPDF_Page_TextWidth) X(HPDF_SaveToFile) X(HPDF_SetEncryptionMode) X(HPDF_SetInfoAttr) \
    X(HPDF_SetPassword) X(HPDF_SetPermission)

PdfWriter::PdfWriter() : PdfWriter(platform::PlatformLibraryName(kLibraryName)) {}

PdfWriter::PdfWriter(const std::string& libraryFile) : libraryFile_(libraryFile) {
    LoadPdfLibrary();
}

PdfWriter::~PdfWriter() {
    ClearEntryPoints();
    library_.Unload();
}

void PdfWriter::ClearEntryPoints() {
#define OSTREL_CLEAR(n) n = nullptr;
    OSTREL_PDF_BINDINGS(OSTREL_CLEAR)
#undef OSTREL_CLEAR
    allBound_ = false;
}

int PdfWriter::LoadPdfLibrary() {
    ClearEntryPoints();
    if (!library_.Load(libraryFile_)) {
        platform::Notify(libraryFile_ + " loading failed.", "Ostrel", platform::NotifyIcon::Error);
        return -1;
    }
    const Binding table[] = {
#define OSTREL_ROW(n) {#n, static_cast<void*>(&n)},
        OSTREL_PDF_BINDINGS(OSTREL_ROW)
#undef OSTREL_ROW
    };
    static_assert(sizeof table / sizeof table[0] == 26);
    for (const Binding& b : table) {
        void* p = library_.Symbol(b.name);
        if (!p) {
            // Binding stops here; what follows stays empty and the library
            // counts as unusable for reports.
            platform::Notify(std::string(b.name) + " not found.\n(GetProcAddress)", "Ostrel",
                             platform::NotifyIcon::Exclamation);
            return -2;
        }
        std::memcpy(b.slot, &p, sizeof p);
    }
    allBound_ = true;
    return 0;
}

int PdfWriter::IsLibraryLoaded() const { return library_.IsLoaded() && allBound_ ? 1 : 0; }

void PdfWriter::SetOwnerPassword(const std::string& password) {
    ownerPassword_ = password.empty() ? kDefaultOwnerPassword : password;
}
