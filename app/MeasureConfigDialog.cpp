/*
 * Builds the measurement step page from a fixed table of control ids and rectangles and runs
 * START/STOP from it. Build makes every control, files it in controls_ under its id and records
 * where the Log Control block sits; it must run before anything that looks up controls_ or
 * recorded_. Each time the page is shown it copies the trend switches from the settings into the
 * check boxes, and UpdatePageLayout shows the trend block or, without it, the short frame with the
 * log block moved up. Each click writes to the settings at once and reports to the main window
 * through Send. A START press checks the run conditions, asks before discarding kept results and
 * starts the meter; a later press stops it, unless the stop guard holds it back.
 */
#include "app/MeasureConfigDialog.h"
#include "app/PageKit.h"

#include <wx/settings.h>

#include "app/AppCommands.h"
#include "app/CGroupBoxEx.h"
#include "app/CTrendSetupDlg.h"
#include "app/PageContext.h"
#include "core/AppLog.h"
#include "core/MeasureMonitor.h"
#include "core/QMConnect.h"
#include "core/RunConditions.h"
#include "core/SettingData.h"
#include "core/TrendSetup.h"
#include "platform/Notifier.h"

namespace {

const wxColour kPage(212, 225, 242);
const wxColour kHeading(160, 188, 227);
const wxColour kTitle(80, 122, 196);

// Every entry written through this helper carries the same method name, whichever caller writes
// it.
void Log(const std::string& description, unsigned level) {
    LogWrite("", "MeasureConfigDialog", "OnBnClickedButtonMeasCtrl", description, "", level);
}

// The Log Control block moves as one piece.
constexpr int kLogBlock[] = {1056, 1037, 1223, 1050, 1160};

}  // namespace

// Each entry is id, x, y, width, height. Frames 1216 and 1230 share one position, since
// UpdatePageLayout shows only one of them at a time.
const std::array<MeasureConfigDialog::Place, 22>& MeasureConfigDialog::PageLayout() {
    static const std::array<Place, 22> places = {{
        {1063, 0, 0, 262, 26},     // title
        {1055, 4, 34, 254, 20},    // heading strip 1
        {1036, 10, 36, 240, 16},   // "1. Measurement Control"
        {1216, 4, 58, 254, 166},   // frame with the trend controls
        {1230, 4, 58, 254, 62},    // frame without them
        {1158, 16, 72, 230, 38},   // START/STOP
        {1191, 8, 118, 246, 98},   // trend sub-frame
        {1228, 20, 121, 60, 16},   // "Trend"
        {1175, 24, 144, 20, 20},   // View On
        {1197, 46, 146, 70, 16},   // "View On"
        {1177, 146, 140, 96, 28},  // ViewSetup
        {1198, 24, 172, 80, 16},   // "Algorithm"
        {1192, 20, 190, 44, 22},   // LR
        {1193, 64, 190, 44, 22},   // CA
        {1194, 108, 190, 48, 22},  // SP1
        {1195, 156, 190, 48, 22},  // SP2
        {1196, 204, 190, 46, 22},  // SAE
        {1056, 4, 232, 254, 20},   // heading strip 2
        {1037, 10, 234, 240, 16},  // "2. Log Control"
        {1223, 4, 256, 254, 56},   // Log Control frame
        {1050, 16, 270, 108, 30},  // Clear
        {1160, 136, 270, 108, 30}, // Copy
    }};
    return places;
}

// The base page is given a width of 320. runTrendSetupDialog can be replaced; by default it shows
// the trend setup dialog modally on the current Setup, forwards the dialog's commands to the main
// window and returns the modal result.
MeasureConfigDialog::MeasureConfigDialog(wxWindow* parent, PageContext& context, SettingData& settings,
                                         QMConnect& meter, TrendSetup& trendSetup)
    : MeasureStepPage(parent, context, settings, meter, 320), trendSetup_(trendSetup) {
    SetBackgroundColour(kPage);
    Build();
    Bind(wxEVT_SHOW, &MeasureConfigDialog::OnShow, this);
    runTrendSetupDialog = [this](wxWindow* p) {
        CTrendSetupDlg dlg(p, Setup(), meter_.HasHarmonicsOption() != 0);
        dlg.sendCommand = [this](int id) { Send(id); };
        return dlg.ShowModal();
    };
}

void MeasureConfigDialog::Build() {
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    // A linear search of the 22 places; an id not in the table gives an empty rectangle at 0,0.
    auto rect = [](int id) {
        for (const Place& p : PageLayout())
            if (p.id == id) return wxRect(p.x, p.y, p.w, p.h);
        return wxRect();
    };
    auto label = [&](int id, const wxString& text, const wxColour& bg, const wxColour& fg, bool bold) {
        const wxRect r = rect(id);
        auto* s = new wxStaticText(this, id, text, r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
        s->SetBackgroundColour(bg);
        s->SetForegroundColour(fg);
        if (bold) s->SetFont(s->GetFont().Bold());
        // Every control is filed under its id, which Control, UpdatePageLayout and recorded_
        // depend on.
        controls_[id] = s;
    };
    auto strip = [&](int id) {
        const wxRect r = rect(id);
        auto* w = new wxWindow(this, id, r.GetPosition(), r.GetSize());
        w->SetBackgroundColour(kHeading);
        controls_[id] = w;
    };
    auto group = [&](int id, const wxString& caption) {
        const wxRect r = rect(id);
        auto* g = new CGroupBoxEx(this, id, caption, r.GetPosition(), r.GetSize());
        g->SetColorMode(4);
        g->SetBkColor(face);
        controls_[id] = g;
    };

    label(1063, " Condition and Measurement    ", kTitle, *wxWHITE, true);
    strip(1055);
    label(1036, "1. Measurement Control    ", kHeading, *wxBLACK, true);
    group(1216, "");
    group(1230, "");
    group(1191, "");
    const wxRect rs = rect(1158);
    start_ = new wxButton(this, 1158, "START", rs.GetPosition(), rs.GetSize());
    start_->SetFont(start_->GetFont().Bold().Larger());
    controls_[1158] = start_;
    label(1228, "Trend", face, *wxBLACK, true);
    viewOn_ = new wxCheckBox(this, 1175, "", rect(1175).GetPosition(), rect(1175).GetSize());
    controls_[1175] = viewOn_;
    label(1197, "View On", face, *wxBLACK, false);
    viewSetup_ = new wxButton(this, 1177, "ViewSetup", rect(1177).GetPosition(), rect(1177).GetSize());
    controls_[1177] = viewSetup_;
    label(1198, "Algorithm", face, *wxBLACK, false);
    static constexpr const char* kNames[5] = {"LR", "CA", "SP1", "SP2", "SAE"};
    for (int m = 0; m < 5; ++m) {
        const wxRect r = rect(1192 + m);
        methods_[m] = new wxCheckBox(this, 1192 + m, kNames[m], r.GetPosition(), r.GetSize());
        controls_[1192 + m] = methods_[m];
    }
    // The five method boxes are handed to PlaceRow with the span of the trend sub-frame, from two
    // pixels inside its left edge to one inside its right, and the row of the LR box.
    PlaceRow({std::begin(methods_), std::end(methods_)}, rect(1191).x + 2, rect(1191).GetRight() - 1, rect(1192).y);
    strip(1056);
    label(1037, "2. Log Control    ", kHeading, *wxBLACK, true);
    group(1223, "");
    controls_[1050] = new wxButton(this, 1050, "Clear", rect(1050).GetPosition(), rect(1050).GetSize());
    controls_[1160] = new wxButton(this, 1160, "Copy", rect(1160).GetPosition(), rect(1160).GetSize());
    // The positions as built, from which UpdatePageLayout starts each time, so the upward shift is
    // never added twice.
    for (int id : kLogBlock) recorded_[id] = controls_[id]->GetRect();
    // Frames behind their controls.
    for (int id : {1216, 1230, 1223}) controls_[id]->Lower();
    controls_[1191]->Lower();
    for (int id : {1216, 1230, 1223}) controls_[id]->Lower();

    start_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonMeasCtrl(); });
    controls_[1050]->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonClear(); });
    controls_[1160]->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonCopy(); });
    viewOn_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnBnClickedCheckTrend(); });
    viewSetup_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonViewSetup(); });
    for (int m = 0; m < 5; ++m)
        methods_[m]->Bind(wxEVT_CHECKBOX, [this, m](wxCommandEvent&) { OnBnClickedCheckMethod(m); });
}

// find rather than operator[], so an unknown id gives null and adds no empty entry.
wxWindow* MeasureConfigDialog::Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void MeasureConfigDialog::Send(int id) { context_.Commands().SendToMainWindow(id); }

// True only for edition indexes 1 to 3 with the fixed check period off: edition 2 with the period
// off shows the trend controls, edition 0 or 4 never does.
bool MeasureConfigDialog::TrendControlsApply() const {
    const int edition = settings_.GetEditionIndex();
    return edition >= 1 && edition <= 3 && !settings_.GetCheckPeriod();
}

// A box is enabled only when the page enables it and its algorithm is chosen in the settings, so
// an algorithm that will not be measured cannot be trended.
void MeasureConfigDialog::EnableMethodChecks(bool enable) {
    for (int m = 0; m < 5; ++m) methods_[m]->Enable(enable && settings_.GetCheckAlgorithm(m));
}

bool MeasureConfigDialog::TransferDataToWindow() {
    LoadChecksFromSettings();
    UpdatePageLayout();
    return true;
}

bool MeasureConfigDialog::TransferDataFromWindow() {
    settings_.SetCheckTrendONOFF(viewOn_->GetValue() ? 1 : 0);
    for (int m = 0; m < kMethodCount; ++m) settings_.SetCheckTrend(m, methods_[m]->GetValue() ? 1 : 0);
    return true;
}

void MeasureConfigDialog::LoadChecksFromSettings() {
    Setup().Load(settings_, meter_.HasHarmonicsOption() != 0);
    viewOn_->SetValue(settings_.GetCheckTrendONOFF() != 0);
    for (int m = 0; m < 5; ++m) methods_[m]->SetValue(settings_.GetCheckTrend(m) != 0);
}

// With the trend controls, frame 1216 and the trend block are shown and View Setup and the method
// boxes follow View On; without them only frame 1230 is shown. The log block starts from its
// recorded rectangles: Clear, built at y 270, sits at 270 minus LogBlockRaise when the trend block
// is hidden.
void MeasureConfigDialog::UpdatePageLayout() {
    const bool apply = TrendControlsApply();
    for (int id : {1191, 1228, 1197, 1198, 1175, 1177, 1192, 1193, 1194, 1195, 1196, 1216})
        controls_[id]->Show(apply);
    controls_[1230]->Show(!apply);
    if (apply) {
        const bool on = viewOn_->GetValue();
        viewSetup_->Enable(on);
        EnableMethodChecks(on);
    }
    for (int id : kLogBlock) {
        wxRect r = recorded_[id];
        if (!apply) r.y -= LogBlockRaise;
        controls_[id]->SetSize(r);
    }
}

// The trend is shown only when the controls apply and View On is ticked, so a ticked box left over
// from an edition without trend controls hides it.
void MeasureConfigDialog::SendTrendViewCommand() {
    Send(TrendControlsApply() && viewOn_->GetValue() ? ID_TREND_SHOW : ID_TREND_HIDE);
}

// Skip first, so the base handling still runs. Hiding does nothing; each showing reloads from the
// settings, which other pages may have changed.
void MeasureConfigDialog::OnShow(wxShowEvent& event) {
    event.Skip();
    if (!event.IsShown()) return;
    LoadChecksFromSettings();
    UpdatePageLayout();
    SendTrendViewCommand();
}

// Disabling leaves START as it is; enabling also turns START back on. View Setup follows View On.
void MeasureConfigDialog::EnableMeasureControls(bool enable) {
    viewOn_->Enable(enable);
    EnableMethodChecks(enable);
    viewSetup_->Enable(enable && viewOn_->GetValue());
    // The end of a run has been handled: START may be pressed again.
    if (enable) start_->Enable(true);
}

void MeasureConfigDialog::SetStartText(const std::string& text) { start_->SetLabel(wxString::FromUTF8(text)); }

// Any meter state other than WAIT_START makes the press a STOP.
void MeasureConfigDialog::OnBnClickedButtonMeasCtrl() {
    Log("Start", LogDebug);
    if (meter_.GetState() != QMConnect::WAIT_START) {
        StopPressed();
        return;
    }
    const RunConditions conditions = prep::FromSettings(settings_);
    // With neither an algorithm nor a fixed period there is nothing to measure: the controls are
    // re-enabled and the press is ended without starting.
    if (!conditions.AnyMethod() && !conditions.FixedPeriod()) {
        Log("Not selected algorithm", LogError);
        platform::Notify(
            "Measurement Error\r\nNo Algorithm selected. Please select algorithm in \"Preparing for Measurement\" "
            "step.",
            "Ostrel", platform::NotifyIcon::Error);
        EnableMeasureControls(true);
        EndPress();
        return;
    }
    // Asked before anything changes: "No" leaves the kept results as they are.
    if (!runsafety::ConfirmDiscard(runsafety::Discard::Start, meter_)) {
        Log("Measure start cancelled", LogDebug);
        return;
    }
    StartPressed(conditions);
}

// While the guard refuses, which Started begins, the meter keeps running; the operator sees a line
// in the message log instead.
void MeasureConfigDialog::StopPressed() {
    if (!stopGuard.StopAllowed()) {
        // A deliberate STOP of a mistaken START must not meet silence.
        Log("Measure stop ignored (just started)", LogDebug);
        meter_.AppendMessageLog(meter_.GetTimePrefix() + StopIgnoredLine);
        Send(ID_MEASURE_LOG_SHOW);
        return;
    }
    // START stays disabled until EnableMeasureControls(true) is called again, as the main frame
    // does on ID_MEASURE_ENDED.
    start_->Enable(false);
    EnableMeasureControls(false);
    Log("Measure stop", LogDebug);
    meter_.StopMeasure();
    Send(ID_PARAMFILE_ENABLE);
    SetStartText("START");
    // The button stays disabled until the monitor has handled the end of
    // the run: a START now would meet the old run's final reset.
    Refresh();
    Update();
    Log("End", LogDebug);
}

// Everything is disabled before the meter is asked to start, so no second press can arrive during
// the attempt.
void MeasureConfigDialog::StartPressed(const RunConditions& conditions) {
    start_->Enable(false);
    EnableMeasureControls(false);
    Log("Measure start", LogDebug);
    Send(ID_PARAMFILE_DISABLE);
    // The monitor clears its page when the run has begun (ID_MEASURE_STARTED),
    // not before: a start that fails leaves the kept results, graphs and log.
    const size_t keptLog = meter_.GetMessageLogLength();
    // A return of 0 is a refused start: the parameter file is enabled again, the log is shown and
    // the controls come back.
    if (meter_.StartMeasuer(conditions) == 0) {
        Log("Measure start error", LogError);
        Send(ID_PARAMFILE_ENABLE);
        Send(ID_MEASURE_LOG_SHOW);
        StartRefused();
        // The operator has just agreed to discard the results: say that
        // they are still there, as for a meter lost during a run.
        if (meter_.IsConnectionLost())
            platform::Notify(MeasureMonitor::LostAtStartText(meter_.reportData.SampleCount() > 0), "Measure Stop",
                             platform::NotifyIcon::Error);
        return;
    }
    // Only the log entries from the recorded length onward, those written by this start, are kept.
    meter_.DropMessageLogBefore(keptLog);
    meter_.reportData.SetStartTime();
    Send(ID_MEASURE_STARTED);
    SetStartText("STOP");
    // From here a STOP may be held back by the guard.
    stopGuard.Started();
    EndPress();
}

// Undoes the disabling done by StartPressed.
void MeasureConfigDialog::StartRefused() {
    start_->Enable(true);
    EnableMeasureControls(true);
    Refresh();
}

void MeasureConfigDialog::EndPress() {
    start_->Enable(true);
    Refresh();
    Update();
    Log("End", LogDebug);
}

void MeasureConfigDialog::OnBnClickedButtonClear() { Send(ID_MEASURE_LOG_CLEAR); }
void MeasureConfigDialog::OnBnClickedButtonCopy() { Send(ID_MEASURE_LOG_COPY); }

void MeasureConfigDialog::OnBnClickedCheckTrend() {
    const bool on = viewOn_->GetValue();
    settings_.SetCheckTrendONOFF(on ? 1 : 0);
    Send(on ? ID_TREND_SHOW : ID_TREND_HIDE);
    viewSetup_->Enable(on);
    EnableMethodChecks(on);
}

// The box's state goes to the settings at once, not at TransferDataFromWindow.
void MeasureConfigDialog::OnBnClickedCheckMethod(int m) {
    settings_.SetCheckTrend(m, methods_[m]->GetValue() ? 1 : 0);
    Send(ID_TREND_SETUP_CHANGED);
}

// The copy is taken before the dialog, which can send its changes live through sendCommand. Cancel
// puts the copy back and announces the change so the view drops the preview; OK saves Setup to the
// settings; any other result leaves Setup as the dialog left it, unsaved.
void MeasureConfigDialog::OnBnClickedButtonViewSetup() {
    const TrendSetup copy = Setup();
    const int result = runTrendSetupDialog(this);
    if (result == wxID_CANCEL) {
        Setup() = copy;
        Send(ID_TREND_SETUP_CHANGED);
    } else if (result == wxID_OK) {
        Setup().Save(settings_);
    }
}
