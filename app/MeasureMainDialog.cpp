/*
 * Builds the monitor panel's fixed layout of read-only value fields, the elapsed-time gauge and
 * the test state log, and places the trend page to the right of the values column. Commands arrive
 * through OnViewCommand: ID_MEASURE_STARTED resets the display, starts monitor_ and the PollMs
 * timer, and each tick runs MeasureSync, which copies monitor_'s view_ into the widgets and feeds
 * the trend page. When a poll reports idle, EndOfRun stops the timer, sends the end commands,
 * widens the time base and shows the stop notice. busy_, ending_ and startPending_ are shared by
 * these steps, so a start that arrives during the wind-up waits until EndOfRun has finished.
 */
#include "app/MeasureMainDialog.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/statbox.h>

#include "app/AccessibleName.h"
#include "app/AppCommands.h"
#include "app/CDisMenuEdit.h"
#include "core/AppLog.h"
#include "core/QMConnect.h"
#include "core/SettingData.h"
#include "core/TrendSetup.h"
#include "platform/Notifier.h"
#include "app/MeasureTrendDialog.h"

namespace {

// Every line is tagged with this class's name; method names the step that wrote it.
void Log(const char* method, const std::string& description, unsigned level) {
    LogWrite("", "MeasureMainDialog", method, description, "", level);
}

// Widgets show "\n"; the driver's log keeps CR LF.
wxString LogText(const std::string& text) {
    // Every carriage return is dropped, so "a\r\nb" becomes "a\nb" and a lone '\r' disappears too;
    // the rest is read as UTF-8.
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (c != '\r') s += c;
    return wxString::FromUTF8(s);
}

}  // namespace

// The initial width fits the values column and a full trend frame beside it: 434 + 450 + 8 = 892
// pixels.
MeasureMainDialog::MeasureMainDialog(wxWindow* parent, QMConnect& meter, SettingData& settings, TrendSetup& setup,
                                     MeasureTrendModel& trendModel, CommandDispatcher& commands)
    : wxPanel(parent, 338, wxDefaultPosition, wxSize(TrendLeft + MeasureTrendDialog::FrameWidth + 8, kMinHeight),
              wxBORDER_NONE),
      meter_(meter),
      settings_(settings),
      setup_(setup),
      commands_(commands),
      monitor_(meter, settings),
      timer_(this) {
    SetBackgroundColour(*wxWHITE);
    // The minimum width keeps kMinGraphWidth for the graphs: 434 + 150 + 6 = 590 pixels.
    SetMinSize(wxSize(TrendLeft + kMinGraphWidth + 6, kMinHeight));
    Build();
    MeasureTrendDialog::Context c;
    c.meter = &meter_;
    c.settings = &settings_;
    c.setup = &setup_;
    // The trend page starts hidden until ID_TREND_SHOW; OnSize is bound only after it exists.
    trend_ = new MeasureTrendDialog(this, trendModel, c);
    trend_->Move(TrendLeft, 4);
    trend_->Hide();
    Bind(wxEVT_SIZE, &MeasureMainDialog::OnSize, this);
    // Reset fills view_ before ApplyView copies it into the widgets; the timer is bound here but
    // started only when a run begins.
    monitor_.Reset(view_);
    ApplyView();
    Bind(wxEVT_TIMER, &MeasureMainDialog::OnTimer, this);
}

// Stops the poll so no further ticks call MeasureSync while the panel is destroyed.
MeasureMainDialog::~MeasureMainDialog() { timer_.Stop(); }

wxStaticBox* MeasureMainDialog::Box(const wxString& caption, int x, int y, int w, int h, int id) {
    auto* b = new wxStaticBox(this, id, caption, wxPoint(x, y), wxSize(w, h));
    b->SetBackgroundColour(*wxWHITE);
    // Only boxes given an id are kept in statics_, where ApplyEditionLayout shows or hides them.
    if (id != wxID_ANY) statics_[id] = b;
    return b;
}

void MeasureMainDialog::AddField(int id, const wxString& label, int x, int y, int width, wxStaticText** labelOut) {
    // The label gets the row width minus the value field and a 2-pixel gap; a row of 188 leaves
    // 188 - 84 - 2 = 102 pixels.
    const int room = width - kFieldWidth - 2;
    auto* l = new wxStaticText(this, wxID_ANY, label, wxPoint(x, y + 5), wxSize(room, -1), wxST_NO_AUTORESIZE);
    // A caption too long for its room gets a smaller font rather than a cut.
    wxFont font = l->GetFont();
    // Shrinks one point at a time and stops at 6 points even if the caption still overflows.
    while (l->GetTextExtent(label).x > room && font.GetPointSize() > 6) {
        font.SetPointSize(font.GetPointSize() - 1);
        l->SetFont(font);
    }
    // The value field sits flush with the row's right edge; fields_ keeps it by id for Field and
    // ApplyView.
    auto* e = new CDisMenuEdit(this, id, "", wxPoint(x + width - kFieldWidth, y), wxSize(kFieldWidth, -1),
                               wxTE_READONLY | wxTE_RIGHT);
    e->SetBackgroundColour(*wxWHITE);
    fields_[id] = e;
    // A caller keeps the label this way when its visibility must change later, as Build does for
    // 1166 and 1167.
    if (labelOut) *labelOut = l;
}

// The values in one column at the left, at the dialog's 8-point font, so
// that the graphs beside them fit the start size of the window.
void MeasureMainDialog::Build() {
    SetFont(wxFont(wxFontInfo(8)));
    wxFont bold = GetFont();
    bold.MakeBold();
    // With ColumnWidth 430: W = 418, half = (418 - 18) / 2 = 200, c1 = 12, c2 = 218, rowIn = 188,
    // so each group holds two 200-pixel boxes side by side.
    const int L = 6, W = ColumnWidth - 2 * L, P = kRowPitch, C = 18;
    const int half = (W - 18) / 2, c1 = L + 6, c2 = c1 + half + 6, rowIn = half - 12;

    Box("Information", L, 2, W, 52);
    new wxStaticText(this, wxID_ANY, "Elapsed Time", wxPoint(L + 8, 26));
    progress_ = new wxGauge(this, 2059, 1, wxPoint(L + 88, 26), wxSize(W - 88 - 150, 16));
    auto* elapsed = new CDisMenuEdit(this, 1081, "", wxPoint(L + W - 144, 20), wxSize(138, -1),
                                     wxTE_READONLY | wxTE_CENTER);
    elapsed->SetBackgroundColour(*wxWHITE);
    fields_[1081] = elapsed;

    int y = 58;
    // Tall enough for the state row, the crest factor and Uthd boxes and the voltage box: 3 * 18 +
    // 4 * 28 + 20 = 186.
    Box("General Condition", L, y, W, 3 * C + 4 * P + 20);
    AddField(1046, "State", c1, y + C, rowIn + 6);
    y += C + P;
    Box("Crest Factor", c1, y, half, C + 2 * P + 6);
    AddField(3047, "Value", c1 + 6, y + C, rowIn);
    AddField(1078, "Range", c1 + 6, y + C + P, rowIn);
    Box("Total harmonic content(Uthd)", c2, y, half, C + 2 * P + 6);
    AddField(1077, "Value", c2 + 6, y + C, rowIn);
    AddField(1079, "Upper Limit", c2 + 6, y + C + P, rowIn);
    // Skips the two-row boxes plus a 10-pixel gap: 18 + 56 + 10 = 84.
    y += C + 2 * P + 10;
    Box("Voltage and Frequency Value", c1, y, W - 12, C + P + 6);
    AddField(1082, "Voltage", c1 + 6, y + C, rowIn);
    AddField(1083, "Frequency", c2 + 6, y + C, rowIn);
    y += C + P + 14;

    Box("Measure Data", L, y, W, 3 * C + 5 * P + 16);
    wxStaticText* l1166 = nullptr;
    AddField(1044, "State", c1, y + C, rowIn + 6, &l1166);
    statics_[1166] = l1166;
    y += C + P;
    Box("Stable", c1, y, half, C + 4 * P + 6, 1163);
    AddField(3049, "Power", c1 + 6, y + C, rowIn);
    AddField(3050, "Max Power", c1 + 6, y + C + P, rowIn);
    AddField(3048, "Power Variation", c1 + 6, y + C + 2 * P, rowIn);
    wxStaticText* l1167 = nullptr;
    AddField(1080, "Upper Limit", c1 + 6, y + C + 3 * P, rowIn, &l1167);
    statics_[1167] = l1167;
    Box("Unstable", c2, y, half, C + 2 * P + 6, 1164);
    AddField(3052, "Average Power", c2 + 6, y + C, rowIn);
    AddField(3051, "Accumulated Energy", c2 + 6, y + C + P, rowIn);
    // Detail Data sits under the Unstable box in the right column, which is shorter than Stable.
    const int detailTop = y + C + 2 * P + 10;
    Box("Detail Data", c2, detailTop, half, C + 2 * P + 6, 1165);
    AddField(1093, "Apparent Power", c2 + 6, detailTop + C, rowIn);
    AddField(1094, "Real Power Factor", c2 + 6, detailTop + C + P, rowIn);
    y = detailTop + C + 2 * P + 10;

    // With the rows above, logTop_ ends at 466; OnSize grows the log from there to the bottom.
    logTop_ = y + 4;
    logBox_ = Box("Test State Log", L, logTop_, W, kMinLogHeight);
    log_ = new CDisMenuEdit(this, 1045, "", wxPoint(L + 8, logTop_ + C), wxSize(W - 16, kMinLogHeight - C - 8),
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    log_->SetFont(wxFont(wxFontInfo(8).Family(wxFONTFAMILY_TELETYPE)));
    // Every value except the elapsed time is shown bold.
    for (auto& [id, f] : fields_)
        if (id != 1081) f->SetFont(bold);
    NameControls();
}

// Text fields by their captions (two "Value" fields and two "State" fields
// take their group's name too), for screen readers and tests.
void MeasureMainDialog::NameControls() {
    const std::map<int, const char*> names = {
        {1081, "Elapsed Time"},         {1046, "General Condition State"},
        {3047, "Crest Factor Value"},   {1078, "Crest Factor Range"},
        {1077, "Uthd Value"},           {1079, "Uthd Upper Limit"},
        {1082, "Voltage"},              {1083, "Frequency"},
        {1044, "Measure Data State"},   {3049, "Power"},
        {3050, "Max Power"},            {3048, "Power Variation"},
        {1080, "Power Variation Upper Limit"}, {3052, "Average Power"},
        {3051, "Accumulated Energy"},   {1093, "Apparent Power"},
        {1094, "Real Power Factor"},
    };
    // Every id listed is one Build created, so fields_[id] finds an existing field.
    for (const auto& [id, name] : names) SetAccessibleName(fields_[id], name);
    SetAccessibleName(log_, "Test State Log");
    SetAccessibleName(progress_, "Elapsed Time Progress");
}

// The log takes the height left under the values, the graphs the room
// beside them.
void MeasureMainDialog::OnSize(wxSizeEvent& event) {
    // Skip lets the default size handling run as well.
    event.Skip();
    const wxSize c = GetClientSize();
    // A client height of 700 gives 700 - 466 - 4 = 230 pixels; a smaller panel keeps the 84-pixel
    // minimum.
    const int logHeight = std::max(c.y - logTop_ - 4, kMinLogHeight);
    logBox_->SetSize(logBox_->GetPosition().x, logTop_, logBox_->GetSize().x, logHeight);
    // The edit starts 18 pixels under the box top and is 26 shorter, leaving an 8-pixel bottom
    // margin, as Build laid it out.
    log_->SetSize(log_->GetPosition().x, logTop_ + 18, log_->GetSize().x, logHeight - 26);
    // The trend page never gets narrower than kMinGraphWidth or lower than 1 pixel, even when the
    // panel is smaller.
    if (trend_) trend_->SetSize(TrendLeft, 4, std::max(c.x - TrendLeft - 6, kMinGraphWidth), std::max(c.y - 8, 1));
}

// nullptr for an id Build did not create.
wxTextCtrl* MeasureMainDialog::Field(int id) const {
    auto it = fields_.find(id);
    return it == fields_.end() ? nullptr : it->second;
}

void MeasureMainDialog::ApplyEditionLayout() {
    // Only edition index 0 shows the Stable, Unstable and Detail Data boxes, the two kept labels
    // and the Measure Data State and Upper Limit fields; any other index hides them.
    const bool first = settings_.GetEditionIndex() == 0;
    for (int id : {1163, 1164, 1165, 1166, 1167})
        if (statics_.count(id)) statics_[id]->Show(first);
    for (int id : {1044, 1080})
        if (wxTextCtrl* f = Field(id)) f->Show(first);
}

void MeasureMainDialog::ApplyView() {
    // kMonitorFieldIds maps each view_.text slot to its field id; ChangeValue runs only when the
    // text differs and sends no text event.
    for (int i = 0; i < MonitorField::Count; ++i) {
        wxTextCtrl* f = Field(kMonitorFieldIds[i]);
        const wxString text = wxString::FromUTF8(view_.text[i]);
        if (f && f->GetValue() != text) f->ChangeValue(text);
    }
    // The gauge asserts on a value beyond its range.
    const int range = std::max(view_.progressRange, 1);
    // A zero or negative range becomes 1, and the value is clamped into it, so progress 5 with
    // range 0 shows 1 of 1.
    if (progress_->GetRange() != range) progress_->SetRange(range);
    progress_->SetValue(std::clamp(view_.progress, 0, range));
}

void MeasureMainDialog::ShowLog() {
    // The whole text is replaced, then the view scrolls to the last line.
    log_->ChangeValue(LogText(view_.log));
    log_->SetInsertionPointEnd();
    log_->ShowPosition(log_->GetLastPosition());
}

void MeasureMainDialog::ResetDisplay() {
    // The monitor resets view_ first; the layout and fields then follow it.
    monitor_.Reset(view_);
    ApplyEditionLayout();
    ApplyView();
    Refresh();
}

void MeasureMainDialog::OnViewCommand(int id) {
    switch (id) {
        case ID_STEP_MEASUREMENT:
            ApplyEditionLayout();
            // Lines written while the page was hidden (a save's) show now.
            view_.log = meter_.GetMessageLog();
            ShowLog();
            break;
        case ID_MEASURE_STARTED:
            ApplyEditionLayout();
            // One monitor at a time: a start while the last run is still being
            // wound up begins polling once that is done.
            if (ending_) {
                startPending_ = true;
            } else if (!busy_) {
                busy_ = true;
                // The page of the last run stays until a run has really begun.
                ResetDisplay();
                view_.log = meter_.GetMessageLog();
                ShowLog();
                // Begin prepares the monitor from the fresh view before the first tick, PollMs
                // later.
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
        // The driver's text goes to the clipboard as it is, CR LF kept; nothing happens when it is
        // empty or the clipboard cannot be opened.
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
        // A reset empties the log as well as the values and graphs.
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
    // Every command, whatever this panel did with it, is also passed to the trend page afterwards.
    if (trend_) trend_->OnViewCommand(id);
}

// All three copies are cleared so that a later ShowLog cannot bring the old lines back.
void MeasureMainDialog::ClearLog() {
    meter_.ClearMessageLog();
    view_.log.clear();
    log_->ChangeValue("");
}

void MeasureMainDialog::OnTimer(wxTimerEvent&) { MeasureSync(); }

void MeasureMainDialog::MeasureSync() {
    // Only a run's own polls, never after its end was handled.
    if (!busy_ || ending_) return;
    // One Tick updates view_ and reports what changed, whether a sample came, and whether the
    // driver is idle.
    const MeasureMonitor::Poll poll = monitor_.Tick(view_);
    ApplyView();
    if (poll.logChanged) ShowLog();
    // Trend values are pushed only for a new sample with the trend on, one per trend function,
    // followed by a forced repaint.
    if (poll.hadSample && poll.trendOn) {
        for (int f = 0; f < TrendFunctionCount; ++f) trend_->SetLatestValue(poll.trend[f], f);
        trend_->UpdateAll(true);
    }
    // An idle driver ends the run from this same tick.
    if (poll.idle) EndOfRun();
}

void MeasureMainDialog::EndOfRun() {
    // The timer stops and ending_ is set first, so no tick polls and no ID_MEASURE_ENDED clears
    // busy_ while the end steps run.
    timer_.Stop();
    ending_ = true;
    CommandDispatcher& c = commands_;
    c.SendToMainWindow(ID_MEASURE_ENDED);
    c.SendToMainWindow(ID_PARAMFILE_ENABLE);
    c.SendToMainWindow(ID_MEASURE_LOG_SHOW);
    // The time base is widened from its current value and the run's elapsed time only when the
    // trend applies.
    if (monitor_.TrendApplies()) {
        setup_.SetTdivTime(settings_, MeasureMonitor::WidenedTdiv(setup_.tdivTime, meter_.reportData.State().ElapsedTime()));
    }
    ShowStopReason();
    Log("MeasureSync", "End", LogDebug);
    // The flags clear only after every end step; a start held back meanwhile then goes through
    // OnViewCommand as a fresh start.
    ending_ = false;
    busy_ = false;
    if (startPending_) {
        startPending_ = false;
        OnViewCommand(ID_MEASURE_STARTED);
    }
}

void MeasureMainDialog::ShowStopReason() {
    // An empty text means the run needs no stop notice.
    const std::string text =
        MeasureMonitor::StopReasonText(meter_.reportData.resultBits.load(), meter_.elapsedSeconds.load());
    if (!text.empty()) platform::Notify(text, "Measure Stop", platform::NotifyIcon::Error);
}
