// Closing the main window while a measurement runs, through the program's
// real path: the driver binds libbusgate.so and talks to a simulated meter.
#include <memory>

#include "RunHelpers.h"
#include "GuiTestMain.h"
#include "app/MainFrame.h"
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
    r.ratedVoltage = "230";
    r.currentRange = "1A";
    r.standardIndex = 0;
    r.fixedPeriodMode = 1;
    r.periodTime = 3600;
    r.cycleTime = 60;
    ASSERT_EQ(d.StartMeasuer(), 1) << d.GetMessageLog();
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
