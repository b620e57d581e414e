#pragma once
// The step-menu pane: the step strip at its left and, to its right, exactly
// one of the four step pages. It owns the pages, reaches them through their
// base (app/StepPage.h) and is the first stage of the commands that the strip
// and the Connection page send.
#include <array>

#include <wx/panel.h>

#include "app/StepPage.h"

class PdfWriter;
class StepMenuDialog;
struct TrendSetup;

class StepMenuFrame : public wxPanel {
public:
    static constexpr int kInitialWidth = 460;
    static constexpr int kDefaultWidth = 422;
    static constexpr int kPageLeft = 160;

    StepMenuFrame(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter, PdfWriter& pdf,
                  TrendSetup& trendSetup);

    // The pane's stage of the command routing.
    void OnCmdMsg(int id);
    // The results on screen are gone: every page forgets what it said of them.
    void ResultsDiscarded();
    // mode 0 all pages, 1 the Connection page, 2 preparation and measurement.
    void ReloadPages(int mode);
    void SetDefaultWidth();

    StepMenuDialog* GetStepMenuDialog() const { return strip_; }
    // step 0..3: Connection, Preparing for Measurement, Condition and
    // Measurement, Output.
    StepPage* GetPage(int step) const;
    // Replaces a step's page (the pane owns it from then on).
    void SetPage(int step, StepPage* page);
    // The two pages with commands of their own; null while a step still has
    // a page without them.
    ConnectStepPage* GetConnectPage() const;
    MeasureStepPage* GetMeasurePage() const;
    // The step whose page is shown (0..3); it follows the step commands
    // (the context's step changes only once such a command has passed).
    int GetShownStep() const;

private:
    void ShowPage(int step);
    void LayoutPages();
    void OnSize(wxSizeEvent& event);

    PageContext& context_;
    QMConnect& meter_;
    StepMenuDialog* strip_ = nullptr;
    std::array<StepPage*, 4> pages_{};
};
