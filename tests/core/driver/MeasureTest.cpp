// The measurement thread: stop rules, state hand-over, joins, and readers
// on other threads, against a scripted meter whose time advances per reading.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>

#include "RunHelpers.h"
#include "TestMeter.h"
#include "TestSupport.h"
#include "core/AppLog.h"
#include "core/QMConnect.h"

using drivertest::Conforming;
using drivertest::TestMeter;

namespace {

// A QM640 without harmonics: nine-item replies; each reading advances the
// meter's time by `step` seconds.
struct SimMeter {
    // integrating follows START and STOP;RESET. t is the meter's whole-second clock. Each *At
    // field is a meter time from which a fault holds; -1 turns that fault off.
    std::atomic<bool> integrating{false};
    std::atomic<int> t{0};
    int step = 1;
    int overAt = -1, peakAt = -1, silentAt = -1, garbageAt = -1, stallAt = -1;
    std::function<double(int)> power = [](int) { return 0.5; };

    // The status reply has bit 0 while integrating, unless stallAt has been reached; from overAt
    // it also has 0x100, and from peakAt 0x8000. Only a value query moves time, taking the next
    // entry of times or else adding step, so with step 1 the first reading reports 1. silentAt
    // gives no reply, garbageAt a three-item reply, and every other command goes to Conforming.
    std::optional<std::string> Handle(const std::string& cmd) {
        if (cmd == ":INTEG:START") integrating = true;
        if (cmd == ":INTEG:STOP;:INTEG:RESET") integrating = false;
        if (cmd == "STAT:EESR?") {
            int v = integrating && !(stallAt >= 0 && t >= stallAt) ? 1 : 0;
            if (overAt >= 0 && t >= overAt) v |= 0x100;
            if (peakAt >= 0 && t >= peakAt) v |= 0x8000;
            return std::to_string(v) + "\n";
        }
        if (cmd == ":NUMERIC:NORMAL:VALUE?") {
            if (silentAt >= 0 && t >= silentAt) return std::nullopt;
            if (garbageAt >= 0 && t >= garbageAt) return std::string("1.0,2.0,3\n");
            if (!times.empty()) {
                t = times.front();
                times.pop_front();
            } else {
                t += step;
            }
            return Reading(t);
        }
        return Conforming("KELVARIN,531201,S,F\n", "\n", cmd);
    }
    // Nine fields; the third is p, the fourth p*now/3600, the seventh 2p and the last the time.
    // Example: now 3600 and p 0.5 give 0.5000,0.500000 and 1.0000.
    std::string Reading(int now) const {
        const double p = power(now);
        char text[200];
        std::snprintf(text, sizeof text, "1.414,2.000,%.4f,%.6f,50.000,100.00,%.4f,0.500,%d\n", p,
                      p * now / 3600.0, p * 2, now);
        return text;
    }
    // Whole-second times of the first readings, as the meter reports them.
    std::deque<int> times;
};

// Members are built in declaration order and destroyed in reverse, so d is destroyed, and its
// thread stopped, while meter, sim and the scaled clock still exist for the handler the thread
// calls.
struct MeterRun {
    // Over Ethernet a QM640 updates once a second, over VXI-11 every 200 ms.
    explicit MeterRun(int factor = 2000, int wire = 4) : fast(factor) {
        // The handler is set before Connect, so the identification queries are already answered by
        // sim.
        meter.handler = [this](const std::string& cmd) { return sim.Handle(cmd); };
        d = std::make_unique<QMConnect>("libfakebusgate.so");
        d->wire = wire;
        d->address = "a,b,c";
        d->SetSelectedModel(3);
        connected = d->Connect() == 1;
    }
    bool WaitIdle() { return drivertest::WaitIdle(*d); }
    bool WaitSamples(size_t n) { return drivertest::WaitSamples(*d, n, 20); }
    std::string LastLogLine() const { return drivertest::LastLogLine(*d); }

    drivertest::ScaledClock fast;
    SimMeter sim;
    TestMeter meter;
    std::unique_ptr<QMConnect> d;
    bool connected = false;
    // Defaults: a 300 s fixed period with standard 0; tests override fields before starting.
    RunConditions run{.ratedVoltage = "100", .standard = 0, .period = 300, .cycle = 60, .range = "1A"};
};

TEST(MeasureThread, FixedPeriodStopsAfterTheLastSampleOfThePeriod) {
    MeterRun r;
    ASSERT_TRUE(r.connected);
    ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
    ASSERT_TRUE(r.WaitIdle());
    const auto samples = r.d->reportData.CopySamples();
    // With step 1 each reading advances the meter by one second, so readings 1 through 300 fill
    // exactly the period and the last one ends the run.
    ASSERT_EQ(samples.size(), 300u);
    EXPECT_DOUBLE_EQ(samples.back().time, 300.0);
    EXPECT_EQ(r.d->reportData.resultBits.load(), 0x100u);
    EXPECT_EQ(r.d->GetMeasuredSeconds(), 299);
    EXPECT_EQ(r.d->GetMessageLog(),
              "[Starting]\r\nInitializing QM\r\nInformation: No Harmonics Option.\r\n"
              "00:00:00 Starting Measurement\r\n00:05:00 Finishing Measurement (Measure Period)\r\n");
    const auto t = r.meter.Transcript();
    EXPECT_EQ(t.back(), ":INTEG:STOP;:INTEG:RESET");
    // The first poll's status reply is thrown away.
    const auto start = std::find(t.begin(), t.end(), ":INTEG:START");
    ASSERT_NE(start, t.end());
    EXPECT_EQ(*(start + 1), ":STAT:ERR?");
    EXPECT_EQ(*(start + 2), "STAT:EESR?");
    EXPECT_EQ(*(start + 3), "STAT:EESR?");
    EXPECT_EQ(*(start + 4), ":NUMERIC:NORMAL:VALUE?");
}

// The manual procedures run min(period, ten cycles). A cycle time from a
// settings file can be large: ten cycles must not wrap into a negative limit
// that ends the run at its first reading.
TEST(MeasureThread, ManualProcedurePeriod) {
    // Case one: ten cycles of 12 s is 120 s, below the 300 s period, so 120 samples. Case two: ten
    // cycles of 300000000 is 3000000000, above the int maximum of 2147483647, and the expected
    // result is the plain 5 s period.
    struct Case { int period, cycle; size_t samples; const char* line; };
    const Case cases[] = {
        {300, 12, 120, "00:02:00 Finishing Measurement (Measure Period)"},
        {5, 300000000, 5, "00:00:05 Finishing Measurement (Measure Period)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycle);
        MeterRun r;
        ASSERT_TRUE(r.connected);
        r.run = {.ratedVoltage = "100", .standard = 2, .period = c.period, .cycle = c.cycle, .range = "1A"};
        ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
        ASSERT_TRUE(r.WaitIdle());
        EXPECT_EQ(r.d->reportData.SampleCount(), c.samples);
        EXPECT_EQ(r.LastLogLine(), c.line);
    }
}

TEST(MeasureThread, ThreeHourLimit) {
    MeterRun r;
    ASSERT_TRUE(r.connected);
    // step 10 with standard 1 reaches the three-hour limit in 1080 readings; the expected bit is
    // 0x200.
    r.sim.step = 10;
    r.run.standard = 1;
    ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
    ASSERT_TRUE(r.WaitIdle());
    EXPECT_EQ(r.d->reportData.resultBits.load(), 0x200u);
    EXPECT_EQ(r.d->GetMeasuredSeconds() + 1, 10800);
    const std::string log = r.d->GetMessageLog();
    EXPECT_NE(log.find("[Abort] 3 Hours elapsed.\r\n03:00:00 Finishing Measurement (Time Limit)\r\n"),
              std::string::npos);
}

TEST(MeasureThread, StablePowerEndsTheRun) {
    MeterRun r;
    ASSERT_TRUE(r.connected);
    r.sim.step = 10;
    r.run.standard = 1;
    // A constant 0.5 power makes the LR method find stability, which must set bit 0x1 and end the
    // run before 10800 s.
    r.run.methods[MethodLR] = true;
    ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
    ASSERT_TRUE(r.WaitIdle());
    EXPECT_EQ(r.d->reportData.resultBits.load() & 0x1u, 0x1u);
    EXPECT_EQ(r.LastLogLine().substr(9), "Finishing Measurement (LR Stable)");
    EXPECT_LT(r.d->GetMeasuredSeconds(), 10800);
    // Each evaluation that ran a method left its trace line.
    EXPECT_NE(r.d->GetMessageLog().find(" LR:"), std::string::npos);
}

// The meter can update between the status poll and the reading, so the next
// poll announces values already read. Read again, they carry the newest
// sample's time: they are no new sample. A time that goes back is no data of
// this run.
TEST(MeasureThread, SampleTimesNeverRepeatOrGoBack) {
    struct Case {
        const char* name;
        int wire;
        std::deque<int> times;
        int period;
        std::vector<int> storedMs;
        unsigned bits;
    };
    const Case cases[] = {
        {"1 s updates, one read twice", 4, {1, 2, 2, 3, 4}, 4, {1000, 2000, 3000, 4000}, 0x100},
        {"200 ms updates, the first second's last read twice", 8, {0, 0, 0, 0, 0, 1, 1}, 1,
         {200, 400, 600, 800, 1000}, 0x100},
        {"200 ms updates, a whole second read twice", 8, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2}, 2,
         {200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000}, 0x100},
        {"time going back", 4, {1, 2, 3, 2, 4}, 10, {1000, 2000, 3000}, 0x20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterRun r(2000, c.wire);
        ASSERT_TRUE(r.connected);
        r.sim.times = c.times;
        r.run.period = c.period;
        ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
        ASSERT_TRUE(r.WaitIdle());
        std::vector<int> storedMs;
        for (const MeasSample& s : r.d->reportData.CopySamples()) storedMs.push_back(int(std::lround(s.time * 1000)));
        EXPECT_EQ(storedMs, c.storedMs);
        EXPECT_EQ(r.d->reportData.resultBits.load(), c.bits);
    }
}

// At 200 ms updates each whole ten seconds is read twice here (the meter
// updated between poll and read): the second reply stores t + 0.2, and the
// power is judged once, on the reply after the sample at t, never again on
// the replies that follow within that second.
TEST(MeasureThread, StabilityIsJudgedOncePerTenSeconds) {
    MeterRun r(2000, 8);
    ASSERT_TRUE(r.connected);
    // Each multiple of ten seconds is reported twice, up to the three-hour end.
    for (int t = 10; t <= 10800; t += 10) r.sim.times.insert(r.sim.times.end(), {t, t});
    // Power rises by 0.001 per second, so LR never finds stability and only the time limit can end
    // the run.
    r.sim.power = [](int now) { return 0.5 + 0.001 * now; };  // rising: never stable
    r.run.standard = 1;
    r.run.methods[MethodLR] = true;
    ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
    ASSERT_TRUE(r.WaitIdle());
    EXPECT_EQ(r.d->reportData.resultBits.load(), ReportData::BitTimeLimit);
    const std::string log = r.d->GetMessageLog();
    int judged = 0;
    for (size_t at = log.find(" LR:"); at != std::string::npos; at = log.find(" LR:", at + 1)) ++judged;
    // Judgements from 900 s to 10800 s in 10 s steps: (10800 - 900) / 10 + 1 = 991, one per ten
    // seconds despite the doubled readings.
    EXPECT_EQ(judged, (10800 - 900) / 10 + 1);  // LR is open from 900 s to 10800 s
}

TEST(MeasureThread, MeterReportedStops) {
    struct Case { int over, peak; unsigned bits; const char* lines; const char* factor; };
    const Case cases[] = {
        {20, -1, 0x40000, "[Error] Over Range detected.\r\n", "OVER RANGE Error"},
        {-1, 20, 0x80000, "[Error] Peak Over detected.\r\n", "PEAK OVER Error"},
        {20, 20, 0xC0000, "[Error] Over Range detected.\r\n[Error] Peak Over detected.\r\n", "OVER RANGE Error"},
    };
    for (const Case& c : cases) {
        MeterRun r;
        ASSERT_TRUE(r.connected);
        r.sim.overAt = c.over;
        r.sim.peakAt = c.peak;
        ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
        ASSERT_TRUE(r.WaitIdle());
        EXPECT_EQ(r.d->reportData.resultBits.load(), c.bits);
        const std::string log = r.d->GetMessageLog();
        EXPECT_NE(log.find(c.lines), std::string::npos) << log;
        EXPECT_EQ(r.LastLogLine(), "00:00:20 Finishing Measurement (" + std::string(c.factor) + ")");
    }
}

// Each stop the meter reports leaves its own migration line in the
// application log, also when the other one already stopped the run.
TEST(MeasureThread, MeterReportedStopsAreLoggedEach) {
    testsupport::TempDir dir;
    // Logs to a fresh temporary directory; Closer closes the log even when an ASSERT returns
    // early.
    ASSERT_TRUE(LogInit(dir.Path(), "Ostrel", 0, LogFormatTextFile));
    struct Closer { ~Closer() { LogClose(); } } closeOnReturn;
    const std::string file = LogCurrentFile();
    {
        MeterRun r;
        ASSERT_TRUE(r.connected);
        r.sim.overAt = 5;
        r.sim.peakAt = 5;
        ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
        ASSERT_TRUE(r.WaitIdle());
    }
    LogClose();
    const std::string text = testsupport::ReadFile(file);
    EXPECT_NE(text.find("RUN -> STOP (Over Range detected)"), std::string::npos);
    EXPECT_NE(text.find("RUN -> STOP (Peak Over detected)"), std::string::npos);
}

TEST(MeasureThread, CommunicationAndDataErrors) {
    for (bool data : {false, true}) {
        MeterRun r;
        ASSERT_TRUE(r.connected);
        (data ? r.sim.garbageAt : r.sim.silentAt) = 30;
        ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
        ASSERT_TRUE(r.WaitIdle());
        EXPECT_EQ(r.d->reportData.resultBits.load(), data ? 0x20000u : 0x10000u);
        EXPECT_EQ(r.d->reportData.GetStopFactorText(), data ? "DATA Error" : "COMM Error");
        const std::string log = r.d->GetMessageLog();
        EXPECT_EQ(log.find("Finishing Measurement"), std::string::npos);
        EXPECT_NE(log.find(data ? "Error: Invalid data received.\r\n" : "Communication Error\r\nSend or Receive error."),
                  std::string::npos);
        // Readings 1 through 30 are stored; the 31st query is the one that fails.
        EXPECT_EQ(r.d->reportData.SampleCount(), 30u);
        const auto t = r.meter.Transcript();
        ASSERT_GE(t.size(), 2u);
        // The integration is stopped and reset, with the error check.
        EXPECT_EQ(t[t.size() - 2], ":INTEG:STOP;:INTEG:RESET");
        EXPECT_EQ(t.back(), ":STAT:ERR?");
    }
}

// Idle means the meter has already been told to stop and reset: a START
// right at the end must not meet the old run's reset. The driver's state is
// taken as each command reaches the meter, so a wrong order fails every time.
TEST(MeasureThread, TheMeterIsStoppedBeforeTheDriverTurnsIdle) {
    struct Case { const char* name; int silentAt, garbageAt; unsigned bits; };
    const Case cases[] = {{"period", -1, -1, ReportData::BitMeasurePeriod},
                          {"communication error", 3, -1, ReportData::BitCommError},
                          {"data error", -1, 4, ReportData::BitDataError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterRun r;
        ASSERT_TRUE(r.connected);
        r.run.period = 5;
        r.sim.silentAt = c.silentAt;
        r.sim.garbageAt = c.garbageAt;
        std::mutex mu;
        std::vector<std::string> sentWhileIdle;
        bool stopped = false;
        // Records every command that reaches the meter while the driver is already idle; mu guards
        // the shared state because the handler runs on the measurement thread.
        r.meter.handler = [&](const std::string& cmd) {
            std::lock_guard<std::mutex> lock(mu);
            stopped = stopped || cmd == ":INTEG:STOP;:INTEG:RESET";
            if (r.d->GetState() == QMConnect::WAIT_START) sentWhileIdle.push_back(cmd);
            return r.sim.Handle(cmd);
        };
        ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
        ASSERT_TRUE(r.WaitIdle());
        // Joining after the state turns idle ensures nothing more can be sent before the recorded
        // commands are checked.
        r.d->JoinMeasureThread();
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(r.d->reportData.resultBits.load(), c.bits);
        EXPECT_TRUE(stopped);
        EXPECT_EQ(sentWhileIdle, std::vector<std::string>{});
    }
}

TEST(MeasureThread, MeterThatStopsUpdatingEndsTheRun) {
    MeterRun r;
    ASSERT_TRUE(r.connected);
    // From second 20 the status no longer shows integration, so no value query follows and time
    // stays at 20.
    r.sim.stallAt = 20;
    ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
    const int64_t t0 = platform::GetClock().MonotonicMs();
    ASSERT_TRUE(r.WaitIdle());
    // The driver must keep waiting for at least 30000 ms on the test clock before giving up with
    // the communication-error bit.
    EXPECT_GE(platform::GetClock().MonotonicMs() - t0, 30000);
    EXPECT_EQ(r.d->reportData.resultBits.load(), 0x10000u);
    EXPECT_EQ(r.d->reportData.SampleCount(), 20u);
    EXPECT_EQ(r.LastLogLine(), "00:00:20 Error: No data from QM.");
    EXPECT_EQ(r.meter.Transcript().back(), ":STAT:ERR?");
}

TEST(MeasureThread, FailedIntegrationStartDoesNotKeepTheLastRunsFactor) {
    MeterRun r;
    ASSERT_TRUE(r.connected);
    r.run.period = 5;
    ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
    ASSERT_TRUE(r.WaitIdle());
    ASSERT_EQ(r.d->reportData.resultBits.load(), 0x100u);
    // sendDelay is cleared, leaving sends undelayed for the second run.
    r.meter.sendDelay = nullptr;
    bool refuse = true;
    r.meter.handler = [&](const std::string& cmd) -> std::optional<std::string> {
        // Refuses only the error check that follows START, leaving the idle error checks of the
        // first run as before; the new run must report 0x10000, not the previous run's 0x100.
        if (cmd == ":STAT:ERR?" && refuse && r.sim.integrating) return std::string("113,\"x\"");
        return r.sim.Handle(cmd);
    };
    ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
    ASSERT_TRUE(r.WaitIdle());
    EXPECT_EQ(r.d->reportData.resultBits.load(), 0x10000u);
}

TEST(MeasureThread, UserStopInEveryPhase) {
    {   // while running
        MeterRun r;
        ASSERT_TRUE(r.connected);
        r.run.period = 100000;
        ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
        ASSERT_TRUE(r.WaitSamples(5));
        r.d->StopMeasure();
        ASSERT_TRUE(r.WaitIdle());
        EXPECT_EQ(r.d->reportData.resultBits.load(), 0x1000u);
        EXPECT_EQ(r.LastLogLine().substr(9), "Finishing Measurement (User Stop)");
    }
    {   // while the integration is being started: the stop waits for RUN
        MeterRun r;
        ASSERT_TRUE(r.connected);
        r.run.period = 100000;
        // Holding START at the meter for 300 ms keeps the driver in START when StopMeasure is
        // called.
        r.meter.sendDelay = [](const std::string& c) { return c == ":INTEG:START" ? 300 : 0; };
        ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
        EXPECT_EQ(r.d->GetState(), QMConnect::START);
        r.d->StopMeasure();
        ASSERT_TRUE(r.WaitIdle());
        EXPECT_EQ(r.d->reportData.resultBits.load(), 0x1000u);
    }
    {   // while the run finishes: nothing sticks and the factor stays
        MeterRun r;
        ASSERT_TRUE(r.connected);
        r.run.period = 3;
        // Delaying STOP;RESET keeps the driver in STOP long enough for the loop to see it;
        // StopMeasure must then return only once it is idle.
        r.meter.sendDelay = [](const std::string& c) { return c == ":INTEG:STOP;:INTEG:RESET" ? 300 : 0; };
        ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
        // Polls at most 20000 times 200 µs, about 4 s, for the finishing phase.
        for (int i = 0; i < 20000 && r.d->GetState() != QMConnect::STOP; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        r.d->StopMeasure();
        EXPECT_EQ(r.d->GetState(), QMConnect::WAIT_START);
        // A stop that arrives while finishing must not replace the period factor 0x100 with a user
        // stop.
        EXPECT_EQ(r.d->reportData.resultBits.load(), 0x100u);
        // Idle means the meter has been told to stop.
        EXPECT_EQ(r.meter.Transcript().back(), ":INTEG:STOP;:INTEG:RESET");
        // A second StopMeasure while idle must leave the driver able to start again.
        r.d->StopMeasure();
        EXPECT_EQ(r.d->StartMeasuer(r.run), 1);
        ASSERT_TRUE(r.WaitIdle());
    }
}

TEST(MeasureThread, NewStartIsRefusedWhileARunIsGoingOn) {
    MeterRun r;
    ASSERT_TRUE(r.connected);
    r.run.period = 100000;
    ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
    ASSERT_TRUE(r.WaitSamples(3));
    r.meter.ClearTranscript();
    // A second start while running returns 0, leaves the state at RUN and sends nothing; the check
    // for *CLS shows that no new setup reached the meter.
    EXPECT_EQ(r.d->StartMeasuer(r.run), 0);
    EXPECT_EQ(r.d->GetState(), QMConnect::RUN);
    for (const auto& c : r.meter.Transcript()) EXPECT_NE(c, "*CLS");
    r.d->StopMeasure();
    ASSERT_TRUE(r.WaitIdle());
    EXPECT_EQ(r.d->StartMeasuer(r.run), 1);
    r.d->StopMeasure();
    ASSERT_TRUE(r.WaitIdle());
}

TEST(MeasureThread, DisconnectAndDestructionJoinTheThread) {
    {
        MeterRun r;
        ASSERT_TRUE(r.connected);
        r.run.period = 100000;
        ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
        ASSERT_TRUE(r.WaitSamples(3));
        EXPECT_EQ(r.d->Disconnect(), 1);
        EXPECT_EQ(r.d->GetState(), QMConnect::WAIT_START);
        const auto t = r.meter.Transcript();
        ASSERT_GE(t.size(), 3u);
        // Disconnect stops and resets the integration, then sends *RST; one more command follows
        // that this test does not check.
        EXPECT_EQ(t[t.size() - 3], ":INTEG:STOP;:INTEG:RESET");
        EXPECT_EQ(t[t.size() - 2], "*RST");
        EXPECT_EQ(r.d->reportData.resultBits.load(), 0x1000u);
    }
    {
        MeterRun r;
        ASSERT_TRUE(r.connected);
        r.run.period = 100000;
        ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
        ASSERT_TRUE(r.WaitSamples(3));
        // Destroying the driver mid-run must stop the integration before the thread is gone.
        r.d.reset();
        EXPECT_EQ(r.meter.Transcript().back(), ":INTEG:STOP;:INTEG:RESET");
    }
}

// Model 5 sends the status poll right after START, with no error-queue check in between.
TEST(MeasureThread, QM2900StartsIntegrationWithoutErrorCheck) {
    drivertest::ScaledClock fast(2000);
    TestMeter meter;
    std::atomic<int> t{0};
    meter.handler = [&](const std::string& cmd) -> std::optional<std::string> {
        if (cmd == "STAT:EESR?") return std::string("1\n");
        if (cmd == ":NUMERIC:HARMONICS:VALUE?") return std::string("0.5\n");
        if (cmd == ":NUMERIC:NORMAL:VALUE?") {
            char text[120];
            std::snprintf(text, sizeof text, "1.41,2.0,0.5,0.001,50.0,100.0,1.0,0.5,%d\n", ++t);
            return std::string(text);
        }
        return Conforming("KELVARIN,531101,S,F\n", "\n", cmd);
    };
    QMConnect d("libfakebusgate.so");
    d.wire = 4;
    d.address = "a,b,c";
    d.SetSelectedModel(5);
    ASSERT_EQ(d.Connect(), 1);
    meter.ClearTranscript();
    ASSERT_EQ(d.StartMeasuer({.ratedVoltage = "100", .standard = 0, .period = 3, .range = "1A"}), 1);
    ASSERT_TRUE(drivertest::WaitIdle(d, 10));
    const auto tr = meter.Transcript();
    const auto s = std::find(tr.begin(), tr.end(), ":INTEG:START");
    ASSERT_NE(s, tr.end());
    EXPECT_EQ(*(s + 1), "STAT:EESR?");
    EXPECT_EQ(d.reportData.resultBits.load(), 0x100u);
}

TEST(MeasureThread, ReadersOnOtherThreadsDuringARun) {
    // A slower clock factor of 500 gives the two readers more time to race the 150 s run.
    MeterRun r(500);
    ASSERT_TRUE(r.connected);
    r.run.period = 150;
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    auto reader = [&] {
        while (!done) {
            MeasSample s;
            r.d->reportData.LatestSample(s);
            (void)r.d->GetMessageLog();
            (void)r.d->GetMeasuredSeconds();
            (void)r.d->GetTimePrefix();
            // Clearing the log past 100000 characters keeps it bounded while AppendMessageLog
            // keeps writing from both threads.
            if (r.d->GetMessageLogLength() > 100000) r.d->ClearMessageLog();
            r.d->AppendMessageLog("");
            ++reads;
        }
    };
    std::thread a(reader), b(reader);
    ASSERT_EQ(r.d->StartMeasuer(r.run), 1);
    EXPECT_TRUE(r.WaitIdle());
    done = true;
    a.join();
    b.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(r.d->reportData.SampleCount(), 150u);
}

TEST(MeasureThread, TimePrefixFollowsTheState) {
    // The prefix is hours, minutes and seconds plus a space: 3723 s is 1 h, 2 min and 3 s.
    EXPECT_EQ(FormatElapsedPrefix(0), "00:00:00 ");
    EXPECT_EQ(FormatElapsedPrefix(3723), "01:02:03 ");
    EXPECT_EQ(FormatElapsedPrefix(10800), "03:00:00 ");
    testsupport::RecordingNotifier quiet;
    QMConnect d("libfakebusgate.so");
    // The prefix is empty while idle, zero in START and the elapsed seconds in RUN.
    EXPECT_EQ(d.GetTimePrefix(), "");
    d.state = QMConnect::START;
    EXPECT_EQ(d.GetTimePrefix(), "00:00:00 ");
    d.state = QMConnect::RUN;
    d.elapsedSeconds = 3723;
    EXPECT_EQ(d.GetTimePrefix(), "01:02:03 ");
    d.state = QMConnect::WAIT_START;
}

}  // namespace
