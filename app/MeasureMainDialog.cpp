#include "app/MeasureMainDialog.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/statbox.h>

#include "app/AppCommands.h"
#include "app/CDisMenuEdit.h"
#include "core/AppLog.h"
#include "core/QMConnect.h"
#include "core/SettingData.h"
#include "core/TrendSetup.h"
#include "platform/Notifier.h"
#include "app/MeasureTrendDialog.h"

namespace {

void Log(const char* method, const std::string& description, unsigned level) {
    LogWrite("", "MeasureMainDialog", method, description, "", level);
}

// Widgets show "\n"; the driver's log keeps CR LF.
wxString LogText(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (c != '\r') s += c;
    return wxString::FromUTF8(s);
}

}  // namespace

MeasureMainDialog::MeasureMainDialog(wxWindow* parent, QMConnect& meter, SettingData& settings, TrendSetup& setup,
                                     MeasureTrendModel& trendModel, CommandDispatcher& commands)
    : wxPanel(parent, 338, wxDefaultPosition, wxSize(TrendLeft + MeasureTrendDialog::FrameWidth + 8, 640),
              wxBORDER_NONE),
      meter_(meter),
      settings_(settings),
      setup_(setup),
      commands_(commands),
      monitor_(meter, settings),
      timer_(this) {
    SetBackgroundColour(*wxWHITE);
    SetMinSize(wxSize(TrendLeft + MeasureTrendDialog::FrameWidth + 8, 648));
    Build();
    MeasureTrendDialog::Context c;
    c.meter = &meter_;
    c.settings = &settings_;
    c.setup = &setup_;
    trend_ = new MeasureTrendDialog(this, trendModel, c);
    trend_->Move(TrendLeft, 8);
    trend_->Hide();
    monitor_.Reset(view_);
    ApplyView();
    Bind(wxEVT_TIMER, &MeasureMainDialog::OnTimer, this);
}

MeasureMainDialog::~MeasureMainDialog() { timer_.Stop(); }

wxStaticBox* MeasureMainDialog::Box(const wxString& caption, int x, int y, int w, int h, int id) {
    auto* b = new wxStaticBox(this, id, caption, wxPoint(x, y), wxSize(w, h));
    b->SetBackgroundColour(*wxWHITE);
    if (id != wxID_ANY) statics_[id] = b;
    return b;
}

void MeasureMainDialog::AddField(int id, const wxString& label, int x, int y, int labelWidth, int fieldWidth,
                                 wxStaticText** labelOut) {
    auto* l = new wxStaticText(this, wxID_ANY, label, wxPoint(x, y + 4), wxSize(labelWidth, -1));
    auto* e = new CDisMenuEdit(this, id, "", wxPoint(x + labelWidth, y), wxSize(fieldWidth, -1),
                               wxTE_READONLY | wxTE_RIGHT);
    e->SetBackgroundColour(*wxWHITE);
    fields_[id] = e;
    if (labelOut) *labelOut = l;
}

void MeasureMainDialog::Build() {
    wxFont bold = GetFont();
    bold.MakeBold();
    const int W = 450, L = 8;

    Box("Information", L, 4, W, 58);
    new wxStaticText(this, wxID_ANY, "Elapsed Time", wxPoint(L + 12, 30));
    progress_ = new wxGauge(this, 2059, 1, wxPoint(L + 100, 28), wxSize(162, 18));
    auto* elapsed = new CDisMenuEdit(this, 1081, "", wxPoint(L + 270, 25), wxSize(172, -1), wxTE_READONLY | wxTE_CENTER);
    elapsed->SetBackgroundColour(*wxWHITE);
    fields_[1081] = elapsed;

    // Two columns of label and value per box.
    const int c1 = L + 14, c2 = L + 232, lw = 110, fw = 98;
    Box("General Condition", L, 66, W, 176);
    AddField(1046, "State", c1, 86, lw, fw);
    Box("Crest Factor", L + 8, 114, 214, 62);
    AddField(3047, "Value", c1, 134, lw - 4, fw);
    Box("Total harmonic content(Uthd)", L + 228, 114, 214, 62);
    AddField(1077, "Value", c2, 134, lw - 4, fw);
    AddField(1078, "Range", c1, 180, lw - 4, fw);
    AddField(1079, "Upper Limit", c2, 180, lw - 4, fw);
    AddField(1082, "Voltage", c1, 210, lw - 4, fw);
    AddField(1083, "Frequency", c2, 210, lw - 4, fw);

    Box("Measure Data", L, 248, W, 238);
    wxStaticText* l1166 = nullptr;
    AddField(1044, "State", c1, 268, lw, fw, &l1166);
    statics_[1166] = l1166;
    Box("Stable", L + 8, 296, 214, 118, 1163);
    AddField(3049, "Power", c1, 316, lw - 4, fw);
    AddField(3050, "Max Power", c1, 346, lw - 4, fw);
    AddField(3048, "Power Variation", c1, 376, lw - 4, fw);
    Box("Unstable", L + 228, 296, 214, 88, 1164);
    AddField(3052, "Average Power", c2, 316, lw - 4, fw);
    AddField(3051, "Accum. Energy", c2, 346, lw - 4, fw);
    wxStaticText* l1167 = nullptr;
    AddField(1080, "Upper Limit", c2, 388, lw - 4, fw, &l1167);
    statics_[1167] = l1167;
    Box("Detail Data", L + 8, 420, W - 16, 60, 1165);
    AddField(1093, "Apparent Power", c1, 442, lw - 4, fw);
    AddField(1094, "Power Factor", c2, 442, lw - 4, fw);

    Box("Test State Log", L, 490, W, 150);
    log_ = new CDisMenuEdit(this, 1045, "", wxPoint(L + 10, 510), wxSize(W - 20, 122),
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    log_->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
    for (auto& [id, f] : fields_)
        if (id != 1081) f->SetFont(bold);
}

wxTextCtrl* MeasureMainDialog::Field(int id) const {
    auto it = fields_.find(id);
    return it == fields_.end() ? nullptr : it->second;
}

void MeasureMainDialog::ApplyEditionLayout() {
    const bool first = settings_.GetEditionIndex() == 0;
    for (int id : {1163, 1164, 1165, 1166, 1167})
        if (statics_.count(id)) statics_[id]->Show(first);
    for (int id : {1044, 1080})
        if (wxTextCtrl* f = Field(id)) f->Show(first);
}

void MeasureMainDialog::ApplyView() {
    for (int i = 0; i < MonitorField::Count; ++i) {
        wxTextCtrl* f = Field(kMonitorFieldIds[i]);
        const wxString text = wxString::FromUTF8(view_.text[i]);
        if (f && f->GetValue() != text) f->ChangeValue(text);
    }
    // The gauge asserts on a value beyond its range.
    const int range = std::max(view_.progressRange, 1);
    if (progress_->GetRange() != range) progress_->SetRange(range);
    progress_->SetValue(std::clamp(view_.progress, 0, range));
}

void MeasureMainDialog::ShowLog() {
    log_->ChangeValue(LogText(view_.log));
    log_->SetInsertionPointEnd();
    log_->ShowPosition(log_->GetLastPosition());
}

void MeasureMainDialog::ResetDisplay() {
    monitor_.Reset(view_);
    ApplyEditionLayout();
    ApplyView();
    Refresh();
}

void MeasureMainDialog::OnViewCommand(int id) {
    switch (id) {
        case ID_STEP_MEASUREMENT:
            ApplyEditionLayout();
            break;
        case ID_MEASURE_STARTED:
            ApplyEditionLayout();
            // One monitor at a time: a start while the last run is still being
            // wound up begins polling once that is done.
            if (ending_) {
                startPending_ = true;
            } else if (!busy_) {
                busy_ = true;
                monitor_.Begin(view_);
                timer_.Start(PollMs);
            }
            break;
        case ID_MEASURE_ENDED:
            // The timer clears the busy flag itself once the end steps are done.
            if (!ending_) busy_ = false;
            break;
        case ID_MEASURE_LOG_SHOW:
            view_.log = meter_.GetMessageLog();
            ShowLog();
            break;
        case ID_MEASURE_LOG_COPY: {
            const std::string text = meter_.GetMessageLog();
            if (!text.empty() && wxTheClipboard->Open()) {
                wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
                wxTheClipboard->Close();
            }
            break;
        }
        case ID_MEASURE_LOG_CLEAR:
            ClearLog();
            Refresh();
            break;
        case ID_MEASURE_RESET:
            ClearLog();
            ResetDisplay();
            break;
        case ID_TREND_SHOW:
            trend_->Show();
            break;
        case ID_TREND_HIDE:
            trend_->Hide();
            break;
        default:
            break;
    }
    if (trend_) trend_->OnViewCommand(id);
}

void MeasureMainDialog::ClearLog() {
    meter_.ClearMessageLog();
    view_.log.clear();
    log_->ChangeValue("");
}

void MeasureMainDialog::OnTimer(wxTimerEvent&) { MeasureSync(); }

void MeasureMainDialog::MeasureSync() {
    // Only a run's own polls, never after its end was handled.
    if (!busy_ || ending_) return;
    const MeasureMonitor::Poll poll = monitor_.Tick(view_);
    ApplyView();
    if (poll.logChanged) ShowLog();
    if (poll.hadSample && poll.trendOn) {
        for (int f = 0; f < TrendFunctionCount; ++f) trend_->SetLatestValue(poll.trend[f], f);
        trend_->UpdateAll(true);
    }
    if (poll.idle) EndOfRun();
}

void MeasureMainDialog::EndOfRun() {
    timer_.Stop();
    ending_ = true;
    CommandDispatcher& c = commands_;
    c.SendToMainWindow(ID_MEASURE_ENDED);
    c.SendToMainWindow(ID_PARAMFILE_ENABLE);
    c.SendToMainWindow(ID_MEASURE_LOG_SHOW);
    if (monitor_.TrendApplies()) {
        setup_.SetTdivTime(settings_, MeasureMonitor::WidenedTdiv(setup_.tdivTime, meter_.reportData.GetElapsedTime()));
    }
    ShowStopReason();
    Log("MeasureSync", "End", LogDebug);
    ending_ = false;
    busy_ = false;
    if (startPending_) {
        startPending_ = false;
        OnViewCommand(ID_MEASURE_STARTED);
    }
}

void MeasureMainDialog::ShowStopReason() {
    const std::string text = MeasureMonitor::StopReasonText(meter_.reportData.resultBits.load());
    if (!text.empty()) platform::Notify(text, "Measure Stop", platform::NotifyIcon::Error);
}
