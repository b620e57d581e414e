/*
 * The Output step page picks the report's paper and saves the results as PDF, CSV, or CSV, PDF and
 * settings together into one folder. The background, banner and step bars are painted in Render,
 * and the controls are placed over them in dialog units converted by Du and DuSize. A paper choice
 * goes SetPaperType, then TransferDataToWindow to show that type's fixed sizes, then TakePaperSize
 * to copy the numbers into the shared context and request a redraw. Each save chooses a path
 * through ChooseFile or ChooseFolder, which use the injected chooser callbacks when they are set,
 * then writes through WriteResult, which reports any failure. ShowSaved shows the saved-to line
 * until OnResultsDiscarded hides it, and UpdateButtons enables the save buttons whenever the page
 * is shown.
 */
#include "app/PrintConfigDialog.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/mimetype.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "app/AccessibleName.h"
#include "app/CDisMenuEdit.h"
#include "app/CGroupBoxEx.h"
#include "app/DormioApp.h"
#include "app/FileDialogs.h"
#include "app/PageContext.h"
#include "core/MeasureTrendModel.h"
#include "core/QMConnect.h"
#include "core/ReportText.h"
#include "core/SettingData.h"
#include "platform/FileError.h"
#include "platform/Notifier.h"
#include "report/PdfWriter.h"

namespace {

// Also the background of the saved-to line, so that line blends into the painted page.
const wxColour kPageColour(255, 248, 157);
const wxColour kStepLabelColour(240, 233, 127);
const wxColour kTitleColour(222, 210, 46);

// The step labels on their bars (dialog units); the labels keep their
// blanks, which widen their coloured background.
constexpr const char* kStepLabels[4] = {"1. Select output format    ", "2. Save to PDF    ", "3. Save to CSV    ",
                                        "4. Save ALL    "};
// Each group box starts 11 below its bar (50 to 61, 120 to 131 and so on), so the lower part of
// the bar is covered.
constexpr int kStepBarsY[4] = {50, 120, 174, 229};
// The texts inside the paper group (dialog units of the page).
struct Label {
    const char* text;
    int x, y;
};
// Positions are in page dialog units; the constructor subtracts the group's origin because the
// labels are children of the first group.
constexpr Label kPaperLabels[] = {{"Paper Type", 10, 74}, {"x", 84, 93}, {"mm", 67, 97}, {"mm", 141, 97}};
// The sizes each paper type shows, by type (0 A4, 1 Letter).
struct PaperSizeText {
    const char *width, *height;
};
// Indexed by paper type; the size fields only ever show these texts.
constexpr PaperSizeText kPaperSizes[] = {{"210", "297"}, {"215.9", "279.4"}};

}  // namespace

PrintConfigDialog::PrintConfigDialog(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter,
                                     PdfWriter& pdf)
    : StepPage(parent, context, settings, meter), pdf_(pdf) {
    // OnPaint paints the whole background, so it is not erased first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    const int groupY[4] = {61, 131, 185, 240}, groupH[4] = {52, 36, 37, 37};
    const int groupIds[4] = {1222, 1221, 1220, 1219};
    for (size_t i = 0; i < 4; ++i)
        groups_[i] = new CGroupBoxEx(this, groupIds[i], wxString(), Du(2, groupY[i]), DuSize(169, groupH[i]));
    // Texts inside a group box belong to it, or its face would cover them.
    const wxPoint groupOrigin = Du(2, 61);
    std::array<wxStaticText*, std::size(kPaperLabels)> paperLabels{};
    for (size_t i = 0; i < paperLabels.size(); ++i)
        paperLabels[i] = new wxStaticText(groups_[0], wxID_ANY, kPaperLabels[i].text,
                                          Du(kPaperLabels[i].x, kPaperLabels[i].y) - groupOrigin);
    // The "x" between the two sizes, on the line of the first "mm" and clear
    // of it (this font's "mm" is wider than the dialog units allow).
    {
        wxStaticText* times = paperLabels[1];
        const wxRect mm = paperLabels[2]->GetRect();
        // The left edge of the height field at 97 dialog units, in group coordinates: Du(97, 0).x
        // is 145, less a group x of 3 gives 142.
        const int heightLeft = Du(97, 0).x - groupOrigin.x;
        const int room = heightLeft - mm.GetRight();
        // The "x" is centred in the room between the first "mm" and the height field, and at least
        // 1 clear of the "mm".
        times->Move(mm.GetRight() + std::max(1, (room - times->GetSize().x) / 2), mm.y);
    }
    paperList_ = new wxChoice(this, IDC_PAPER_TYPE, Du(60, 70), wxSize(DuSize(52, 14).x, -1));
    paperList_->Append("A4");
    paperList_->Append("Letter");
    width_ = new CDisMenuEdit(this, IDC_PAPER_WIDTH, wxString(), Du(24, 92), DuSize(40, 14), wxTE_RIGHT);
    height_ = new CDisMenuEdit(this, IDC_PAPER_HEIGHT, wxString(), Du(97, 92), DuSize(40, 14), wxTE_RIGHT);
    saveAndView_ = new wxButton(this, IDC_SAVE_AND_VIEW, "Save and view", Du(12, 143), DuSize(69, 16));
    savePdf_ = new wxButton(this, IDC_SAVE_PDF, "Save", Du(92, 143), DuSize(69, 16));
    saveCsv_ = new wxButton(this, IDC_SAVE_CSV, "Save", Du(92, 197), DuSize(69, 16));
    saveAll_ = new wxButton(this, IDC_SAVE_ALL, "Save", Du(92, 252), DuSize(69, 16));
    // Below the "Save ALL" group: where the results on screen were saved.
    savedTo_ = new wxStaticText(this, wxID_ANY, wxString(), Du(6, 281), DuSize(163, 10),
                                wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    savedTo_->SetBackgroundColour(kPageColour);
    // Hidden until a save succeeds.
    savedTo_->Hide();
    // Three buttons read "Save": each is named by what it saves.
    SetAccessibleName(savePdf_, "Save PDF");
    SetAccessibleName(saveCsv_, "Save CSV");
    SetAccessibleName(saveAll_, "Save ALL");
    SetAccessibleName(width_, "Paper Width");
    SetAccessibleName(height_, "Paper Height");

    // A new choice refills the size fields and the context through SetPaperType.
    paperList_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { SetPaperType(paperList_->GetSelection()); });
    // Writing a size field cleans it and takes both sizes over.
    for (CDisMenuEdit* f : {width_, height_})
        f->Bind(wxEVT_TEXT, [this, f](wxCommandEvent&) {
            // Cleans the field first, so TakePaperSize reads the cleaned text.
            CDormioApp::NormalizeDecimalEdit(f);
            TakePaperSize();
        });
    saveAndView_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedSaveAndView(); });
    savePdf_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedSavePdf(); });
    saveCsv_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedSaveCsv(); });
    saveAll_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedSaveAll(); });
    Bind(wxEVT_PAINT, &PrintConfigDialog::OnPaint, this);
    Bind(wxEVT_SHOW, &PrintConfigDialog::OnShow, this);
    // Runs last, once every control it touches exists.
    OnInitDialog();
}

// Dialog units of the page's 8-point dialog font at 96 dpi.
wxPoint PrintConfigDialog::Du(int x, int y) const { return wxPoint(x * 3 / 2, y * 13 / 8); }
// Integer scaling truncates: DuSize(169, 52) is 253 x 84, since 52 * 13 / 8 is 84.5.
wxSize PrintConfigDialog::DuSize(int w, int h) const { return wxSize(w * 3 / 2, h * 13 / 8); }

// Any other id gives null.
wxButton* PrintConfigDialog::Button(int id) const {
    switch (id) {
    case IDC_SAVE_AND_VIEW:
        return saveAndView_;
    case IDC_SAVE_PDF:
        return savePdf_;
    case IDC_SAVE_CSV:
        return saveCsv_;
    case IDC_SAVE_ALL:
        return saveAll_;
    default:
        return nullptr;
    }
}

void PrintConfigDialog::OnInitDialog() {
    // A4 until the operator chooses; the sizes follow into the context.
    SetPaperType(0);
    // The PDF buttons depend only on the library here; UpdateButtons adds the data condition when
    // the page is shown.
    const bool pdf = pdf_.IsLibraryLoaded() == 1;
    saveAndView_->Enable(pdf);
    savePdf_->Enable(pdf);
    for (CGroupBoxEx* g : groups_) {
        g->SetColorMode(4);
        g->SetBkColor(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    }
}

bool PrintConfigDialog::TransferDataToWindow() {
    // Any stored type but 1 shows as A4.
    const int type = context_.Output().paperType == 1 ? 1 : 0;
    paperList_->SetSelection(type);
    // The sizes come from the type's table row alone.
    width_->Disable();
    height_->Disable();
    // Shown without the edit events, so that the context is only read here.
    width_->ChangeValue(kPaperSizes[type].width);
    height_->ChangeValue(kPaperSizes[type].height);
    return true;
}

bool PrintConfigDialog::TransferDataFromWindow() {
    const int type = paperList_->GetSelection();
    // Rejects no selection, which gives -1.
    if (type != 0 && type != 1) return false;
    const double width = reporttext::LeadingDouble(width_->GetValue().utf8_string());
    const double height = reporttext::LeadingDouble(height_->GetValue().utf8_string());
    // Zero, negative and NaN sizes all fail this test, and the context is left unchanged.
    if (!(width > 0) || !(height > 0)) return false;
    OutputState& paper = context_.Output();
    paper.paperType = type;
    paper.paperWidthMm = width;
    paper.paperHeightMm = height;
    context_.RequestRedraw();
    return true;
}

void PrintConfigDialog::SetPaperType(int type) {
    // Clamps to 0 or 1. The fields are filled before TakePaperSize reads them; in the reverse
    // order the context would get the previous type's sizes.
    context_.Output().paperType = type == 1 ? 1 : 0;
    TransferDataToWindow();
    TakePaperSize();
}

void PrintConfigDialog::TakePaperSize() {
    // The texts are kept in members as well as parsed into the context.
    widthText_ = width_->GetValue().utf8_string();
    heightText_ = height_->GetValue().utf8_string();
    OutputState& paper = context_.Output();
    paper.paperWidthMm = reporttext::LeadingDouble(widthText_);
    paper.paperHeightMm = reporttext::LeadingDouble(heightText_);
    context_.RequestRedraw();
}

void PrintConfigDialog::UpdateButtons() {
    // CSV and ALL need measured data; the PDF buttons also need the library.
    const bool data = meter_.GetReportData().GetHasMeasuredData() != 0;
    const bool pdf = data && pdf_.IsLibraryLoaded() == 1;
    saveCsv_->Enable(data);
    saveAll_->Enable(data);
    saveAndView_->Enable(pdf);
    savePdf_->Enable(pdf);
}

void PrintConfigDialog::OnShow(wxShowEvent& event) {
    // Only on becoming shown; Skip lets the event go on to other handlers.
    if (event.IsShown()) UpdateButtons();
    event.Skip();
}

bool PrintConfigDialog::WriteResult(Result what, const std::string& path) {
    // Clears the stored error, so any error found after a failure belongs to this write.
    platform::ClearFileError();
    bool ok = false;
    const char* tag = "";
    switch (what) {
    case Result::Csv: {
        const ReportData& d = meter_.GetReportData();
        // Writes with the conditions' standard name and a copy of the trend curves; only a return
        // of 1 counts as success.
        ok = d.WriteCsv(path, d.Conditions().StandardName(), theTrendModel().CopyCurves()) == 1;
        tag = "(CSV)";
        break;
    }
    case Result::Pdf:
        // The PDF is laid out for the chosen paper type.
        ok = pdf_.WriteReport(path, context_.Output().paperType) == 1;
        tag = "(PDF)";
        break;
    case Result::Dorm:
        // The settings writer shows its own message first.
        ok = settings_.SaveToFile(path) == 1;
        tag = "(DORM)";
        break;
    }
    if (ok) return true;
    // Without its library the PDF writer cannot work at all ("Save ALL" is
    // enabled by the data alone).
    const std::string cause = what == Result::Pdf && pdf_.IsLibraryLoaded() != 1
                                  ? "the PDF library is not available"
                                  : platform::FileErrorCause(platform::LastFileError());
    // The message joins the save error text, the format tag and the details of path and cause.
    platform::Notify(std::string(SaveErrorText) + tag + platform::SaveErrorDetails(path, cause), "Ostrel",
                     platform::NotifyIcon::Error);
    return false;
}

void PrintConfigDialog::SavePdf(bool view) {
    const std::string name = meter_.GetReportData().FormatFilePrefix() + "Report.pdf";
    const std::string path = ChooseFile(name, ".pdf", "PDF File (*.pdf)|*.pdf");
    // Stops on a cancelled dialog, on a failed write (already reported) and when no viewing is
    // asked for.
    if (path.empty() || !WriteResult(Result::Pdf, path) || !view) return;
    // An injected launcher replaces the system's default application when set.
    const bool opened = launcher_ ? launcher_(path) : wxLaunchDefaultApplication(wxString::FromUTF8(path));
    if (!opened)
        platform::Notify("The report could not be opened. Is a PDF viewer installed?\n" + path, "Ostrel",
                         platform::NotifyIcon::Error);
}

void PrintConfigDialog::SaveCsv() {
    const std::string name = meter_.GetReportData().FormatFilePrefix() + "MeasData.csv";
    const std::string path = ChooseFile(name, ".csv", "CSV File (*.csv)|*.csv");
    // The line shows the file path, both as label and as tooltip.
    if (!path.empty() && WriteResult(Result::Csv, path)) ShowSaved(path, path);
}

void PrintConfigDialog::OnBnClickedSaveAll() {
    // Starts in the documents folder; an empty answer means cancelled.
    std::string folder = ChooseFolder(settings_.GetDocumentsFolder());
    if (folder.empty()) return;
    // Ensures a trailing slash, so the file names can be appended.
    if (folder.back() != '/') folder += '/';
    // One after the other; the first failure ends the run of saves.
    if (WriteResult(Result::Csv, folder + AllCsvName) && WriteResult(Result::Pdf, folder + AllPdfName) &&
        WriteResult(Result::Dorm, folder + AllDormName)) {
        const std::string line =
            std::string("Saved ") + AllCsvName + ", " + AllPdfName + " and " + AllDormName + " to " + folder;
        // The Test State Log shows it the next time its page is shown.
        meter_.AppendMessageLog(line + "\r\n");
        ShowSaved(folder, line);
    }
}

// The label names where; the tooltip holds the detail, a path or the whole saved line.
void PrintConfigDialog::ShowSaved(const std::string& where, const std::string& detail) {
    savedTo_->SetLabel(wxString::FromUTF8("Saved to " + where));
    savedTo_->SetToolTip(wxString::FromUTF8(detail));
    savedTo_->Show();
}

// Clears the tooltip as well, so a hidden line keeps no stale path.
void PrintConfigDialog::OnResultsDiscarded() {
    savedTo_->Hide();
    savedTo_->UnsetToolTip();
}

// Empty while the line is hidden.
std::string PrintConfigDialog::SavedToText() const { return savedTo_->IsShown() ? savedTo_->GetLabel().utf8_string() : ""; }

std::string PrintConfigDialog::ChooseFile(const std::string& defaultName, const std::string& extension,
                                          const std::string& filter) {
    const std::string initial = settings_.GetDocumentsFolder();
    // An injected chooser replaces the dialog and gets the default name, extension and starting
    // folder.
    if (fileChooser_) return fileChooser_(defaultName, extension, initial);
    // The dialog's answer is passed through ConfirmSavePath with the extension.
    return ConfirmSavePath(
        RunFileDialog(nullptr, wxFileSelectorPromptStr, initial, defaultName, wxString::FromUTF8(filter), wxFD_SAVE),
        extension);
}

std::string PrintConfigDialog::ChooseFolder(const std::string& start) {
    if (folderChooser_) return folderChooser_("Select Destnation Folder", start);
    return RunFolderDialog(nullptr, "Select Destnation Folder", start);
}

void PrintConfigDialog::OnPaint(wxPaintEvent&) {
    // Buffered, so the full repaint of the page does not flicker.
    wxAutoBufferedPaintDC dc(this);
    Render(dc);
}

void PrintConfigDialog::Render(wxDC& dc) {
    dc.SetBackground(wxBrush(kPageColour));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    // Banner with the page icon and title.
    dc.SetBrush(wxBrush(kTitleColour));
    // The banner fills the width of the page across the top 44 dialog units.
    dc.DrawRectangle(wxRect(Du(1, 1), DuSize(171, 44)));
    dc.SetBrush(*wxWHITE_BRUSH);
    const wxRect icon(Du(6, 7), DuSize(48, 34));
    // A sheet half the icon's width, centred in it and inset 3 at top and bottom, with four rules
    // at sixths of its height.
    const wxRect sheet(icon.x + icon.width / 4, icon.y + 3, icon.width / 2, icon.height - 6);
    dc.SetPen(wxPen(wxColour(120, 110, 20)));
    dc.DrawRectangle(sheet);
    for (int k = 1; k <= 4; ++k)
        dc.DrawLine(sheet.x + 5, sheet.y + k * sheet.height / 6, sheet.GetRight() - 5, sheet.y + k * sheet.height / 6);
    dc.SetPen(*wxTRANSPARENT_PEN);
    // Step bars.
    dc.SetBrush(wxBrush(kStepLabelColour));
    // Each bar is 16 dialog units high at its listed y.
    for (int y : kStepBarsY) dc.DrawRectangle(wxRect(Du(2, y), DuSize(169, 16)));

    dc.SetFont(GetFont());
    // Solid mode paints the text background, so the blanks in the labels widen their coloured
    // patch.
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    dc.SetTextBackground(kTitleColour);
    dc.SetTextForeground(*wxWHITE);
    dc.DrawText(" Output    ", Du(62, 31));
    dc.SetTextForeground(*wxBLACK);
    dc.SetTextBackground(kStepLabelColour);
    for (size_t i = 0; i < 4; ++i) {
        const wxRect bar(Du(2, kStepBarsY[i]), DuSize(169, 16));
        // The group box below overlaps the bar's lower part: keep the text above it.
        dc.DrawText(kStepLabels[i], Du(19, 0).x, bar.y + 1);
    }
}
