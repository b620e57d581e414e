#pragma once
// The base of the four step pages of the step-menu pane.
//
// How a page plugs in:
//  - derive from StepPage (or from ConnectStepPage / MeasureStepPage for the
//    two pages that take commands of their own); the constructor only builds
//    the controls, with the page context, the settings and the meter driver
//    taken by reference;
//  - TransferDataToWindow() fills the controls from the settings: the pane
//    calls it after a settings file was loaded (and a page calls it once
//    itself when it is ready);
//  - TransferDataFromWindow() checks the controls and writes them to the
//    settings; false on bad input, with the settings left as they were;
//  - LockControls(true) while a meter is connected, false after;
//  - OnMeterConnected() when a meter has just been connected;
//  - OnResultsDiscarded() when the results on screen are gone (a new run
//    began, or they were discarded);
//  - StepMenuFrame::SetPage(step, page) puts it in place of the step's page.
// The pane and the main frame reach pages only through this base and the
// two small interfaces below; a page reaches the rest of the program only
// through its context (app/PageContext.h).
#include <string>

#include <wx/panel.h>

class PageContext;
class QMConnect;
class SettingData;

class StepPage : public wxPanel {
public:
    StepPage(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter,
             wxWindowID id = wxID_ANY);

    bool TransferDataToWindow() override { return true; }
    bool TransferDataFromWindow() override { return true; }
    virtual void LockControls(bool /*lock*/) {}
    virtual void OnMeterConnected() {}
    virtual void OnResultsDiscarded() {}

protected:
    PageContext& context_;
    SettingData& settings_;
    QMConnect& meter_;
};

// The Connection page: the strip's device-search command runs its search.
class ConnectStepPage : public StepPage {
public:
    using StepPage::StepPage;
    virtual void DeviceSearch() = 0;
};

// The measurement page: the main frame drives its controls around a run.
// Its TransferDataToWindow() is the refresh after a load.
class MeasureStepPage : public StepPage {
public:
    using StepPage::StepPage;
    // Shows or hides the trend page to match the page's View On check.
    virtual void SendTrendViewCommand() = 0;
    virtual void EnableMeasureControls(bool enable) = 0;
    virtual void SetStartText(const std::string& text) = 0;
};
