#pragma once
// The step strip: four step pictures with arrows, the user-manual icon with
// the program version, and the "Save/Load Parameters" group.
#include <array>
#include <functional>
#include <string>

#include <wx/bitmap.h>
#include <wx/panel.h>

class PageContext;
class QMConnect;
class SettingData;
class StepMenuFrame;
class StepPicture;
class CGroupBoxEx;
class wxButton;
class wxCheckBox;

class StepMenuDialog : public wxPanel {
public:
    // Control ids as the strip's resource numbers them.
    enum : int {
        IDC_STEP1 = 1000, IDC_ARROW1 = 1001, IDC_ARROW2 = 1002, IDC_STEP2 = 1003, IDC_ARROW3 = 1004,
        IDC_STEP3 = 1005, IDC_STEP4 = 1006, IDC_MANUAL = 1007, IDC_GROUP = 1100, IDC_CHECK_BOTH = 1099,
        IDC_CHECK_CONNECTION = 1121, IDC_CHECK_PREPARATION = 1098, IDC_SAVE = 1117, IDC_LOAD = 1118,
    };
    static constexpr int kWidth = 160;

    StepMenuDialog(StepMenuFrame* pane, PageContext& context, SettingData& settings, QMConnect& meter);

    void OnStepConnection();
    void OnStepPreparation();
    void OnStepMeasurement();
    void OnStepOutput();
    void ShowStep(int id);
    void ShowLaterSteps();
    void HideLaterSteps();
    void SetStepsEnabled(int flag);
    void OnOpenManual();
    void OnBnClickedCheckBoth();
    void OnBnClickedCheckConnection();
    void OnBnClickedCheckPreparation();
    void UpdateSaveLoadButtons();
    void SetSaveLoadEnabled(int flag);
    void OnMeasureStateCommand(int id);
    void OnBnClickedSave();
    void OnBnClickedLoad();

    // The file dialogs, replaceable (tests): returns the chosen path, or an
    // empty text when the operator cancelled.
    using FileChooser = std::function<std::string(bool save, const std::string& initialFolder)>;
    void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    // Opens a document with the desktop's viewer; replaceable (tests).
    using DocumentLauncher = std::function<bool(const std::string& path)>;
    void SetDocumentLauncher(DocumentLauncher launcher) { launcher_ = std::move(launcher); }
    // "UM-OSTREL-JA.pdf" for a Japanese system language, else "UM-OSTREL-EN.pdf".
    static std::string ManualFileName(bool japanese);
    std::string ManualPath() const;

    // Controls, for the pages and tests.
    wxCheckBox* CheckBoth() const { return checkBoth_; }
    wxCheckBox* CheckConnection() const { return checkConnection_; }
    wxCheckBox* CheckPreparation() const { return checkPreparation_; }
    wxButton* SaveButton() const { return save_; }
    wxButton* LoadButton() const { return load_; }
    // Picture by control id (steps, arrows, manual icon).
    wxWindow* Picture(int id) const;
    // Whether the step's picture shows its selected bitmap.
    bool IsStepSelected(int step) const;
    // The remembered "Both" state used while a measurement runs.
    static int RememberedBoth();

    // Draws the page (background, group frame, texts) into a context.
    void Render(wxDC& dc);

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    // Selects step 0..3: its picture, its page and its view face.
    void SelectStep(int step);
    void UpdateStepBitmaps(int selected);
    std::string ChooseFile(bool save, const std::string& initialFolder);
    bool IsMeterConnected() const;

    StepMenuFrame* pane_;
    PageContext& context_;
    SettingData& settings_;
    QMConnect& meter_;
    std::array<StepPicture*, 4> steps_{};
    std::array<StepPicture*, 3> arrows_{};
    StepPicture* manual_ = nullptr;
    CGroupBoxEx* group_ = nullptr;
    wxCheckBox* checkBoth_ = nullptr;
    wxCheckBox* checkConnection_ = nullptr;
    wxCheckBox* checkPreparation_ = nullptr;
    wxButton* save_ = nullptr;
    wxButton* load_ = nullptr;
    std::array<wxBitmap, 4> plain_, selected_;
    FileChooser chooser_;
    DocumentLauncher launcher_;
    // Folder of the last settings file saved or loaded: Load opens there.
    std::string settingsFolder_;
};
