// The measurement step from the window against a simulated meter over the
// real library: START, the monitor's polls, the graphs, each way a run ends,
// and STOP followed at once by START. Screenshots go to build/artifacts/.
#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "BoxKeys.h"
#include "GuiTestMain.h"
#include "PageShots.h"
#include "platform/Notifier.h"
#include "RunHelpers.h"
#include "app/MainFrame.h"
#include "app/MeasureConfigDialog.h"
#include "app/MeasureMainDialog.h"
#include "app/PrintConfigDialog.h"
#include "app/ConnectMainDialog.h"
#include "app/ScrollPrintView.h"
#include "app/StepMenuFrame.h"
#include "core/MeasureTrendModel.h"
#include "core/TrendSetup.h"
#include "app/MeasureTrendDialog.h"
#include "sim/MeterModel.h"
#include "sim/QmsimServer.h"

namespace {

// The whole screen of the virtual display, as the operator sees it.
void Screenshot(const std::string& name) { pagetest::GrabScreen(wxRect(wxPoint(0, 0), wxGetDisplaySize()), name); }

// Message boxes join the command trace, so their order can be checked.
class TraceNotifier : public platform::Notifier {
public:
    explicit TraceNotifier(std::vector<std::string>& events) : events_(events), previous_(platform::SetNotifier(this)) {}
    ~TraceNotifier() override { platform::SetNotifier(previous_); }
    platform::NotifyAnswer Show(const std::string& text, const std::string& title, platform::NotifyIcon,
                                platform::NotifyButtons) override {
        events_.push_back("box " + title + ": " + text);
        return platform::NotifyAnswer::Ok;
    }

private:
    std::vector<std::string>& events_;
    platform::Notifier* previous_;
};

class MeasureStep : public AppFixture {
protected:
    // A meter, the program, a connection and the second edition's automatic
    // procedure with LR, CA and SP1, as the earlier pages would leave them.
    void Begin(double speed, qmsim::LoadProfile load, std::vector<qmsim::Fault> faults = {}) {
        qmsim::MeterOptions o;
        o.modelCode = 3;  // QM640
        o.speed = speed;
        o.load = load;
        o.faults = std::move(faults);
        model = std::make_shared<qmsim::MeterModel>(o);
        server = std::make_unique<qmsim::QmsimServer>(model, qmsim::ServerOptions{});
        ASSERT_TRUE(server->Start());
        Make();
        ASSERT_TRUE(Start());
        QMConnect& d = *app->meter;
        ASSERT_EQ(d.IsLibraryLoaded(), 1);
        drivertest::AimAtSimulator(d, server->Port());
        ASSERT_EQ(d.Connect(), 1) << d.errorText;

        SettingData& s = *app->settings;
        drivertest::PrepareRun(s, d, run);
        s.SetCheckTrendSP2(0);
        s.SetCheckTrendSAE(0);
        s.SetCheckTrendONOFF(1);
        s.SetCheckTrendLR(1);
        s.SetCheckTrendCA(1);
        s.SetCheckTrendSP1(1);

        app->GetMainFrame()->SetSize(1500, 760);
        app->Commands().SendToPane(ID_STEP_MEASUREMENT);
        Pump();
        page = dynamic_cast<MeasureConfigDialog*>(app->GetMainFrame()->GetStepMenuFrame()->GetPage(2));
        ASSERT_NE(page, nullptr);
        monitor = dynamic_cast<MeasureMainDialog*>(
            app->GetMainFrame()->GetView()->GetFaceWindow(ViewFace::Measurement));
        ASSERT_NE(monitor, nullptr);
        app->Commands().SetTracer([this](CommandStage stage, int id) {
            if (stage == CommandStage::View) events.push_back("cmd " + std::to_string(id));
        });
        // The test steps the STOP guard's clock: Press() comes well after the last start.
        page->stopGuard = StopGuard([this] { return guardNow; });
        // A new START over unsaved results is meant.
        notifier->answer = platform::NotifyAnswer::Yes;
    }

    void TearDown() override {
        if (app) app->Commands().SetTracer(nullptr);
        AppFixture::TearDown();
        if (server) server->Stop();
    }

    // Runs the toolkit's loop until done() or about `seconds`. The meter's
    // clock runs fast, so the monitor is also polled between its timer ticks,
    // keeping the trend near one sample per 0.4 s of meter time.
    template <class Done>
    bool PumpUntil(Done done, int seconds) {
        for (int i = 0; i < seconds * 50; ++i) {
            Pump(1);
            if (extraPolls) monitor->MeasureSync();
            if (done()) return true;
            wxMilliSleep(20);
        }
        return done();
    }

    void Press() {
        guardNow += StopGuard::GuardMs;
        page->OnBnClickedButtonMeasCtrl();
    }

    // At the window's start size the monitor and every shown graph lie inside
    // the view, with nothing to scroll sideways; the picture goes to the
    // build's artefacts. The wide size of the other steps comes back after.
    void ExpectWholeAtStartSize(const std::string& shot) {
        CMainFrame* f = app->GetMainFrame();
        f->RestoreWindowSize();
        Pump();
        ASSERT_EQ(f->GetSize(), wxSize(CMainFrame::kWidth, CMainFrame::kHeight));
        ScrollPrintView* view = f->GetView();
        const wxSize client = view->GetClientSize();
        // The view itself lies inside the frame.
        EXPECT_TRUE(wxRect(f->GetScreenPosition(), f->GetSize())
                        .Contains(wxRect(view->GetScreenPosition(), client)));
        EXPECT_LE(view->GetVirtualSize().x, client.x);
        const wxRect shown(view->GetScreenPosition(), client);
        EXPECT_TRUE(shown.Contains(wxRect(monitor->GetScreenPosition(), monitor->GetSize()))) << client.x;
        int graphs = 0;
        for (int i = 0; i < MeasureTrendModel::GraphCount; ++i) {
            CGraphWindow* g = monitor->GetTrendDialog()->GetGraph(i);
            if (!g->IsShown()) continue;
            ++graphs;
            const wxRect r(g->GetScreenPosition(), g->GetSize());
            EXPECT_TRUE(shown.Contains(r)) << i;
            EXPECT_GE(r.width, MeasureMainDialog::kMinGraphWidth) << i;
        }
        EXPECT_GE(graphs, 2);
        pagetest::GrabScreen(wxRect(f->GetScreenPosition(), f->GetSize()), shot);
        f->SetSize(1500, 760);
        Pump();
    }
    bool Ended() { return app->meter->GetState() == QMConnect::WAIT_START && !monitor->IsBusy(); }
    std::string FieldText(int id) { return monitor->Field(id)->GetValue().ToStdString(); }

    std::shared_ptr<qmsim::MeterModel> model;
    std::unique_ptr<qmsim::QmsimServer> server;
    MeasureConfigDialog* page = nullptr;
    MeasureMainDialog* monitor = nullptr;
    std::vector<std::string> events;
    bool extraPolls = false;
    RunConditions run{.region = "Europe", .ratedVoltage = "230", .ratedFrequency = "50", .standard = 1, .period = 900,
                      .cycle = 60, .methods = {true, true, true, false, false}, .range = "1A"};
    int64_t guardNow = 0;
};

qmsim::LoadProfile SettlingLoad() {
    qmsim::LoadProfile l;
    l.kind = qmsim::LoadKind::Ramp;
    l.power = 3.2;
    l.endPower = 2.0;
    l.rampSeconds = 500;
    l.noise = 0.004;
    return l;
}

TEST_F(MeasureStep, AWholeRunFromTheWindowEndsStableWithItsGraphs) {
    Begin(60.0, SettlingLoad());
    extraPolls = true;
    EXPECT_TRUE(monitor->GetTrendDialog()->IsShown());  // showing the page sent the trend view
    EXPECT_TRUE(page->MethodCheck(0)->GetValue()) << app->settings->GetCheckTrendLR();
    Press();
    EXPECT_EQ(page->StartButton()->GetLabel(), "STOP");
    EXPECT_TRUE(monitor->IsPolling());
    ASSERT_TRUE(PumpUntil([&] { return app->meter->reportData.State().ElapsedTime() >= 700; }, 60));
    EXPECT_NE(FieldText(3049).find(" W"), std::string::npos);
    EXPECT_NE(FieldText(1082).find(" V"), std::string::npos);
    EXPECT_EQ(FieldText(1044), "-");  // second edition: no judgement of its own
    EXPECT_GT(theTrendModel().GetGraph(0).TraceStore(0).Size(), 10u);
    Screenshot("measure-running.png");
    ExpectWholeAtStartSize("measure-running-1024x690.png");

    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 120));
    Pump();
    const ReportData& r = app->meter->reportData;
    EXPECT_NE(r.resultBits.load() & ReportData::BitLR, 0u);
    EXPECT_EQ(page->StartButton()->GetLabel(), "START");
    EXPECT_TRUE(page->StartButton()->IsEnabled());
    EXPECT_FALSE(monitor->IsPolling());
    const TrendCurves c = theTrendModel().CopyCurves();
    EXPECT_FALSE(c.lr.empty());
    EXPECT_FALSE(c.ca.empty());
    EXPECT_FALSE(c.sp1.empty());
    EXPECT_TRUE(c.sp2.empty());
    // The log on the page ends with the run's last line.
    EXPECT_NE(monitor->View().log.find("Finishing Measurement (LR Stable)"), std::string::npos);
    // The time base widened so the run fits the ten divisions.
    EXPECT_EQ(app->GetTrendSetup()->tdivTime, MeasureMonitor::WidenedTdiv(10, r.State().ElapsedTime()));
    // The end-of-run commands in their order, after the start.
    const std::vector<std::string> tail(events.end() - 3, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"cmd 10301", "cmd 10106", "cmd 10307"}));
    Screenshot("measure-ended.png");
}

// The Output page's "Saved to" line speaks of the results on screen only:
// "Save ALL" and the CSV save show it, a new run and a disconnection take it
// away. The line "Save ALL" writes reaches the page's Test State Log.
TEST_F(MeasureStep, SavedToLineGoesWithTheResultsItNames) {
    Begin(30.0, SettlingLoad());
    const auto measureBriefly = [&] {
        Press();
        ASSERT_TRUE(drivertest::WaitSamples(*app->meter, 3, 30));
        Pump();
        Press();  // STOP
        ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30));
    };
    measureBriefly();
    auto* output = dynamic_cast<PrintConfigDialog*>(app->GetMainFrame()->GetStepMenuFrame()->GetPage(3));
    ASSERT_NE(output, nullptr);
    const std::string out = dir->Path() + "out/";
    std::filesystem::create_directories(out);
    output->SetFolderChooser([&](const std::string&, const std::string&) { return out; });
    output->SetFileChooser([&](const std::string&, const std::string&, const std::string&) {
        return dir->Path() + "run2.csv";
    });
    app->Commands().SendToPane(ID_STEP_OUTPUT);
    ClearMessages();
    output->OnBnClickedSaveAll();
    ASSERT_TRUE(notifier->Entries().empty()) << notifier->Entries()[0].text;
    EXPECT_EQ(output->SavedToText(), "Saved to " + out);
    // Back on the measurement step the log shows where the files went.
    app->Commands().SendToPane(ID_STEP_MEASUREMENT);
    auto* log = dynamic_cast<wxTextCtrl*>(monitor->FindWindow(1045));
    ASSERT_NE(log, nullptr);
    EXPECT_NE(log->GetValue().utf8_string().find("Saved Ostrel_meas.csv, Ostrel_report.pdf and Ostrel_setting.dorm to " +
                                                 out + "\n"),
              std::string::npos)
        << log->GetValue();

    // A new run: the saved results are no longer the ones on screen.
    measureBriefly();
    EXPECT_EQ(output->SavedToText(), "");
    app->Commands().SendToPane(ID_STEP_OUTPUT);
    output->OnBnClickedSaveCsv();
    EXPECT_EQ(output->SavedToText(), "Saved to " + dir->Path() + "run2.csv");

    // A disconnection empties the results, as the Connection page does it.
    ASSERT_EQ(app->meter->Disconnect(), 1);
    app->Commands().SendToPane(ID_METER_DISCONNECTED);
    EXPECT_EQ(output->SavedToText(), "");
}

// STOP and then START at once: the button waits for the end of the old run,
// the old run's final reset reaches the meter before the new run's start,
// and one monitor serves each run.
TEST_F(MeasureStep, StopThenStartNeverOverlapsTwoRuns) {
    Begin(30.0, SettlingLoad());
    Press();
    ASSERT_TRUE(drivertest::WaitSamples(*app->meter, 3, 30));
    Pump();
    Press();  // STOP
    EXPECT_EQ(page->StartButton()->GetLabel(), "START");
    EXPECT_FALSE(page->StartButton()->IsEnabled());  // until the end of the run is handled
    EXPECT_TRUE(monitor->IsBusy());
    ASSERT_TRUE(PumpUntil([&] { return page->StartButton()->IsEnabled(); }, 30));
    EXPECT_FALSE(monitor->IsBusy());
    model->ClearTranscript();
    Press();  // START at once
    EXPECT_TRUE(monitor->IsPolling());
    ASSERT_TRUE(drivertest::WaitSamples(*app->meter, 2, 30));
    const std::vector<std::string> t = model->Transcript();
    size_t start = t.size(), reset = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].find(":INTEG:START") != std::string::npos && start == t.size()) start = i;
        if (t[i].find(":INTEG:RESET") != std::string::npos) reset = i;
    }
    ASSERT_LT(start, t.size());
    EXPECT_TRUE(reset == t.size() || reset < start) << "a reset reached the meter after the new start";
    Press();  // stop the second run
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30));
    EXPECT_NE(app->meter->reportData.resultBits.load() & ReportData::BitUserStop, 0u);
}

// The real button clicked twice in a row, as a double click: the first
// click starts the run, the second (queued while the meter was configured,
// or right after) does not stop it. After the guard a click stops it.
TEST_F(MeasureStep, ADoubleClickOnStartNeverStopsTheNewRun) {
    Begin(20.0, SettlingLoad());
    wxButton* button = page->StartButton();
    ASSERT_TRUE(PointerOn(button));
    wxUIActionSimulator sim;
    ASSERT_TRUE(sim.MouseClick());
    ASSERT_TRUE(sim.MouseClick());
    // The guard's clock stands still: however late the second click is
    // handled, it falls within the guard.
    QMConnect& d = *app->meter;
    const auto started = [&] { return std::find(events.begin(), events.end(), "cmd 10300") != events.end(); };
    PumpUntil([&] { return d.reportData.SampleCount() >= 3 || (started() && Ended()); }, 60);
    Pump();
    EXPECT_EQ(d.GetState(), QMConnect::RUN);
    EXPECT_GE(d.reportData.SampleCount(), 3u);
    EXPECT_EQ(app->meter->reportData.resultBits.load() & ReportData::BitUserStop, 0u);
    EXPECT_EQ(button->GetLabel(), "STOP");
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_NE(monitor->View().log.find(MeasureConfigDialog::StopIgnoredLine), std::string::npos) << monitor->View().log;

    guardNow += StopGuard::GuardMs;
    ASSERT_TRUE(sim.MouseClick());
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30));
    EXPECT_NE(app->meter->reportData.resultBits.load() & ReportData::BitUserStop, 0u);
}

// A STOP pressed on purpose within the first second of a run is not taken,
// and the Test State Log says so at once; a second later STOP stops.
TEST_F(MeasureStep, AStopInTheFirstSecondSaysItWasIgnored) {
    Begin(20.0, SettlingLoad());
    Press();
    ASSERT_NE(app->meter->GetState(), QMConnect::WAIT_START);
    page->OnBnClickedButtonMeasCtrl();  // the guard's clock has not moved
    // Shown at once, before any poll of the monitor.
    const std::string shown = monitor->View().log;
    EXPECT_NE(shown.find("STOP ignored: the measurement started less than a second ago."), std::string::npos) << shown;
    EXPECT_NE(app->meter->GetState(), QMConnect::WAIT_START);
    EXPECT_EQ(page->StartButton()->GetLabel(), "STOP");
    EXPECT_TRUE(page->StartButton()->IsEnabled());
    ASSERT_TRUE(drivertest::WaitSamples(*app->meter, 2, 30));  // the run goes on
    Press();  // a second later
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30));
    EXPECT_NE(app->meter->reportData.resultBits.load() & ReportData::BitUserStop, 0u);
}

// Return and Escape on each question that would throw the run away, in the
// real window: closing during the run, closing and START after it. No is the
// default button, and Escape means No.
TEST_F(MeasureStep, ReturnAndEscapeOnTheDiscardQuestionsKeepTheRun) {
    Begin(20.0, SettlingLoad());
    QMConnect& d = *app->meter;
    CMainFrame* frame = app->GetMainFrame();
    Press();
    ASSERT_TRUE(drivertest::WaitSamples(d, 3, 30));
    Pump();
    BoxKeys keys(WXK_RETURN);
    for (int key : {WXK_RETURN, WXK_ESCAPE}) {
        keys.SetKey(key);
        EXPECT_FALSE(frame->Close(false)) << key;
        EXPECT_EQ(d.GetState(), QMConnect::RUN);
    }
    Press();  // STOP
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30));
    const size_t kept = d.reportData.SampleCount();
    keys.ShootNext("measure-close-question.png");  // No is the default button
    for (int key : {WXK_RETURN, WXK_ESCAPE}) {
        keys.SetKey(key);
        EXPECT_FALSE(frame->Close(false)) << key;
        Press();  // START over the unsaved run
        EXPECT_EQ(d.GetState(), QMConnect::WAIT_START) << key;
        EXPECT_EQ(d.reportData.SampleCount(), kept);
    }
    const std::vector<std::string> asked = {runsafety::DiscardQuestion(runsafety::Discard::Close, true, true),
                                            runsafety::DiscardQuestion(runsafety::Discard::Close, false, true),
                                            runsafety::DiscardQuestion(runsafety::Discard::Start, false, true)};
    ASSERT_EQ(keys.Boxes().size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const BoxKeys::Box& b = keys.Boxes()[i];
        EXPECT_TRUE(b.keyed) << i;
        EXPECT_EQ(b.text, asked[i < 2 ? 0 : 1 + i % 2]) << i;
        EXPECT_NE(b.style & wxNO_DEFAULT, 0) << i;
    }
    EXPECT_EQ(app->GetMainFrame(), frame);
    EXPECT_EQ(d.IsConnected(), 1);
    EXPECT_TRUE(d.reportData.HasUnsavedData());
}

// START over results that were not saved asks first; "No" keeps them and
// starts nothing. Once the CSV file is written START asks no more.
TEST_F(MeasureStep, StartOverUnsavedResultsAsksFirst) {
    Begin(30.0, SettlingLoad());
    Press();
    ASSERT_TRUE(drivertest::WaitSamples(*app->meter, 3, 30));
    Pump();
    Press();  // STOP
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30));
    ReportData& r = app->meter->reportData;
    const size_t kept = r.SampleCount();
    const std::string power = FieldText(3049);
    ClearMessages();
    notifier->answer = platform::NotifyAnswer::No;
    model->ClearTranscript();
    Press();
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_EQ(notifier->Entries()[0].text,
              "The measured data of the last measurement have not been saved.\r\nDo you want to start a new "
              "measurement and discard them?");
    EXPECT_EQ(notifier->Entries()[0].buttons, platform::NotifyButtons::YesNoDefaultNo);
    EXPECT_EQ(app->meter->GetState(), QMConnect::WAIT_START);
    EXPECT_EQ(r.SampleCount(), kept);
    EXPECT_EQ(FieldText(3049), power);
    EXPECT_TRUE(model->Transcript().empty());  // nothing reached the meter
    EXPECT_EQ(page->StartButton()->GetLabel(), "START");
    EXPECT_TRUE(page->StartButton()->IsEnabled());

    ASSERT_EQ(r.WriteCsv(dir->Path() + "saved.csv", "x", {}), 1);
    ClearMessages();
    Press();
    EXPECT_TRUE(notifier->Entries().empty());
    EXPECT_NE(app->meter->GetState(), QMConnect::WAIT_START);
    Press();
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30));
}

// A meter lost mid-run: the "Measure Stop" box says so with the elapsed
// time, the Connection page shows the link as lost, and a START then fails
// with the reason and keeps the run's samples, graphs and page.
TEST_F(MeasureStep, ALostMeterIsReportedAndAFailedStartKeepsTheRun) {
    Begin(40.0, SettlingLoad(), {{qmsim::FaultKind::Drop, 30, 0}});
    Press();
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 90));
    ReportData& r = app->meter->reportData;
    ASSERT_EQ(r.resultBits.load() & ReportData::BitCommError, ReportData::BitCommError);
    ASSERT_FALSE(notifier->Entries().empty());
    const auto box = notifier->Entries().back();
    EXPECT_EQ(box.title, "Measure Stop");
    EXPECT_EQ(box.text, "Communication Error occurred.\n -The connection to the QM was lost at " +
                            FormatElapsedPrefix(app->meter->elapsedSeconds.load()) +
                            "(elapsed time).\n -The data measured until then are kept and can be saved in the "
                            "\"Output\" step.\n");
    auto* connection = dynamic_cast<ConnectMainDialog*>(
        app->GetMainFrame()->GetView()->GetFaceWindow(ViewFace::Connection));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->FieldText(0), ConnectMainDialog::LostText);
    EXPECT_FALSE(connection->IsConnectedPictureShown());

    const size_t kept = r.SampleCount();
    ASSERT_GT(kept, 0u);
    const std::string power = FieldText(3049);
    const size_t curve = theTrendModel().CopyCurves().lr.size();
    ClearMessages();
    notifier->answer = platform::NotifyAnswer::Yes;  // discard: the start then fails
    Press();
    EXPECT_EQ(app->meter->GetState(), QMConnect::WAIT_START);
    EXPECT_EQ(r.SampleCount(), kept);
    EXPECT_EQ(r.resultBits.load() & ReportData::BitCommError, ReportData::BitCommError);
    EXPECT_EQ(FieldText(3049), power);
    EXPECT_EQ(theTrendModel().CopyCurves().lr.size(), curve);
    EXPECT_EQ(app->meter->GetReportData().GetHasMeasuredData(), 1);
    // The Test State Log shows the kept run's lines and the reason of the failure.
    const std::string shown = monitor->View().log;
    EXPECT_NE(shown.find("Communication Error"), std::string::npos);
    EXPECT_NE(shown.find("The connection to the QM was lost. Please connect again in the \"Connection\" step."),
              std::string::npos)
        << shown;
    EXPECT_EQ(page->StartButton()->GetLabel(), "START");
    EXPECT_TRUE(page->StartButton()->IsEnabled());
}

// A meter lost while no run is going: the START that finds it gone fails
// with the reason in a "Measure Stop" box and in the log, and the Connection
// page then shows the link as lost instead of the earlier "Successfully
// Connected". The box speaks of kept data only when a run left some.
TEST_F(MeasureStep, AStartThatFindsTheMeterGoneShowsTheLinkLost) {
    const std::string lost =
        "Error: QM initialization failed. Please check Applicable Measuring Instruments in Ostrel's manual.\r\n"
        " -The connection to the QM was lost. Please connect again in the \"Connection\" step.\r\n";
    const struct {
        const char* name;
        bool keptRun;
        std::string box;
    } cases[] = {
        {"no run before", false, lost},
        {"a kept run", true, lost + " -The data measured until then are kept and can be saved in the \"Output\" step.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(20.0, SettlingLoad());
        auto* connection = dynamic_cast<ConnectMainDialog*>(
            app->GetMainFrame()->GetView()->GetFaceWindow(ViewFace::Connection));
        ASSERT_NE(connection, nullptr);
        // The Connection step announces the connection, then the operator comes back.
        app->Commands().SendToPane(ID_METER_CONNECTED);
        app->Commands().SendToPane(ID_STEP_MEASUREMENT);
        Pump();
        ASSERT_EQ(connection->FieldText(0), "Successfully Connected");
        ASSERT_TRUE(connection->IsConnectedPictureShown());
        if (c.keptRun) {
            Press();
            ASSERT_TRUE(drivertest::WaitSamples(*app->meter, 3, 30));
            Pump();
            Press();
            ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30));
            // Saved, so START asks nothing (its question is tested on its own).
            ASSERT_EQ(app->meter->reportData.WriteCsv(dir->Path() + "saved.csv", "x", {}), 1);
        }
        const size_t kept = app->meter->reportData.SampleCount();
        ASSERT_EQ(kept > 0, c.keptRun);
        server->Stop();  // the meter goes away between runs
        {
            // The box of the lost meter in the real window.
            BoxKeys keys(WXK_RETURN);
            if (c.keptRun) keys.ShootNext("measure-start-meter-lost.png");
            Press();
            Pump();
            ASSERT_EQ(keys.Boxes().size(), 1u);
            EXPECT_TRUE(keys.Boxes()[0].keyed);
            EXPECT_EQ(keys.Boxes()[0].title, "Measure Stop");
            EXPECT_EQ(keys.Boxes()[0].text, c.box);
            EXPECT_NE(keys.Boxes()[0].style & wxICON_ERROR, 0);
        }
        EXPECT_EQ(app->meter->reportData.SampleCount(), kept);
        EXPECT_EQ(app->meter->GetState(), QMConnect::WAIT_START);
        ASSERT_TRUE(app->meter->IsConnectionLost());
        EXPECT_NE(monitor->View().log.find("The connection to the QM was lost."), std::string::npos)
            << monitor->View().log;
        EXPECT_EQ(connection->FieldText(0), ConnectMainDialog::LostText);
        EXPECT_FALSE(connection->IsConnectedPictureShown());
        EXPECT_EQ(page->StartButton()->GetLabel(), "START");
        EXPECT_TRUE(page->StartButton()->IsEnabled());
        Recycle();
        events.clear();
    }
}

// Each rule that ends a run, from the window: the stop factor in the log,
// the end-of-run commands in their order, and the "Measure Stop" box only for
// over-range and peak-over, after the commands.
TEST_F(MeasureStep, EachRuleEndsTheRunFromTheWindow) {
    const std::string notice = " -Please check range setting.\n";
    const struct {
        const char* name;
        double speed;
        bool fixedPeriod;
        qmsim::LoadKind load;
        std::vector<qmsim::Fault> faults;
        unsigned bit;
        const char* factor;
        std::string box;
    } cases[] = {
        {"period", 30, true, qmsim::LoadKind::Constant, {}, ReportData::BitMeasurePeriod, "Measure Period", ""},
        {"over range", 40, false, qmsim::LoadKind::Constant, {{qmsim::FaultKind::OverRange, 40, 0}},
         ReportData::BitOverRange, "OVER RANGE Error", "Over Range occurred.\n" + notice},
        {"peak over", 40, false, qmsim::LoadKind::Constant, {{qmsim::FaultKind::PeakOver, 40, 0}},
         ReportData::BitPeakOver, "PEAK OVER Error", "Peak Over occurred.\n" + notice},
        {"communication error", 40, false, qmsim::LoadKind::Constant, {{qmsim::FaultKind::Drop, 30, 0}},
         ReportData::BitCommError, "COMM Error", "Communication Error occurred.\n -The connection to the QM was lost at "},
        // A power that keeps rising is never stable.
        {"three hours", 2000, false, qmsim::LoadKind::Ramp, {}, ReportData::BitTimeLimit, "Time Limit", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qmsim::LoadProfile load = SettlingLoad();
        load.kind = c.load;
        if (c.load == qmsim::LoadKind::Ramp) load.power = 1.0, load.endPower = 12.0, load.rampSeconds = 12000;
        Begin(c.speed, load, c.faults);
        ReportData& r = app->meter->reportData;
        if (c.fixedPeriod) {
            RunConditions manual = run;
            manual.standard = 2;
            manual.period = 60;
            drivertest::PrepareRun(*app->settings, *app->meter, manual);
        }
        TraceNotifier boxes(events);
        Press();
        ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 90));
        EXPECT_NE(r.resultBits.load() & c.bit, 0u) << std::hex << r.resultBits.load();
        // A lost connection is reported by its own line; the others finish.
        const std::string line = c.bit == ReportData::BitCommError ? std::string("Communication Error")
                                                                    : std::string("Finishing Measurement (") + c.factor + ")";
        EXPECT_NE(monitor->View().log.find(line), std::string::npos) << monitor->View().log;
        std::vector<std::string> expected = {"cmd 10301", "cmd 10106", "cmd 10307"};
        if (!c.box.empty()) expected.push_back("box Measure Stop: " + c.box);
        ASSERT_GE(events.size(), expected.size());
        std::vector<std::string> tail(events.end() - static_cast<long>(expected.size()), events.end());
        // The lost meter's box names the elapsed time, which the test does not fix.
        if (!c.box.empty()) tail.back() = tail.back().substr(0, expected.back().size());
        EXPECT_EQ(tail, expected);
        EXPECT_TRUE(page->StartButton()->IsEnabled());
        EXPECT_FALSE(monitor->IsPolling());
        Recycle();
        server->Stop();
        events.clear();
    }
}

}  // namespace
