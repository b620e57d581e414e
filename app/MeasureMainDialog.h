#pragma once
// The measuring monitor in the main view: live values with their limit
// checks, elapsed time, the test state log and, beside them, the trend page.
// "MeasureSync" is a 400 ms timer on the UI thread: it polls the driver,
// updates the fields and graphs, and when the driver is idle ends the run
// (commands, time-base widening, stop notice, in that order). It is started
// again only after those steps, so two monitors never overlap.
#include <array>
#include <map>
#include <memory>

#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "core/MeasureMonitor.h"

class CommandDispatcher;
class MeasureTrendDialog;
class MeasureTrendModel;
class QMConnect;
class SettingData;
class wxStaticBox;
struct TrendSetup;

class MeasureMainDialog : public wxPanel {
public:
    static constexpr int PollMs = 400;
    // The values column; the graphs fill the rest of the width.
    static constexpr int ColumnWidth = 430;
    static constexpr int TrendLeft = ColumnWidth + 4;
    static constexpr int kMinGraphWidth = 150;
    static constexpr int kMinHeight = 580;

    MeasureMainDialog(wxWindow* parent, QMConnect& meter, SettingData& settings, TrendSetup& setup,
                      MeasureTrendModel& trendModel, CommandDispatcher& commands);
    ~MeasureMainDialog() override;

    // The view's command routing (only notify code 0 reaches it).
    void OnViewCommand(int id);
    // One poll of "MeasureSync" (the timer calls it; tests may too).
    void MeasureSync();
    void ResetDisplay();
    void ShowStopReason();

    bool IsBusy() const { return busy_; }
    bool IsPolling() const { return timer_.IsRunning(); }
    MeasureTrendDialog* GetTrendDialog() const { return trend_; }
    wxTextCtrl* Field(int id) const;
    wxGauge* Progress() const { return progress_; }
    const MonitorView& View() const { return view_; }
    // Shows the boxes that only the first edition uses.
    void ApplyEditionLayout();

private:
    void Build();
    wxStaticBox* Box(const wxString& caption, int x, int y, int w, int h, int id = wxID_ANY);
    // Label and value in a row of the given width (the value at its right).
    void AddField(int id, const wxString& label, int x, int y, int width, wxStaticText** labelOut = nullptr);
    void NameControls();
    void OnSize(wxSizeEvent& event);
    void ApplyView();
    void ShowLog();
    void ClearLog();
    void EndOfRun();
    void OnTimer(wxTimerEvent&);

    QMConnect& meter_;
    SettingData& settings_;
    TrendSetup& setup_;
    CommandDispatcher& commands_;
    MeasureMonitor monitor_;
    MonitorView view_;
    wxTimer timer_;
    bool busy_ = false;
    bool ending_ = false;
    bool startPending_ = false;
    std::map<int, wxTextCtrl*> fields_;
    wxTextCtrl* log_ = nullptr;
    wxStaticBox* logBox_ = nullptr;
    int logTop_ = 0;
    static constexpr int kFieldWidth = 84;
    static constexpr int kRowPitch = 28;
    static constexpr int kMinLogHeight = 84;
    wxGauge* progress_ = nullptr;
    std::map<int, wxWindow*> statics_;
    MeasureTrendDialog* trend_ = nullptr;
};
