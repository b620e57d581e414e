/*
 * Builds the step strip panel and keeps its controls matched to the meter's connection and
 * measurement state. Clicking a step picture runs SelectStep, which swaps the pictures' bitmaps,
 * sends the step command to the pane and only then records the step in the page context. The
 * Save/Load group's three check boxes pick which part of the settings a file covers.
 * UpdateSaveLoadButtons and SetSaveLoadEnabled set the two buttons from those boxes and the
 * connection, and a file-scope value carries the Both box's state across a run. The group's frame
 * and all texts are painted by Render rather than drawn by controls.
 */
#include "app/StepMenuDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/mimetype.h>
#include <wx/utils.h>

#include "app/AccessibleName.h"
#include "app/CGroupBoxEx.h"
#include "app/FileDialogs.h"
#include "app/PageContext.h"
#include "app/StepImages.h"
#include "app/StepMenuFrame.h"
#include "core/QMConnect.h"
#include "core/SettingData.h"
#include "platform/Notifier.h"
#include "platform/UserFolders.h"

// A clickable picture on the strip; drawn greyed while disabled.
class StepPicture : public wxWindow {
public:
    // A borderless window that paints its bitmap over the strip's blue; until SetBitmap is called,
    // only the blue shows.
    StepPicture(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
        : wxWindow(parent, id, pos, size, wxBORDER_NONE) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        // The blue is cleared first and the bitmap is drawn at the top-left, so a bitmap smaller
        // than the window leaves a blue margin; while disabled, a greyed copy made by
        // ConvertToDisabled is drawn on every paint.
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxAutoBufferedPaintDC dc(this);
            dc.SetBackground(wxBrush(StepStripBlue()));
            dc.Clear();
            if (bitmap_.IsOk()) dc.DrawBitmap(IsEnabled() ? bitmap_ : bitmap_.ConvertToDisabled(128), 0, 0);
        });
        // Clicks act on release, and only while the picture is enabled and OnClick has given it a
        // handler; the arrows never get one.
        Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
            if (IsEnabled() && onClick_) onClick_();
        });
    }
    // Refreshes without erasing, since the paint handler clears the background itself.
    void SetBitmap(const wxBitmap& b) {
        bitmap_ = b;
        Refresh(false);
    }
    const wxBitmap& GetBitmap() const { return bitmap_; }
    // Only pictures given a handler show the hand cursor, which marks the step pictures and the
    // manual icon as clickable.
    void OnClick(std::function<void()> f) {
        onClick_ = std::move(f);
        SetCursor(wxCursor(wxCURSOR_HAND));
    }

private:
    wxBitmap bitmap_;
    std::function<void()> onClick_;
};

namespace {

constexpr const char* kStepNames[4] = {"Connection", "Preparing for Measurement", "Condition and Measurement",
                                       "Output"};

}  // namespace

namespace {

// The "Both" state remembered while a measurement runs.
int g_rememberedBoth = 0;

// Dialog units of the strip's 8-point dialog font, in pixels.
wxPoint DuPos(int x, int y) { return wxPoint(x * 3 / 2, y * 13 / 8); }
// Scales like DuPos: 3/2 horizontally and 13/8 vertically, truncating, so DuPos(28, 64) gives (42,
// 104) and DuSize(98, 72) gives 147 x 117, the group's rectangle.
wxSize DuSize(int w, int h) { return wxSize(w * 3 / 2, h * 13 / 8); }

// Face colour of the Save/Load group, shared by the painted frame and the check boxes' backgrounds
// so they blend.
const wxColour kGroupFace(100, 100, 200);

// The folder part of a path, with its separator ("" for a bare name).
std::string FolderOf(const std::string& path) {
    // Only '/' is searched for: "/a/b/c.dorm" gives "/a/b/", and a name with no slash gives an
    // empty folder.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// Builds every child at a fixed position, then hides the later steps and arrows; ShowLaterSteps
// and HideLaterSteps toggle them as a meter connects and disconnects.
StepMenuDialog::StepMenuDialog(StepMenuFrame* pane, PageContext& context, SettingData& settings, QMConnect& meter)
    : wxPanel(pane, wxID_ANY, wxPoint(0, 0), wxSize(kWidth, 650), wxTAB_TRAVERSAL | wxBORDER_NONE),
      pane_(pane),
      context_(context),
      settings_(settings),
      meter_(meter) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(StepStripBlue());
    // Both bitmap sets are made once, and IsStepSelected relies on the pictures holding these same
    // objects.
    for (int i = 0; i < 4; ++i) {
        plain_[static_cast<size_t>(i)] = MakeStepBitmap(i, false);
        selected_[static_cast<size_t>(i)] = MakeStepBitmap(i, true);
    }
    const int stepIds[4] = {IDC_STEP1, IDC_STEP2, IDC_STEP3, IDC_STEP4};
    const int stepY[4] = {7, 64, 121, 178};
    for (int i = 0; i < 4; ++i) {
        auto* p = new StepPicture(this, stepIds[i], DuPos(28, stepY[i]), wxSize(72, 55));
        // Each click handler captures its own step index by value.
        p->OnClick([this, i] { SelectStep(i); });
        // The picture is the step's only caption.
        SetAccessibleName(p, kStepNames[i]);
        steps_[static_cast<size_t>(i)] = p;
    }
    const int arrowIds[3] = {IDC_ARROW1, IDC_ARROW2, IDC_ARROW3};
    const int arrowY[3] = {49, 106, 163};
    // One arrow bitmap is shared by the three arrow pictures.
    const wxBitmap arrow = MakeArrowBitmap();
    for (int i = 0; i < 3; ++i) {
        auto* a = new StepPicture(this, arrowIds[i], DuPos(52, arrowY[i]), wxSize(30, 24));
        a->SetBitmap(arrow);
        arrows_[static_cast<size_t>(i)] = a;
    }
    manual_ = new StepPicture(this, IDC_MANUAL, DuPos(42, 280), DuSize(20, 20));
    manual_->SetBitmap(MakeManualBitmap());
    manual_->OnClick([this] { OnOpenManual(); });
    manual_->SetToolTip("Open the user manual");

    // The group box stays hidden; Render uses only its rectangle to place the painted frame.
    group_ = new CGroupBoxEx(this, IDC_GROUP, wxString(), DuPos(4, 314), DuSize(98, 72));
    group_->Hide();

    auto makeCheck = [this](int id, int y) {
        auto* c = new wxCheckBox(this, id, wxString(), DuPos(7, y));
        c->SetBackgroundColour(kGroupFace);
        return c;
    };
    // Rows are 13 dialog units apart, with Both on top.
    checkBoth_ = makeCheck(IDC_CHECK_BOTH, 329);
    checkConnection_ = makeCheck(IDC_CHECK_CONNECTION, 342);
    checkPreparation_ = makeCheck(IDC_CHECK_PREPARATION, 355);
    checkBoth_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnBnClickedCheckBoth(); });
    checkConnection_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnBnClickedCheckConnection(); });
    checkPreparation_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnBnClickedCheckPreparation(); });

    save_ = new wxButton(this, IDC_SAVE, "Save", wxPoint(14, 598), wxSize(60, 28));
    load_ = new wxButton(this, IDC_LOAD, "Load", wxPoint(84, 598), wxSize(60, 28));
    save_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedSave(); });
    load_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedLoad(); });

    Bind(wxEVT_PAINT, &StepMenuDialog::OnPaint, this);
    Bind(wxEVT_SIZE, &StepMenuDialog::OnSize, this);
    // Enter and Escape are no dialog keys on the strip.
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
        // Not skipping the event swallows the key; every other key is skipped on to the default
        // handling.
        if (e.GetKeyCode() != WXK_RETURN && e.GetKeyCode() != WXK_ESCAPE && e.GetKeyCode() != WXK_NUMPAD_ENTER)
            e.Skip();
    });

    // Initial state: only step 1 until a meter is connected; every check box
    // set, the two detail boxes disabled under "Both".
    UpdateStepBitmaps(context_.CurrentStep() - ID_STEP_CONNECTION);
    for (auto* a : arrows_) a->Hide();
    steps_[1]->Hide();
    steps_[2]->Hide();
    steps_[3]->Hide();
    // SetValue raises no checkbox event, so the click handlers don't run here;
    // UpdateSaveLoadButtons is called once at the end instead.
    checkBoth_->SetValue(true);
    checkPreparation_->SetValue(true);
    checkConnection_->SetValue(true);
    checkPreparation_->Disable();
    checkConnection_->Disable();
    UpdateSaveLoadButtons();
}

// Returns whichever child has that id, or null when none does.
wxWindow* StepMenuDialog::Picture(int id) const { return FindWindow(id); }

bool StepMenuDialog::IsStepSelected(int step) const {
    if (step < 0 || step > 3) return false;
    // IsSameAs compares shared bitmap data, so a picture counts as selected only while it holds
    // the very bitmap from selected_; steps outside 0..3 are never selected.
    return steps_[static_cast<size_t>(step)]->GetBitmap().IsSameAs(selected_[static_cast<size_t>(step)]);
}

// The value lives at file scope, so every strip shares it.
int StepMenuDialog::RememberedBoth() { return g_rememberedBoth; }

bool StepMenuDialog::IsMeterConnected() const { return meter_.IsConnected(); }

// ---- steps ----

void StepMenuDialog::OnStepConnection() { SelectStep(0); }
void StepMenuDialog::OnStepPreparation() { SelectStep(1); }
void StepMenuDialog::OnStepMeasurement() { SelectStep(2); }
void StepMenuDialog::OnStepOutput() { SelectStep(3); }

void StepMenuDialog::SelectStep(int step) {
    // Steps 0..3 map onto consecutive command ids starting at ID_STEP_CONNECTION.
    const int id = ID_STEP_CONNECTION + step;
    ShowStep(id);
    // Only now: the handlers of the command still saw the previous page.
    context_.SetCurrentStep(id);
    // Only the preparation step and the output step ask the context for a redraw.
    if (step == 1 || step == 3) context_.RequestRedraw();
}

// A value outside 0..3 leaves every picture plain, as the constructor does when the current step
// is none of the four.
void StepMenuDialog::UpdateStepBitmaps(int selected) {
    for (size_t i = 0; i < 4; ++i)
        steps_[i]->SetBitmap(static_cast<int>(i) == selected ? selected_[i] : plain_[i]);
}

void StepMenuDialog::ShowStep(int id) {
    // The id is turned back into a step index, so ID_STEP_CONNECTION + 2 selects the third
    // picture.
    UpdateStepBitmaps(id - ID_STEP_CONNECTION);
    context_.Commands().SendToPane(id);
}

void StepMenuDialog::ShowLaterSteps() {
    for (auto* a : arrows_) a->Show();
    for (size_t i = 1; i < 4; ++i) steps_[i]->Show();
}

void StepMenuDialog::HideLaterSteps() {
    for (auto* a : arrows_) a->Hide();
    for (size_t i = 1; i < 4; ++i) steps_[i]->Hide();
}

void StepMenuDialog::SetStepsEnabled(int flag) {
    // Any flag other than 1 hides these six, leaving the measurement step as the only step picture
    // shown.
    wxWindow* six[] = {steps_[0], arrows_[0], arrows_[1], arrows_[2], steps_[1], steps_[3]};
    for (auto* w : six) w->Show(flag == 1);
    // The measurement step stays visible, greyed while a run goes on.
    steps_[2]->Enable(flag == 1);
    steps_[2]->Refresh(false);
}

// ---- user manual ----

std::string StepMenuDialog::ManualFileName(bool japanese) {
    return japanese ? "UM-OSTREL-JA.pdf" : "UM-OSTREL-EN.pdf";
}

std::string StepMenuDialog::ManualPath() const {
    const int lang = wxLocale::GetSystemLanguage();
    // Only these two language codes pick the Japanese manual; every other language, including an
    // unknown one, gets the English file.
    const bool japanese = lang == wxLANGUAGE_JAPANESE || lang == wxLANGUAGE_JAPANESE_JAPAN;
    return platform::ExecutableFolder() + ManualFileName(japanese);
}

void StepMenuDialog::OnOpenManual() {
    const std::string path = ManualPath();
    // The existence check comes first, so a missing file gives its own message instead of a launch
    // failure.
    if (!FileExists(path)) {
        platform::Notify("The user manual was not found:\n" + path, "Ostrel", platform::NotifyIcon::Error);
        return;
    }
    // A launcher set through SetDocumentLauncher replaces the desktop launch; a false result from
    // either gives the second message.
    const bool opened = launcher_ ? launcher_(path) : wxLaunchDefaultApplication(wxString::FromUTF8(path));
    if (!opened)
        platform::Notify("The user manual could not be opened. Is a PDF viewer installed?\n" + path, "Ostrel",
                         platform::NotifyIcon::Error);
}

// ---- Save/Load group ----

void StepMenuDialog::OnBnClickedCheckBoth() {
    // Both forces the two detail boxes to its own value and locks them while it is set, so
    // checking Both checks all three and unchecking it clears all three.
    const bool both = checkBoth_->GetValue();
    checkPreparation_->SetValue(both);
    checkConnection_->SetValue(both);
    checkPreparation_->Enable(!both);
    checkConnection_->Enable(!both);
    UpdateSaveLoadButtons();
}

void StepMenuDialog::OnBnClickedCheckConnection() {
    // Connection and Preparation exclude each other: checking one clears the other, while
    // unchecking can leave both clear, which disables the buttons.
    if (checkConnection_->GetValue()) checkPreparation_->SetValue(false);
    UpdateSaveLoadButtons();
}

void StepMenuDialog::OnBnClickedCheckPreparation() {
    if (checkPreparation_->GetValue()) checkConnection_->SetValue(false);
    UpdateSaveLoadButtons();
}

void StepMenuDialog::UpdateSaveLoadButtons() {
    // With no box checked there is nothing to save or load, whatever the connection.
    if (!checkBoth_->GetValue() && !checkConnection_->GetValue() && !checkPreparation_->GetValue()) {
        save_->Disable();
        load_->Disable();
        return;
    }
    // Saving only while connected, loading only while disconnected.
    const bool connected = IsMeterConnected();
    save_->Enable(connected);
    load_->Enable(!connected);
}

void StepMenuDialog::SetSaveLoadEnabled(int flag) {
    // Flag 1 sets Save on and Load off without consulting the boxes, and enables the detail boxes
    // only if Both was clear when flag 0 last ran; any other flag records Both and then locks the
    // whole group.
    if (flag == 1) {
        save_->Enable();
        load_->Disable();
        checkConnection_->Enable(g_rememberedBoth != 1);
        checkPreparation_->Enable(g_rememberedBoth != 1);
        checkBoth_->Enable();
    } else {
        save_->Disable();
        load_->Disable();
        // Read before the boxes are disabled; until a flag 0 call has run, the value is 0, so flag
        // 1 enables the detail boxes.
        g_rememberedBoth = checkBoth_->GetValue() ? 1 : 0;
        checkConnection_->Disable();
        checkPreparation_->Disable();
        checkBoth_->Disable();
    }
}

void StepMenuDialog::OnMeasureStateCommand(int id) {
    // Other ids are ignored.
    if (id == ID_PARAMFILE_ENABLE) SetSaveLoadEnabled(1);
    else if (id == ID_PARAMFILE_DISABLE) SetSaveLoadEnabled(0);
}

std::string StepMenuDialog::ChooseFile(bool save, const std::string& initialFolder) {
    if (chooser_) return chooser_(save, initialFolder);
    // Opening requires an existing file; saving does not.
    const long style = save ? wxFD_SAVE : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    return RunFileDialog(wxGetTopLevelParent(this), save ? "Save settings" : "Load settings", initialFolder, "",
                         "Dorm Config File (*.dorm)|*.dorm", style);
}

void StepMenuDialog::OnBnClickedSave() {
    const std::string documents = settings_.GetDocumentsFolder();
    // The dialog starts in the documents folder, not in settingsFolder_; an empty path means the
    // operator cancelled.
    std::string path = ChooseFile(true, documents);
    if (path.empty()) return;
    // "x.DORM" already has the extension.
    if (!HasExtension(path, ".dorm")) path += ".dorm";
    // An exact string comparison made after the extension is added, so a name typed without the
    // extension is compared in its final form.
    if (path == documents + SettingData::SettingsFileName) {
        platform::Notify("Save Error\r\nThis filename is duplicate application setting file. Please select other filename.",
                         "Ostrel", platform::NotifyIcon::Error);
        return;
    }
    // An empty result from ConfirmSavePath cancels, just as the chooser's does.
    path = ConfirmSavePath(path, ".dorm");
    if (path.empty()) return;
    // The folder is remembered only when writing succeeded.
    if (settings_.SaveToFile(path)) settingsFolder_ = FolderOf(path);
}

void StepMenuDialog::OnBnClickedLoad() {
    // Where the operator keeps settings files, not the folder the program
    // was started from.
    const std::string path =
        ChooseFile(false, settingsFolder_.empty() ? settings_.GetDocumentsFolder() : settingsFolder_);
    if (path.empty()) return;
    // The folder is recorded as soon as a file is chosen, before loading.
    settingsFolder_ = FolderOf(path);
    // In each branch LoadFromFile and ReloadPages get the same mode: 0 for everything, 1 for the
    // connection part, 2 for preparation and measurement; the last branch also covers neither
    // detail box being checked.
    if (checkBoth_->GetValue()) {
        if (IsMeterConnected()) {
            settings_.LoadFromFile(path, 2);
            pane_->ReloadPages(2);
            platform::Notify("Load Error\r\nOstrel is connecting to QM. Please disconnect before loading.", "Ostrel",
                             platform::NotifyIcon::Error);
        } else {
            settings_.LoadFromFile(path, 0);
            pane_->ReloadPages(0);
        }
    } else if (checkConnection_->GetValue()) {
        settings_.LoadFromFile(path, 1);
        pane_->ReloadPages(1);
    } else {
        settings_.LoadFromFile(path, 2);
        pane_->ReloadPages(2);
    }
}

// ---- painting ----

void StepMenuDialog::OnSize(wxSizeEvent& event) {
    // The frame spans the client width, so any resize repaints the whole strip.
    event.Skip();
    Refresh(false);
}

// Render takes any DC, so it can draw into a memory DC as well as into the paint handler's.
void StepMenuDialog::Render(wxDC& dc) {
    const wxSize client = GetClientSize();
    dc.SetBackground(wxBrush(StepStripBlue()));
    dc.Clear();

    // The Save/Load group: a raised, lighter panel in three rounded outlines.
    const wxRect g = group_->GetRect();
    // The frame runs from x 3 to 2 pixels short of the right edge, at the hidden group's y and
    // height; a 160-pixel client gives a frame 155 wide.
    const wxRect frame(3, g.y, client.x - 2 - 3, g.height);
    dc.SetBrush(wxBrush(kGroupFace));
    dc.SetPen(wxPen(wxColour(150, 150, 250)));
    // Three rounded rectangles one pixel apart: a light outline up-left, a dark one down-right,
    // then the face drawn on top in its own colour, leaving a light and dark rim as a raised edge.
    dc.DrawRoundedRectangle(frame.x - 1, frame.y - 1, frame.width, frame.height, 10);
    dc.SetPen(wxPen(wxColour(50, 50, 150)));
    dc.DrawRoundedRectangle(frame.x, frame.y, frame.width + 1, frame.height + 1, 10);
    dc.SetPen(wxPen(kGroupFace));
    dc.DrawRoundedRectangle(frame, 10);

    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(*wxWHITE);
    // Heights are set in pixels, with width 0 left for the font to choose.
    auto font = [](int px, bool italic) {
        wxFont f(wxFontInfo().FaceName("Arial").Family(wxFONTFAMILY_SWISS));
        f.SetPixelSize(wxSize(0, px));
        if (italic) f.SetStyle(wxFONTSTYLE_ITALIC);
        return f;
    };
    dc.SetFont(font(16, false));
    const wxRect m = manual_->GetRect();
    // The version sits 50 pixels left of the manual icon and 6 pixels below its last row, since
    // GetBottom is that row.
    dc.DrawText(wxString::FromUTF8(settings_.GetVersionString()), m.GetLeft() - 50, m.GetBottom() + 1 + 5);
    dc.SetFont(font(13, false));
    const std::pair<wxCheckBox*, const char*> labels[] = {
        {checkConnection_, "Connection"}, {checkPreparation_, "Preparing of Measurement"}, {checkBoth_, "Both"}};
    for (const auto& [box, text] : labels) {
        const wxRect r = box->GetRect();
        // The labels are painted rather than given to the check boxes, 3 pixels right of each box.
        dc.DrawText(text, r.GetRight() + 1 + 2, r.GetTop());
    }
    dc.SetFont(font(15, true));
    const wxRect b = checkBoth_->GetRect();
    // The title sits 23 pixels above the Both box.
    dc.DrawText("Save/Load Parameters", b.GetLeft() - 4, b.GetTop() - 23);
}

void StepMenuDialog::OnPaint(wxPaintEvent&) {
    // Buffered drawing matches the paint background style set in the constructor, avoiding
    // flicker.
    wxAutoBufferedPaintDC dc(this);
    Render(dc);
}
