#pragma once
// The "Output" step page: the paper type of the report, and the saves of the
// PDF report, the CSV data file, or all three result files into one folder.
#include <array>
#include <functional>
#include <string>

#include "app/StepPage.h"

class CDisMenuEdit;
class CGroupBoxEx;
class PdfWriter;
class wxButton;
class wxChoice;
class wxStaticText;

class PrintConfigDialog : public StepPage {
public:
    enum : int {
        IDC_SAVE_AND_VIEW = 1119, IDC_SAVE_PDF = 1120, IDC_SAVE_CSV = 1049, IDC_SAVE_ALL = 1050,
        IDC_PAPER_WIDTH = 1089, IDC_PAPER_HEIGHT = 1090, IDC_PAPER_TYPE = 1043,
    };
    static constexpr const char* SaveErrorText =
        "Save Error\r\nOstrel can not write access selected file. Please select other filename.";
    // The fixed names of "Save ALL".
    static constexpr const char* AllCsvName = "Ostrel_meas.csv";
    static constexpr const char* AllPdfName = "Ostrel_report.pdf";
    static constexpr const char* AllDormName = "Ostrel_setting.dorm";

    PrintConfigDialog(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter,
                      PdfWriter& pdf);

    void OnInitDialog();
    // The paper type from the page context; its sizes follow the type.
    bool TransferDataToWindow() override;
    // The paper type and sizes back into the context (the paper is not kept
    // in the settings); false, with the context as it was, on a type out of
    // the list or a size that is not a positive number.
    bool TransferDataFromWindow() override;
    void SetPaperType(int type);
    void OnBnClickedSaveAndView() { SavePdf(true); }
    void OnBnClickedSavePdf() { SavePdf(false); }
    void OnBnClickedSaveCsv() { SaveCsv(); }
    void OnBnClickedSaveAll();
    void SavePdf(bool view);
    void SaveCsv();
    // The page shown: the save buttons follow the data and the library.
    void UpdateButtons();

    // The save dialogs and the viewer, replaceable (tests). A file chooser
    // gets the default name, the extension (".pdf") and the initial folder and
    // returns the chosen path or an empty text; a folder chooser gets its
    // title and start folder.
    using FileChooser = std::function<std::string(const std::string& defaultName, const std::string& extension,
                                                  const std::string& initialFolder)>;
    using FolderChooser = std::function<std::string(const std::string& title, const std::string& start)>;
    using DocumentLauncher = std::function<bool(const std::string& path)>;
    void SetFileChooser(FileChooser c) { fileChooser_ = std::move(c); }
    void SetFolderChooser(FolderChooser c) { folderChooser_ = std::move(c); }
    void SetDocumentLauncher(DocumentLauncher l) { launcher_ = std::move(l); }

    wxButton* Button(int id) const;
    wxChoice* PaperList() const { return paperList_; }
    // Where the results on screen were saved by "Save ALL" or the CSV save
    // (empty when they were not).
    std::string SavedToText() const;
    // A new run or a disconnection: the line goes with the results.
    void OnResultsDiscarded() override;
    CDisMenuEdit* WidthField() const { return width_; }
    CDisMenuEdit* HeightField() const { return height_; }

    // Draws the page's background, banner, step bars and labels.
    void Render(wxDC& dc);

private:
    void OnPaint(wxPaintEvent& event);
    void OnShow(wxShowEvent& event);
    void TakePaperSize();
    // The result files, each with the tag its save message ends in.
    enum class Result { Csv, Pdf, Dorm };
    // Writes one result file; a failure shows the save message with the file
    // and the cause. True when written.
    bool WriteResult(Result what, const std::string& path);
    void ShowSaved(const std::string& where, const std::string& detail);
    std::string ChooseFile(const std::string& defaultName, const std::string& extension, const std::string& filter);
    std::string ChooseFolder(const std::string& start);
    wxPoint Du(int x, int y) const;
    wxSize DuSize(int w, int h) const;

    PdfWriter& pdf_;
    wxButton* saveAndView_ = nullptr;
    wxButton* savePdf_ = nullptr;
    wxButton* saveCsv_ = nullptr;
    wxButton* saveAll_ = nullptr;
    CDisMenuEdit* width_ = nullptr;
    CDisMenuEdit* height_ = nullptr;
    wxChoice* paperList_ = nullptr;
    wxStaticText* savedTo_ = nullptr;
    std::string widthText_, heightText_;
    std::array<CGroupBoxEx*, 4> groups_{};
    FileChooser fileChooser_;
    FolderChooser folderChooser_;
    DocumentLauncher launcher_;
};
