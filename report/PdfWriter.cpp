/*
 * Loads libharu at run time, binds its 26 entry points into member function pointers, and uses
 * them to draw the test report and save it. LoadPdfLibrary fills the pointers from the names in
 * OSTREL_PDF_BINDINGS, and IsLibraryLoaded gates WriteReport. WriteReport creates a document, lays
 * it out through the drawing primitives, sets its info and passwords, and passes it to
 * SaveDocument. The primitives share the layout state (cursorY, margins, page size, current font)
 * and return the current page, so a page break inside them reaches the caller. libharu errors go
 * to PdfErrorHandler, which keeps the first in errorNo_; each stage checks Failed() before it goes
 * on.
 */
#include "report/PdfWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FileError.h"
#include "platform/Notifier.h"
#include "platform/ReplaceFile.h"

namespace {
// One row per entry point in binding order: its name and where it is stored.
struct Binding {
    const char* name;
    void* slot;  // address of the function pointer member
};
}  // namespace

// The names must match the entry point members in the header, since each X(n) both stringizes n
// for the lookup and takes the address of the member n. Adding a function means a member, an entry
// here and a new count in the static_assert of LoadPdfLibrary.
#define OSTREL_PDF_BINDINGS(X) \
    X(HPDF_AddPage) X(HPDF_Free) X(HPDF_GetFont) X(HPDF_New) X(HPDF_Page_BeginText) \
    X(HPDF_Page_EndText) X(HPDF_Page_FillStroke) X(HPDF_Page_GetHeight) X(HPDF_Page_GetWidth) \
    X(HPDF_Page_LineTo) X(HPDF_Page_MoveTextPos) X(HPDF_Page_MoveTo) X(HPDF_Page_Rectangle) \
    X(HPDF_Page_SetFontAndSize) X(HPDF_Page_SetLineWidth) X(HPDF_Page_SetRGBFill) \
    X(HPDF_Page_SetSize) X(HPDF_Page_ShowText) X(HPDF_Page_Stroke) X(HPDF_Page_TextOut) \
    X(HPDF_Page_TextWidth) X(HPDF_SaveToFile) X(HPDF_SetEncryptionMode) X(HPDF_SetInfoAttr) \
    X(HPDF_SetPassword) X(HPDF_SetPermission)

// Turns kLibraryName into this platform's file name and delegates, so both constructors bind the
// library at once.
PdfWriter::PdfWriter() : PdfWriter(platform::PlatformLibraryName(kLibraryName)) {}

PdfWriter::PdfWriter(const std::string& libraryFile) : libraryFile_(libraryFile) {
    LoadPdfLibrary();
}

// The pointers are cleared before the library goes away, so none is left pointing into unloaded
// code; an unload failure is only reported.
PdfWriter::~PdfWriter() {
    ClearEntryPoints();
    if (library_.IsLoaded() && !library_.Unload())
        platform::Notify(libraryFile_ + " unloading failed.", "Ostrel", platform::NotifyIcon::Exclamation);
}

// Also drops allBound_, so IsLibraryLoaded reports 0 until a full binding succeeds again.
void PdfWriter::ClearEntryPoints() {
#define OSTREL_CLEAR(n) n = nullptr;
    OSTREL_PDF_BINDINGS(OSTREL_CLEAR)
#undef OSTREL_CLEAR
    allBound_ = false;
}

int PdfWriter::LoadPdfLibrary() {
    // A second call starts from empty pointers, so a failure part way never leaves entry points
    // from an earlier load beside new ones.
    ClearEntryPoints();
    if (!library_.Load(libraryFile_)) {
        platform::Notify(libraryFile_ + " loading failed.", "Ostrel", platform::NotifyIcon::Error);
        return -1;
    }
    // One row per name from the macro list: the stringized name and the address of the member it
    // fills, in the same order as the list.
    const Binding table[] = {
#define OSTREL_ROW(n) {#n, static_cast<void*>(&n)},
        OSTREL_PDF_BINDINGS(OSTREL_ROW)
#undef OSTREL_ROW
    };
    // Keeps the list at the 26 entry points that IsLibraryLoaded and the header count on.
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
        // A symbol address is an object pointer, and converting it straight to a function pointer
        // is only conditionally supported in C++, so its bytes are copied into the member instead.
        std::memcpy(b.slot, &p, sizeof p);
    }
    // Reached only when every lookup succeeded; a return of -2 leaves this false.
    allBound_ = true;
    return 0;
}

int PdfWriter::IsLibraryLoaded() const { return library_.IsLoaded() && allBound_ ? 1 : 0; }

void PdfWriter::SetOwnerPassword(const std::string& password) {
    // An empty value never reaches HPDF_SetPassword: it becomes kDefaultOwnerPassword.
    ownerPassword_ = password.empty() ? kDefaultOwnerPassword : password;
}

void PdfWriter::BindReport(ReportTable* table) { table_ = table; }

// ---- errors -----------------------------------------------------------------------

void PdfWriter::PdfErrorHandler(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData) {
    // Every error is printed, including those after the first.
    std::fprintf(stderr, "PDF ERROR: error_no=0x%04X, detail_no=%u\n", static_cast<unsigned>(errorNo),
                 static_cast<unsigned>(detailNo));
    // The first error decides; libharu refuses further document calls after
    // it, and the writer stops at its next check.
    auto* self = static_cast<PdfWriter*>(userData);
    // An error number of 0 is stored as 1, so Failed() turns true for any call of the handler.
    if (self && self->errorNo_ == 0) self->errorNo_ = errorNo ? errorNo : 1;
}

// ---- primitives ---------------------------------------------------------------------

std::string PdfWriter::ToStaticText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Input is taken as UTF-8. Bytes F0–F7 start 4-byte sequences, E0–EF 3-byte, C2–DF 2-byte; any
    // other byte of 0x80 or more counts alone. For "é" (C3 A9) the output is "?" and i moves by 2.
    // For C3 41 only one continuation check runs, k stays 1, so C3 gives "?" and the 'A' is kept
    // on the next pass.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // One "?" per character the base fonts cannot show; a broken
        // sequence counts byte by byte.
        size_t len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        if (c >= 0xF8) len = 1;
        size_t k = 1;
        while (k < len && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
        out += '?';
        i += k == len ? len : 1;
    }
    return out;
}

// Every page resets the margins, line width, font and cursor, so layout code may rely on them
// after a break.
HPDF_Page PdfWriter::NewPage(const char* fontName, float size) {
    HPDF_Page page = HPDF_AddPage(document);
    ++pageCount;
    // Any paper type other than 0 picks the first size value, 0 picks the second.
    HPDF_Page_SetSize(page, paperType_ != 0 ? 0 : 3, 0);
    leftMargin = 56.69291f;
    topMargin = 28.34646f;
    pageHeight = HPDF_Page_GetHeight(page);
    pageWidth = HPDF_Page_GetWidth(page);
    HPDF_Page_SetLineWidth(page, 1.0f);
    SetFont(page, fontName, size);
    // PDF y grows upwards from the bottom edge, so the first line sits one top margin below the
    // top of the page.
    cursorY = pageHeight - topMargin;
    return page;
}

void PdfWriter::SetFont(HPDF_Page page, const char* fontName, float size) {
    currentFont = HPDF_GetFont(document, fontName, nullptr);
    HPDF_Page_SetFontAndSize(page, currentFont, size);
}

// Measures the converted bytes, the same ones DrawText shows, so widths match what is drawn.
float PdfWriter::TextWidth(HPDF_Page page, const std::string& text) {
    return HPDF_Page_TextWidth(page, ToStaticText(text).c_str());
}

void PdfWriter::DrawText(HPDF_Page page, float x, float y, const std::string& text) {
    HPDF_Page_BeginText(page);
    HPDF_Page_MoveTextPos(page, x, y);
    HPDF_Page_ShowText(page, ToStaticText(text).c_str());
    HPDF_Page_EndText(page);
}

// The underline runs 2 points below the baseline for the drawn text's width.
void PdfWriter::DrawUnderlinedText(HPDF_Page page, float x, float y, const std::string& text) {
    HPDF_Page_BeginText(page);
    HPDF_Page_TextOut(page, x, y, ToStaticText(text).c_str());
    HPDF_Page_EndText(page);
    const float w = TextWidth(page, text);
    HPDF_Page_MoveTo(page, x, y - 2);
    HPDF_Page_LineTo(page, x + w, y - 2);
    HPDF_Page_Stroke(page);
}

// Moves the cursor down by size + 1 points. Below topMargin (the bottom keeps the same space as
// the top) it opens a page in Helvetica at bodySize, so callers must go on with the returned page.
HPDF_Page PdfWriter::DrawTextLine(HPDF_Page page, float left, const std::string& line, float size) {
    DrawText(page, left, cursorY, line);
    cursorY -= 1 + size;
    if (cursorY < topMargin) page = NewPage("Helvetica", bodySize);
    return page;
}

HPDF_Page PdfWriter::DrawWrappedText(HPDF_Page page, const std::string& text, float left, float right, float size) {
    // Broken by characters, not words; CR LF ends a line, a lone CR or LF
    // does not. Every line takes at least one character, so a character
    // wider than the block cannot make empty lines for ever.
    const std::string t = ToStaticText(text);
    std::string line;
    // Once libharu has failed, no more lines are drawn; the page is returned as it stands.
    for (size_t i = 0; i < t.size() && !Failed(); ++i) {
        line.push_back(t[i]);
        if (line.size() >= 2 && line.back() == '\n' && line[line.size() - 2] == '\r') {
            line.resize(line.size() - 2);
            page = DrawTextLine(page, left, line, size);
            line.clear();
            continue;
        }
        // Measured with the raw entry point, because t is already converted and TextWidth would
        // convert it again.
        if (left + HPDF_Page_TextWidth(page, line.c_str()) > right) {
            if (line.size() == 1) {
                page = DrawTextLine(page, left, line, size);
                line.clear();
            } else {
                // With right - left = 100, if "abc" measures 95 and "abcd" 105, then "abc" is
                // drawn and "d" starts the next line.
                line.pop_back();
                page = DrawTextLine(page, left, line, size);
                line.assign(1, t[i]);
            }
        }
    }
    // Draws the remainder that did not end in CR LF or overflow.
    if (!line.empty() && !Failed()) page = DrawTextLine(page, left, line, size);
    return page;
}

// rows is a copy, so the header row added here never reaches the caller's rows. Each column is as
// wide as its widest cell plus 10 points. Columns 1 and 2 are never narrower than column 0. Each
// row is bodySize + 2 points high and the header row is filled grey. The return value is the y
// below the last row, and lastTableRight is left at the table's right edge.
float PdfWriter::DrawTable(HPDF_Page page, float x, float y, ReportRows rows) {
    const int n = ReportTable::AddHeaderRow(rows);
    float w[3] = {0, 0, 0};
    auto cell = [](const ReportRow& r, int c) -> const std::string& {
        return c == 0 ? r.item : c == 1 ? r.appliance : r.equipment;
    };
    for (const ReportRow& r : rows)
        for (int c = 0; c < n; ++c) w[c] = std::max(w[c], TextWidth(page, cell(r, c)) + 10);
    // Widens column 2 even in a two-column table; only the first n columns are drawn.
    w[2] = std::max(w[2], w[0]);
    w[1] = std::max(w[1], w[0]);
    float left[3] = {x, 0, 0};
    for (int c = 1; c < n; ++c) left[c] = left[c - 1] + w[c - 1];
    lastTableRight = left[n - 1] + w[n - 1];
    const float h = bodySize + 2;
    bool header = true;
    for (const ReportRow& r : rows) {
        for (int c = 0; c < n; ++c) {
            if (header)
                HPDF_Page_SetRGBFill(page, 0.5f, 0.5f, 0.5f);
            else
                HPDF_Page_SetRGBFill(page, 1.0f, 1.0f, 1.0f);
            // The box is 4 points wider than its column, so neighbouring boxes overlap and share
            // an edge.
            HPDF_Page_Rectangle(page, left[c], y - h, w[c] + 4, h);
            HPDF_Page_FillStroke(page);
            // The fill colour is set back to black for the text, which uses the fill colour.
            HPDF_Page_SetRGBFill(page, 0.0f, 0.0f, 0.0f);
            DrawText(page, left[c] + 2, y - bodySize, cell(r, c));
        }
        header = false;
        y -= h;
    }
    return y;
}

// ---- the report ---------------------------------------------------------------------

int PdfWriter::WriteReport(const std::string& path, int paperType) {
    // Returns 0 without touching any file when the library is not fully bound, no table is bound
    // or no path is given.
    if (!IsLibraryLoaded() || !table_ || path.empty()) return 0;
    paperType_ = paperType;
    // Per-report state is reset, so an error or page count from an earlier report cannot carry
    // over.
    errorNo_ = 0;
    pageCount = 0;
    // this is passed as user data so PdfErrorHandler can record into errorNo_; a null document
    // means nothing was made and there is nothing to free.
    document = HPDF_New(&PdfWriter::PdfErrorHandler, this);
    if (!document) return 0;
    int ok = 0;
    HPDF_Page page = NewPage("Helvetica", titleSize);
    if (!Failed()) LayoutReport(page);
    if (!Failed()) {
        HPDF_SetInfoAttr(document, 5, "Ostrelware");
        HPDF_SetInfoAttr(document, 2, "KELVARIN");
        // The document opens without a password; the permissions password
        // guards everything but printing and copying.
        HPDF_SetPassword(document, ownerPassword_.c_str(), "");
        HPDF_SetPermission(document, 4 | 16);
        HPDF_SetEncryptionMode(document, 3, 16);
    }
    if (!Failed()) ok = SaveDocument(path);
    // Always freed once created, whatever failed. document and currentFont are cleared so no
    // handle into the freed document stays behind.
    HPDF_Free(document);
    document = nullptr;
    currentFont = nullptr;
    return ok;
}

// Writes to a temporary file beside path and commits it only when the save is complete; on failure
// the temporary file is discarded, so an existing file at path stays as it was.
int PdfWriter::SaveDocument(const std::string& path) {
    const std::string tmp = platform::CreateTempBeside(path);
    if (tmp.empty()) return 0;
    // errno is cleared first so saveErrno holds only what this save set, or 0.
    errno = 0;
    HPDF_SaveToFile(document, tmp.c_str());
    const int saveErrno = errno;
    // libharu does not check the last flush when it closes the file: a full
    // disk can cut the tail off without an error, so look for the trailer.
    bool complete = !Failed();
    if (complete) {
        FILE* f = std::fopen(tmp.c_str(), "rb");
        char tail[16] = {};
        size_t got = 0;
        // If the seek fails (for example on a file shorter than 16 bytes) got stays 0 and the save
        // counts as incomplete.
        if (f && std::fseek(f, -static_cast<long>(sizeof tail), SEEK_END) == 0) got = std::fread(tail, 1, sizeof tail, f);
        if (f) std::fclose(f);
        complete = got == sizeof tail && std::string(tail, got).find("%%EOF") != std::string::npos;
    }
    if (!complete) {
        // Reports the errno from the save, which can be 0 when only the trailer check failed.
        platform::NoteFileError(saveErrno);
        platform::DiscardTempFile(tmp);
        return 0;
    }
    return platform::CommitTempFile(tmp, path) ? 1 : 0;
}
