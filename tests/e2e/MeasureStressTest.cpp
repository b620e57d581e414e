// The measurement thread against a meter that answers as fast as it is asked,
// beside the monitor's polls, the trend model's updates and a message log
// that the UI side empties and reads: the shared data must hold together. The
// ThreadSanitizer pass of ./test runs this program.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "RunHelpers.h"
#include "ScaledClock.h"
#include "TestSupport.h"
#include "core/MeasureMonitor.h"
#include "core/MeasureTrendModel.h"
#include "core/QMConnect.h"
#include "core/SettingData.h"
#include "core/TrendSetup.h"
#include "sim/MeterModel.h"
#include "sim/QmsimServer.h"

namespace {

TEST(MeasureStress, MonitorAndLogClearsBesideAFastRun) {
    // The driver's waits a hundred times shorter; its time limits count
    // only those waits, as the loaded machine that runs this may stall it.
    drivertest::SleepCountingClock fast(100);
    qmsim::MeterOptions o;
    o.modelCode = 3;
    o.stepped = true;  // every update is ready when asked for
    o.load.kind = qmsim::LoadKind::Cyclic;
    o.load.power = 2.0;
    o.load.amplitude = 0.8;
    o.load.periodSeconds = 300;
    auto model = std::make_shared<qmsim::MeterModel>(o);
    qmsim::QmsimServer server(model, qmsim::ServerOptions{});
    ASSERT_TRUE(server.Start());

    testsupport::TempDir dir;
    QMConnect d;
    ASSERT_EQ(d.IsLibraryLoaded(), 1);
    drivertest::AimAtSimulator(d, server.Port());
    ASSERT_EQ(d.Connect(), 1) << d.errorText;
    ReportData& r = d.reportData;
    const RunConditions run{
        .ratedVoltage = "230", .standard = 1, .cycle = 60, .methods = {true, true, true, true, true}, .range = "1A"};

    SettingData settings(dir.Path() + "app", dir.Path() + "docs");
    settings.SetEditionByStandard(1);
    settings.SetCheckPeriod(0);
    settings.SetCheckTrendONOFF(1);
    TrendSetup setup;
    setup.tdivTime = 10;
    setup.autoRange = 1;
    for (int i = 0; i < TrendSetup::TraceCount; ++i) setup.traceOn[i] = 1, setup.traceFunction[i] = i;
    MeasureMonitor monitor(d, settings);
    MeasureTrendModel trend;
    trend.SetSelection({1, 1, 1, 1, 1}, {1, 1, 1, 1, 1});
    trend.ClearForStart(r);
    MonitorView view;
    monitor.Reset(view);
    monitor.Begin(view);

    ASSERT_EQ(d.StartMeasuer(run), 1) << d.GetMessageLog();
    // Past 900 s of meter time the thread appends a stability line every
    // 10 s, while this side keeps emptying the log.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int polls = 0;
    std::string seen;  // the log's last lines, for a run that ends early
    while (std::chrono::steady_clock::now() < until && r.State().ElapsedTime() < 1300) {
        const MeasureMonitor::Poll p = monitor.Tick(view);
        if (p.hadSample) {
            for (int f = 0; f < TrendFunctionCount; ++f) trend.SetLatestValue(p.trend[f], f);
            trend.UpdateAll(true, r, TrendInputs{&setup, true, 0});
        }
        const MeasureStatus s = d.GetStatus();
        EXPECT_LE(s.logLength, 1u << 20);
        if (p.idle) break;
        // Read, then emptied last, so nothing on this side touches the log
        // again before the thread may append to it.
        if (++polls % 3 == 0) {
            seen += d.GetMessageLog();
            if (seen.size() > 4000) seen.erase(0, seen.size() - 2000);
            d.ClearMessageLog();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    d.StopMeasure();
    ASSERT_TRUE(drivertest::WaitIdle(d, 30));
    d.JoinMeasureThread();
    EXPECT_EQ(d.Disconnect(), 1);

    EXPECT_GT(polls, 50);
    EXPECT_GE(r.State().ElapsedTime(), 1300)
        << r.GetStopFactorText() << " (bits " << r.resultBits.load() << ")\n" << seen << d.GetMessageLog();
    EXPECT_GT(r.SampleCount(), 100u);
    EXPECT_FALSE(trend.CopyCurves().lr.empty());
    EXPECT_GT(trend.GetGraph(0).TraceStore(0).Size(), 50u);
}

}  // namespace
