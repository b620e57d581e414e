#include "app/StepMenuFrame.h"

#include "app/ConfigDialog.h"
#include "app/ConnectDialog.h"
#include "app/DormioApp.h"
#include "app/MainFrame.h"
#include "app/MeasureConfigDialog.h"
#include "app/StepMenuDialog.h"
#include "app/PrintConfigDialog.h"

StepMenuFrame::StepMenuFrame(wxWindow* parent, SettingData& settings, QMConnect& meter)
    : wxPanel(parent, 126, wxPoint(0, 0), wxSize(kInitialWidth, 400), wxBORDER_NONE) {
    SetBackgroundColour(wxColour(0, 0, 200));
    strip_ = new StepMenuDialog(this);
    // The Connection page reads the settings file (or creates it) as it is made.
    pages_[0] = new ConnectDialog(this, settings, meter);
    pages_[1] = new ConfigDialog(this, settings, meter);
    pages_[2] = new MeasureConfigDialog(this, settings, meter);
    pages_[1]->Hide();
    pages_[2]->Hide();
    SetPage(3, new PrintConfigDialog(this, settings, meter, *theApp().pdfWriter));
    Bind(wxEVT_SIZE, &StepMenuFrame::OnSize, this);
}

StepPage* StepMenuFrame::GetPage(int step) const {
    return step >= 0 && step < 4 ? pages_[static_cast<size_t>(step)] : nullptr;
}

ConnectStepPage* StepMenuFrame::GetConnectPage() const { return dynamic_cast<ConnectStepPage*>(pages_[0]); }

MeasureStepPage* StepMenuFrame::GetMeasurePage() const { return dynamic_cast<MeasureStepPage*>(pages_[2]); }

void StepMenuFrame::SetPage(int step, StepPage* page) {
    if (step < 0 || step > 3 || !page) return;
    StepPage*& slot = pages_[static_cast<size_t>(step)];
    if (slot && slot != page) slot->Destroy();
    slot = page;
    if (page->GetParent() != this) page->Reparent(this);
    page->Show(step == shown_);
    LayoutPages();
}

void StepMenuFrame::ShowPage(int step) {
    shown_ = step;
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
    CDormioApp& app = theApp();
    switch (id) {
    case ID_STEP_CONNECTION:
    case ID_STEP_PREPARATION:
    case ID_STEP_MEASUREMENT:
    case ID_STEP_OUTPUT:
        ShowPage(id - ID_STEP_CONNECTION);
        break;
    case ID_METER_CONNECTED:
        strip_->ShowLaterSteps();
        pages_[0]->LockControls(true);
        pages_[1]->OnMeterConnected();
        strip_->UpdateSaveLoadButtons();
        break;
    case ID_METER_DISCONNECTED:
        strip_->HideLaterSteps();
        pages_[0]->LockControls(false);
        strip_->UpdateSaveLoadButtons();
        if (app.meter) app.meter->GetReportData().ClearSampleLists();
        app.Commands().SendToMainWindow(ID_MEASURE_RESET);
        app.hasMeasuredData = 0;
        break;
    case ID_DEVICE_SEARCH:
        if (ConnectStepPage* page = GetConnectPage()) page->DeviceSearch();
        break;
    default:
        break;
    }
}

void StepMenuFrame::ReloadPages(int mode) {
    if (mode == 0 || mode == 1) pages_[0]->TransferDataToWindow();
    if (mode == 0 || mode == 2) {
        pages_[1]->TransferDataToWindow();
        pages_[2]->TransferDataToWindow();
    }
    if (theApp().currentStepPage == ID_STEP_MEASUREMENT)
        if (MeasureStepPage* page = GetMeasurePage()) page->SendTrendViewCommand();
    if (CMainFrame* f = theApp().GetMainFrame()) f->Redraw();
}
