#include "app/MainFrame.h"

#include "app/MeasureMainDialog.h"
#include "core/MeasureTrendModel.h"

#include <wx/utils.h>

#include "app/ChildFrame.h"
#include "app/ConnectMainDialog.h"
#include "app/DormioApp.h"
#include "app/Migration.h"
#include "app/ScrollPrintView.h"
#include "app/StepMenuDialog.h"
#include "app/StepMenuFrame.h"
#include "app/WxNotifier.h"
#include "core/RunSafety.h"

namespace {
CDormioDoc g_document;  // the one document; it holds no data
}

CMainFrame::CMainFrame()
    : wxFrame(nullptr, wxID_ANY, "Ostrel", wxDefaultPosition, wxSize(1020, kHeight),
              wxDEFAULT_FRAME_STYLE) {
    SetMinSize(wxSize(kWidth, kHeight));
    // No menu bar and no toolbar; no accelerators either, so that no second
    // document window and no empty document file can be made.
    aui_.SetManagedWindow(this);
    // The step menu is wider than the default third of the frame.
    aui_.SetDockSizeConstraint(0.5, 0.5);
    g_document.SetTitle("");
    CDormioApp& app = theApp();
    child_ = new CChildFrame(this, &g_document, app.Context(), *app.settings, *app.reportTable);
    app.Context().SetRedraw([this] { Redraw(); });
    aui_.AddPane(child_, wxAuiPaneInfo().Name("Document").CentrePane().PaneBorder(false));
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
}

CMainFrame::~CMainFrame() {
    CDormioApp& app = theApp();
    if (app.GetMainFrame() == this) app.ForgetMainFrame();
    app.Context().SetRedraw(nullptr);
    CommandDispatcher& c = app.Commands();
    c.SetStage(CommandStage::Pane, nullptr);
    c.SetStage(CommandStage::View, nullptr);
    c.SetStage(CommandStage::Frame, nullptr);
    aui_.UnInit();
}

ScrollPrintView* CMainFrame::GetView() const { return child_ ? child_->GetView() : nullptr; }

bool CMainFrame::CreateDockingWindows() {
    CDormioApp& app = theApp();
    pane_ = new StepMenuFrame(this, app.Context(), *app.settings, *app.meter, *app.pdfWriter, *app.GetTrendSetup());
    if (!pane_) return false;
    aui_.AddPane(pane_, wxAuiPaneInfo()
                            .Name("StepMenu")
                            .Caption("Step Menu")
                            .CaptionVisible(false)
                            .Left()
                            .Layer(1)
                            .CloseButton(false)
                            .MaximizeButton(false)
                            .MinimizeButton(false)
                            .Floatable(false)
                            .Movable(false)
                            .Gripper(false)
                            .PaneBorder(false)
                            .BestSize(StepMenuFrame::kInitialWidth, 400));
    aui_.Update();

    CommandDispatcher& c = app.Commands();
    StepMenuFrame* pane = pane_;
    c.SetStage(CommandStage::Pane, [pane](int id) { pane->OnCmdMsg(id); });
    c.SetStage(CommandStage::View, [this](int id) {
        if (ScrollPrintView* v = GetView()) v->OnCmdMsg(id);
    });
    c.SetStage(CommandStage::Frame, [this](int id) { OnCmdMsg(id); });
    if (ScrollPrintView* v = GetView()) {
        ConnectMainDialog::Install(*v, *app.meter);
        // The measuring monitor is the view's measurement face.
        auto* monitor =
            new MeasureMainDialog(v, *app.meter, *app.settings, *app.GetTrendSetup(), theTrendModel(), app.Commands());
        v->SetFaceWindow(ViewFace::Measurement, monitor);
        v->AddCommandListener([monitor](int id) { monitor->OnViewCommand(id); });
    }
    return true;
}

void CMainFrame::RestoreWindowSize() {
    if (IsIconized()) Iconize(false);
    if (!IsMaximized()) SetSize(wxSize(kWidth, kHeight));
    if (pane_) {
        pane_->SetDefaultWidth();
        // AUI keeps a docked pane's size: dock it anew at the default width.
        wxAuiPaneInfo& info = aui_.GetPane(pane_);
        info.Hide();
        aui_.Update();
        info.BestSize(StepMenuFrame::kDefaultWidth, 400).Show();
        aui_.Update();
    }
}

void CMainFrame::Redraw() {
    Refresh(true);
    Update();
}

void CMainFrame::OnCmdMsg(int id) {
    StepMenuDialog* strip = pane_ ? pane_->GetStepMenuDialog() : nullptr;
    MeasureStepPage* page = pane_ ? pane_->GetMeasurePage() : nullptr;
    switch (id) {
    case ID_PARAMFILE_ENABLE:
    case ID_PARAMFILE_DISABLE:
        if (strip) strip->OnMeasureStateCommand(id);
        Redraw();
        break;
    case ID_MODEL_QM140:
    case ID_MODEL_QM640:
    case ID_MODEL_QM520:
    case ID_MODEL_QM2900:
    case ID_MODEL_QM4300:
    case ID_MODEL_QM6700:
    case ID_MODEL_QM8400:
        Redraw();
        break;
    case ID_METER_DISCONNECTED:
    case ID_MEASURE_RESET:
        if (pane_) pane_->ResultsDiscarded();
        break;
    case ID_MEASURE_STARTED:
        // The last run's results are no longer the ones on screen.
        if (pane_) pane_->ResultsDiscarded();
        if (strip) strip->SetStepsEnabled(0);
        if (page) page->EnableMeasureControls(false);
        Redraw();
        break;
    case ID_MEASURE_ENDED:
        if (strip) {
            strip->SetStepsEnabled(1);
            strip->OnMeasureStateCommand(ID_PARAMFILE_ENABLE);
        }
        if (page) {
            page->SetStartText("START");
            page->EnableMeasureControls(true);
        }
        Redraw();
        break;
    default:
        break;
    }
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    // A close that would lose a run, or results not yet saved, asks first; a
    // close that cannot be refused (the session ends) goes on as before.
    CDormioApp& app = theApp();
    if (event.CanVeto() && app.meter && !runsafety::ConfirmDiscard(runsafety::Discard::Close, *app.meter)) {
        event.Veto();
        return;
    }
    // The measurement is stopped (the operator's stop) and joined and the
    // meter disconnected before the window goes.
    app.StopAndDisconnect();
    Destroy();
}

int CMainFrame::IsWow64() {
    // A native process: there is no 32-bit-on-64-bit layer here.
    return 0;
}

int CMainFrame::MessageBoxWithButtonTexts(const std::string& text) {
    ButtonTextTable* t = theApp().GetButtonTextTable();
    const std::string ok = t->Lookup(11, 1, 0), cancel = t->Lookup(11, 0, 0);
    return ShowQuestionWithLabels(text, "Ostrelware", ok, cancel) == platform::NotifyAnswer::Ok ? 1 : 2;
}

int CMainFrame::MigrateOldVersionData() {
    CDormioApp& app = theApp();
    if (!app.settings) return 1;
    MigrateOldData(LocalDataFolder(), IsWow64() != 0, app.settings->GetStartupDirectory(), [this] {
        const int answer = MessageBoxWithButtonTexts(
            "There old application data.\nAre you sure you want to move the data to the [OldVersion Files] folder?");
        wxBeginBusyCursor();
        return answer == 1 ? MigrationAnswer::Delete : MigrationAnswer::Move;
    });
    if (wxIsBusy()) wxEndBusyCursor();
    return 1;
}
