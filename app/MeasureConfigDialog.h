#pragma once
// The "Condition and Measurement" page: the START/STOP button, the trend view
// controls (View On, ViewSetup, the five method graphs) and the Log Control
// block with Clear and Copy. Commands go to the main window synchronously.
#include <array>
#include <functional>
#include <map>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>

#include "app/StepPage.h"
#include "core/RunSafety.h"

struct RunConditions;
struct TrendSetup;

class MeasureConfigDialog : public MeasureStepPage {
public:
    // Rectangles of the page's controls, in page pixels (the layout table).
    struct Place {
        int id;
        int x, y, w, h;
    };
    static const std::array<Place, 22>& PageLayout();
    static constexpr int LogBlockRaise = 77;
    // The Test State Log's line for a STOP within StopGuard::GuardMs of the start.
    static constexpr const char* StopIgnoredLine = "STOP ignored: the measurement started less than a second ago.\r\n";

    MeasureConfigDialog(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter,
                        TrendSetup& trendSetup);

    // The refresh after settings were loaded.
    bool TransferDataToWindow() override;
    // View On and the methods' trend items from the checks.
    bool TransferDataFromWindow() override;
    void SendTrendViewCommand() override;
    void EnableMeasureControls(bool enable) override;
    void SetStartText(const std::string& text) override;

    void LoadChecksFromSettings();
    void UpdatePageLayout();
    // The trend controls apply: edition 1..3 and no fixed period.
    bool TrendControlsApply() const;

    // Handlers, public so that tests drive them as the operator would.
    void OnBnClickedButtonMeasCtrl();
    void OnBnClickedButtonClear();
    void OnBnClickedButtonCopy();
    void OnBnClickedCheckTrend();
    void OnBnClickedCheckMethod(int method);
    void OnBnClickedButtonViewSetup();
    // Runs the trend detail dialog; a test replaces it. Returns wxID_OK/wxID_CANCEL.
    std::function<int(wxWindow* parent)> runTrendSetupDialog;
    // Keeps the tail of a double click on START from stopping the new run.
    StopGuard stopGuard;

    wxWindow* Control(int id) const;
    wxButton* StartButton() const { return start_; }
    wxCheckBox* ViewOn() const { return viewOn_; }
    wxCheckBox* MethodCheck(int method) const { return methods_[method]; }

private:
    void Build();
    void Send(int id);
    void StopPressed();
    void StartPressed(const RunConditions& conditions);
    // Enables the button and its controls again after a START that did not run.
    void StartRefused();
    void EndPress();
    void EnableMethodChecks(bool enable);
    void OnShow(wxShowEvent& event);
    TrendSetup& Setup() { return trendSetup_; }

    TrendSetup& trendSetup_;

    std::map<int, wxWindow*> controls_;
    std::map<int, wxRect> recorded_;
    wxButton* start_ = nullptr;
    wxCheckBox* viewOn_ = nullptr;
    wxButton* viewSetup_ = nullptr;
    std::array<wxCheckBox*, 5> methods_{};
};
