/*
 * Builds and lays out the step-menu pane and routes the step and meter commands it receives. The
 * constructor makes the strip and the four pages, leaving only the Connection page shown. OnCmdMsg
 * then swaps pages, shows or hides the strip's later steps, and locks or unlocks the Connection
 * page as the meter connects and disconnects. LayoutPages runs again after every page change and
 * resize.
 */
#include "app/StepMenuFrame.h"

#include "app/ConfigDialog.h"
#include "app/ConnectDialog.h"
#include "app/MeasureConfigDialog.h"
#include "app/PageContext.h"
#include "app/PrintConfigDialog.h"
#include "app/StepMenuDialog.h"
#include "core/QMConnect.h"

StepMenuFrame::StepMenuFrame(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter,
                             PdfWriter& pdf, TrendSetup& trendSetup)
    : wxPanel(parent, 126, wxPoint(0, 0), wxSize(kInitialWidth, 400), wxBORDER_NONE), context_(context), meter_(meter) {
    SetBackgroundColour(wxColour(0, 0, 200));
    strip_ = new StepMenuDialog(this, context, settings, meter);
    // The Connection page reads the settings file (or creates it) as it is made.
    pages_[0] = new ConnectDialog(this, context, settings, meter);
    pages_[1] = new ConfigDialog(this, context, settings, meter);
    pages_[2] = new MeasureConfigDialog(this, context, settings, meter, trendSetup);
    // Pages 1 and 2 are hidden here; page 3 goes through SetPage, which finds step 0 shown and so
    // creates page 3 hidden.
    pages_[1]->Hide();
    pages_[2]->Hide();
    SetPage(3, new PrintConfigDialog(this, context, settings, meter, pdf));
    Bind(wxEVT_SIZE, &StepMenuFrame::OnSize, this);
}

StepPage* StepMenuFrame::GetPage(int step) const {
    return step >= 0 && step < 4 ? pages_[static_cast<size_t>(step)] : nullptr;
}

ConnectStepPage* StepMenuFrame::GetConnectPage() const { return dynamic_cast<ConnectStepPage*>(pages_[0]); }

MeasureStepPage* StepMenuFrame::GetMeasurePage() const { return dynamic_cast<MeasureStepPage*>(pages_[2]); }

int StepMenuFrame::GetShownStep() const {
    for (int i = 0; i < 4; ++i)
        if (pages_[static_cast<size_t>(i)] && pages_[static_cast<size_t>(i)]->IsShown()) return i;
    // With no page shown, the result falls back to 0.
    return 0;
}

void StepMenuFrame::SetPage(int step, StepPage* page) {
    if (step < 0 || step > 3 || !page) return;
    StepPage*& slot = pages_[static_cast<size_t>(step)];
    // The new page takes the old one's place, shown or hidden.
    const bool shown = slot ? slot->IsShown() : step == GetShownStep();
    // Passing the page already in the slot keeps it instead of destroying it.
    if (slot && slot != page) slot->Destroy();
    slot = page;
    if (page->GetParent() != this) page->Reparent(this);
    page->Show(shown);
    LayoutPages();
}

void StepMenuFrame::ShowPage(int step) {
    for (int i = 0; i < 4; ++i)
        if (pages_[static_cast<size_t>(i)]) pages_[static_cast<size_t>(i)]->Show(i == step);
    LayoutPages();
}

void StepMenuFrame::LayoutPages() {
    const wxSize c = GetClientSize();
    strip_->SetSize(0, 0, StepMenuDialog::kWidth, c.y);
    // Every page sits right of the strip, the pane's width less 100 wide.
    for (wxWindow* p : pages_)
        if (p) p->SetSize(kPageLeft, 0, std::max(0, c.x - 100), c.y);
}

void StepMenuFrame::OnSize(wxSizeEvent& event) {
    event.Skip();
    LayoutPages();
}

void StepMenuFrame::SetDefaultWidth() {
    SetSize(wxSize(kDefaultWidth, GetSize().y));
    SetMinSize(wxSize(kDefaultWidth, -1));
}

void StepMenuFrame::OnCmdMsg(int id) {
    switch (id) {
    case ID_STEP_CONNECTION:
    case ID_STEP_PREPARATION:
    case ID_STEP_MEASUREMENT:
    case ID_STEP_OUTPUT:
        ShowPage(id - ID_STEP_CONNECTION);
        break;
    case ID_METER_CONNECTED:
        strip_->ShowLaterSteps();
        // pages_[0] and pages_[1] are used unchecked here, unlike in GetPage.
        pages_[0]->LockControls(true);
        pages_[1]->OnMeterConnected();
        strip_->UpdateSaveLoadButtons();
        break;
    case ID_METER_DISCONNECTED:
        strip_->HideLaterSteps();
        pages_[0]->LockControls(false);
        strip_->UpdateSaveLoadButtons();
        // The results are gone: the report no longer counts the run as
        // measured and shows the Preparation page's conditions.
        meter_.DiscardResults();
        context_.Commands().SendToMainWindow(ID_MEASURE_RESET);
        break;
    case ID_DEVICE_SEARCH:
        if (ConnectStepPage* page = GetConnectPage()) page->DeviceSearch();
        break;
    default:
        break;
    }
}

void StepMenuFrame::ResultsDiscarded() {
    for (StepPage* p : pages_)
        if (p) p->OnResultsDiscarded();
}

void StepMenuFrame::ReloadPages(int mode) {
    // Any other mode reloads no page but still refreshes the trend view and requests a redraw.
    if (mode == 0 || mode == 1) pages_[0]->TransferDataToWindow();
    if (mode == 0 || mode == 2) {
        pages_[1]->TransferDataToWindow();
        pages_[2]->TransferDataToWindow();
    }
    if (context_.CurrentStep() == ID_STEP_MEASUREMENT)
        if (MeasureStepPage* page = GetMeasurePage()) page->SendTrendViewCommand();
    context_.RequestRedraw();
}
