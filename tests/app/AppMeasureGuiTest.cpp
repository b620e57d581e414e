// Closing the main window while a measurement runs, through the program's
// real path: the driver binds libbusgate.so and talks to a simulated meter.
#include <memory>

#include "RunHelpers.h"
#include "GuiTestMain.h"
#include "app/MainFrame.h"
#include "core/TrendPoints.h"
#include "platform/Notifier.h"
#include "sim/MeterModel.h"
#include "sim/QmsimServer.h"

TEST_F(AppFixture, ClosingDuringAMeasurementStopsJoinsAndDisconnects) {
    qmsim::MeterOptions o;
    o.modelCode = 3;  // QM640
    o.speed = 20.0;
    auto model = std::make_shared<qmsim::MeterModel>(o);
    qmsim::QmsimServer server(model, qmsim::ServerOptions{});
    ASSERT_TRUE(server.Start());

    Make();
    ASSERT_TRUE(Start());
    QMConnect& d = *app->meter;
    ASSERT_EQ(d.IsLibraryLoaded(), 1);
    drivertest::AimAtSimulator(d, server.Port());
    ASSERT_EQ(d.Connect(), 1) << d.errorText;
    ReportData& r = d.reportData;
    const RunConditions run{.ratedVoltage = "230", .standard = 0, .period = 3600, .cycle = 60, .range = "1A"};
    ASSERT_EQ(d.StartMeasuer(run), 1) << d.GetMessageLog();
    // Generous: a loaded machine may be slow to deliver the first samples.
    drivertest::WaitSamples(d, 2, 30);
    ASSERT_GE(r.SampleCount(), 2u);
    ASSERT_TRUE(model->Integrating());
    EXPECT_EQ(app->meter->GetReportData().GetHasMeasuredData(), 1);  // the parser sets the application's flag

    app->GetMainFrame()->Close(true);
    // The run ended by the operator, the thread gone, the meter closed and
    // its integration stopped, all before the window went.
    EXPECT_EQ(d.GetState(), QMConnect::WAIT_START);
    EXPECT_NE(r.resultBits.load() & 0x1000u, 0u);
    EXPECT_EQ(d.IsConnected(), 0);
    EXPECT_FALSE(model->Integrating());
    CloseAndExit();
    EXPECT_EQ(app->meter, nullptr);
}

// The operator closes the window while a run goes on: a question; "No"
// leaves the run and the connection as they were, "Yes" stops the run as the
// operator's stop and closes. Afterwards, results not yet saved ask again.
class CloseQuestion : public AppFixture {
protected:
    void Run() {
        qmsim::MeterOptions o;
        o.modelCode = 3;  // QM640
        o.speed = 20.0;
        model = std::make_shared<qmsim::MeterModel>(o);
        server = std::make_unique<qmsim::QmsimServer>(model, qmsim::ServerOptions{});
        ASSERT_TRUE(server->Start());
        Make();
        ASSERT_TRUE(Start());
        QMConnect& d = *app->meter;
        drivertest::AimAtSimulator(d, server->Port());
        ASSERT_EQ(d.Connect(), 1) << d.errorText;
        ASSERT_EQ(d.StartMeasuer(drivertest::FixedPeriodRun(3600)), 1) << d.GetMessageLog();
        ASSERT_TRUE(drivertest::WaitSamples(d, 2, 30));
        ClearMessages();
    }
    void TearDown() override {
        AppFixture::TearDown();
        if (server) server->Stop();
    }
    std::shared_ptr<qmsim::MeterModel> model;
    std::unique_ptr<qmsim::QmsimServer> server;
};

TEST_F(CloseQuestion, DuringARunNoKeepsItRunningAndYesStopsAndCloses) {
    Run();
    QMConnect& d = *app->meter;
    CMainFrame* frame = app->GetMainFrame();
    notifier->answer = platform::NotifyAnswer::No;
    EXPECT_FALSE(frame->Close(false));
    Pump();
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_EQ(notifier->Entries()[0].text,
              "Measurement is running.\r\nDo you want to stop the measurement and close Ostrel? The measured data "
              "have not been saved and will be lost.");
    EXPECT_EQ(notifier->Entries()[0].buttons, platform::NotifyButtons::YesNoDefaultNo);
    EXPECT_EQ(app->GetMainFrame(), frame);
    EXPECT_EQ(d.GetState(), QMConnect::RUN);
    EXPECT_EQ(d.IsConnected(), 1);
    const size_t before = d.reportData.SampleCount();
    ASSERT_TRUE(drivertest::WaitSamples(d, before + 2, 30));  // the run goes on

    notifier->answer = platform::NotifyAnswer::Yes;
    EXPECT_TRUE(frame->Close(false));
    EXPECT_EQ(d.GetState(), QMConnect::WAIT_START);
    EXPECT_NE(d.reportData.resultBits.load() & ReportData::BitUserStop, 0u);
    EXPECT_EQ(d.IsConnected(), 0);
    EXPECT_FALSE(model->Integrating());
}

TEST_F(CloseQuestion, AfterARunOnlyUnsavedResultsAsk) {
    Run();
    QMConnect& d = *app->meter;
    d.StopMeasure();
    ASSERT_TRUE(drivertest::WaitIdle(d));
    CMainFrame* frame = app->GetMainFrame();
    notifier->answer = platform::NotifyAnswer::No;
    EXPECT_FALSE(frame->Close(false));
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_EQ(notifier->Entries()[0].text,
              "The measured data have not been saved.\r\nDo you want to close Ostrel and discard them?");
    EXPECT_EQ(d.IsConnected(), 1);

    ASSERT_EQ(d.reportData.WriteCsv(dir->Path() + "run.csv", "x", {}), 1);
    ClearMessages();
    EXPECT_TRUE(frame->Close(false));
    EXPECT_TRUE(notifier->Entries().empty());
    EXPECT_EQ(d.IsConnected(), 0);
}

