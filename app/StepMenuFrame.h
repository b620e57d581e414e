#pragma once
// The step-menu pane: the step strip at its left and, to its right, exactly
// one of the four step pages. It owns the pages and is the first stage of the
// commands that the strip and the Connection page send.
#include <array>
#include <functional>
#include <string>

#include <wx/panel.h>

class StepMenuDialog;

// What the pane and the main frame ask of the pages. A page module fills in
// the entries of its page when it replaces the placeholder.
struct StepPageHooks {
    std::function<void()> connectLoadFromSettings;        // ConnectDialog::LoadFromSettings
    std::function<void(int)> connectLockControls;         // ConnectDialog::LockControls
    std::function<void()> connectDeviceSearch;           // ConnectDialog::OnBnClickedButtonDevicesearchMain
    std::function<void()> configMeterConnected;          // ID_METER_CONNECTED passed to ConfigDialog
    std::function<void()> configLoadFromSettings;         // ConfigDialog::LoadFromSettings
    std::function<void()> measureRefresh;                 // MeasureConfigDialog::Refresh
    std::function<void()> measureSendTrendViewCommand;    // MeasureConfigDialog::SendTrendViewCommand
    std::function<void(int)> measureEnableControls;       // MeasureConfigDialog::EnableMeasureControls
    std::function<void(const std::string&)> measureSetStartText;  // MeasureConfigDialog::SetStartText
};

class StepMenuFrame : public wxPanel {
public:
    static constexpr int kInitialWidth = 460;
    static constexpr int kDefaultWidth = 422;
    static constexpr int kPageLeft = 160;

    explicit StepMenuFrame(wxWindow* parent);

    // The pane's stage of the command routing.
    void OnCmdMsg(int id);
    // mode 0 all pages, 1 the Connection page, 2 preparation and measurement.
    void ReloadPages(int mode);
    void SetDefaultWidth();

    StepMenuDialog* GetStepMenuDialog() const { return strip_; }
    // step 0..3: Connection, Preparing for Measurement, Condition and
    // Measurement, Output.
    wxWindow* GetPage(int step) const;
    // Replaces a step's page (the pane owns it from then on).
    void SetPage(int step, wxWindow* page);
    StepPageHooks& Hooks() { return hooks_; }
    // The step whose page is shown (0..3).
    int GetShownStep() const { return shown_; }

private:
    void ShowPage(int step);
    void LayoutPages();
    void OnSize(wxSizeEvent& event);

    StepMenuDialog* strip_ = nullptr;
    std::array<wxWindow*, 4> pages_{};
    StepPageHooks hooks_;
    int shown_ = 0;
};
