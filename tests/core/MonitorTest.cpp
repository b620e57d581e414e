// The measuring monitor's poll fed from a measured-data store with known
// samples: field texts, the limit latches at their single-precision
// boundaries, the end-of-run time base and stop notice.
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/MeasureMonitor.h"
#include "core/QMConnect.h"
#include "core/RunSafety.h"
#include "core/SettingData.h"

namespace {

struct Rig {
    testsupport::RecordingNotifier boxes;  // the missing library's notice
    testsupport::TempDir dir;
    QMConnect meter{"libno-such-busgate.so"};
    SettingData settings{dir.Path() + "app", dir.Path() + "docs"};
    MeasureMonitor monitor{meter, settings};
    MonitorView view;

    Rig() {
        settings.SetEditionByStandard(1);
        meter.state = QMConnect::RUN;
        monitor.Reset(view);
        monitor.Begin(view);
    }
    ~Rig() { meter.state = QMConnect::WAIT_START; }
    void Sample(double cf, double power, double time = 10, double energy = 0.01) {
        MeasSample s;
        s.voltage = 229.9876;
        s.frequency = 50.0004;
        s.crestFactorU = cf;
        s.power = power;
        s.energy = energy;
        s.time = time;
        s.apparentPower = 4.0;
        s.powerFactor = 0.5;
        meter.reportData.AppendSample(s);
    }
    std::string Text(int field) const { return view.text[field]; }
};

TEST(MonitorPoll, FieldsComeFromTheNewestSample) {
    Rig r;
    r.meter.elapsedSeconds = 75;
    MeasureMonitor::Poll p = r.monitor.Tick(r.view);
    EXPECT_FALSE(p.hadSample);  // no sample yet: only the elapsed time
    EXPECT_EQ(r.Text(MonitorField::Elapsed), "00:01:15");
    EXPECT_EQ(r.Text(MonitorField::Voltage), "");

    r.Sample(1.414, 2.5, 36, 0.025);
    p = r.monitor.Tick(r.view);
    EXPECT_TRUE(p.hadSample);
    EXPECT_FALSE(p.idle);
    EXPECT_EQ(r.Text(MonitorField::Voltage), "229.988 V");
    EXPECT_EQ(r.Text(MonitorField::Frequency), "50.000 Hz");
    EXPECT_EQ(r.Text(MonitorField::Power), "2.500 W");
    EXPECT_EQ(r.Text(MonitorField::AveragePower), "2.500 W");  // 0.025 Wh over 36 s
    EXPECT_EQ(r.Text(MonitorField::Energy), "0.025 Wh");
    EXPECT_EQ(r.Text(MonitorField::CrestValue), "1.414");
    EXPECT_EQ(r.Text(MonitorField::ThdValue), "---");  // no harmonics option
    EXPECT_EQ(r.Text(MonitorField::DataState), "-");   // the second edition judges nothing here
    EXPECT_EQ(r.Text(MonitorField::State), "-");
    EXPECT_FLOAT_EQ(p.trend[0], 2.5f);
    EXPECT_FLOAT_EQ(p.trend[3], 2.5f);
    EXPECT_EQ(p.trend[10], 0.0f);
    EXPECT_FALSE(p.logChanged);
    r.meter.AppendMessageLog("00:00:36 Starting Measurement\r\n");
    EXPECT_TRUE(r.monitor.Tick(r.view).logChanged);
    EXPECT_EQ(r.view.log, "00:00:36 Starting Measurement\r\n");
    EXPECT_FALSE(r.monitor.Tick(r.view).logChanged);  // rewritten only when its length changed
}

// No "inf" or "nan" on the page: a meter's over-range value, a sample at 0 s.
TEST(MonitorPoll, ValuesWithoutMeaningShowDashes) {
    Rig r;
    r.Sample(1.414, 9.91e37, 0, 0.0);
    r.meter.reportData.AppendSample(MeasSample{230, 10000.0, 0, 1.4, 2, 1, 0, 0.5, 1, 0});
    r.monitor.Tick(r.view);
    EXPECT_EQ(r.Text(MonitorField::AveragePower), "--- W");
    EXPECT_EQ(r.Text(MonitorField::Frequency), "--- Hz");
    r.Sample(1.414, 9.91e37, 5, 0.0);
    const MeasureMonitor::Poll p = r.monitor.Tick(r.view);
    EXPECT_EQ(r.Text(MonitorField::Power), "--- W");
    for (const std::string& t : r.view.text) {
        EXPECT_EQ(t.find("nan"), std::string::npos) << t;
        EXPECT_EQ(t.find("inf"), std::string::npos) << t;
    }
    EXPECT_TRUE(IsInvalidTrendValue(p.trend[0]) || p.trend[0] > 9.9e36f);
}

// The limits compare single-precision values with the double limits: a crest
// factor of exactly 1.49 lies above (its float is 1.4900000095...), 1.34 does not
// lie below; a latch fires once per run and the State stays "Out of Range".
TEST(MonitorPoll, CrestFactorLatchAtTheFloatBoundaries) {
    const struct {
        double cf;
        bool out;
    } cases[] = {{1.34, false}, {1.49, true}, {1.3399999, true}, {1.4899999, false}, {1.414, false}};
    for (const auto& c : cases) {
        Rig r;
        r.Sample(c.cf, 1.0);
        r.monitor.Tick(r.view);
        EXPECT_EQ(r.Text(MonitorField::State), c.out ? "Out of Range" : "-") << c.cf;
        EXPECT_EQ(r.meter.GetMessageLog().find("(CF) Out of Range") != std::string::npos, c.out) << c.cf;
    }
    Rig r;
    r.meter.elapsedSeconds = 5;
    r.Sample(1.6, 1.0);
    r.monitor.Tick(r.view);
    r.Sample(1.414, 1.0);
    r.monitor.Tick(r.view);
    r.Sample(1.7, 1.0);
    r.monitor.Tick(r.view);
    const std::string log = r.meter.GetMessageLog();
    EXPECT_EQ(log, "00:00:05 (CF) Out of Range\r\n");
    EXPECT_EQ(r.Text(MonitorField::State), "Out of Range");
}

TEST(MonitorPoll, PowerVariationAndFirstEditionState) {
    Rig r;
    r.settings.SetEditionByStandard(0);
    r.Sample(1.414, 1.00);
    r.Sample(1.414, 1.05);  // 5 % up from the minimum: not above the limit
    r.monitor.Tick(r.view);
    const double v = r.meter.reportData.State().maxVariation;
    EXPECT_EQ(static_cast<float>(v) > 5.0, r.Text(MonitorField::DataState) == "Unstable") << v;
    r.Sample(1.414, 1.2);
    r.monitor.Tick(r.view);
    EXPECT_EQ(r.Text(MonitorField::DataState), "Unstable");
    r.Sample(1.414, 1.3);
    r.monitor.Tick(r.view);
    const std::string log = r.meter.GetMessageLog();
    EXPECT_EQ(log.find("(Power Variation) Over Limit"), log.rfind("(Power Variation) Over Limit"));
    EXPECT_NE(log.find("(Power Variation) Over Limit"), std::string::npos);
}

// Each limit note is written once per run: a second run in the same window
// notes it again.
TEST(MonitorPoll, LimitNotesReturnInTheNextRun) {
    const struct {
        const char* note;
        double cf, firstPower, secondPower;
    } cases[] = {
        {"(Power Variation) Over Limit", 1.414, 1.0, 1.3},
        {"(CF) Out of Range", 1.6, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        Rig r;
        r.settings.SetEditionByStandard(0);
        for (int run = 1; run <= 2; ++run) {
            r.Sample(c.cf, c.firstPower);
            r.Sample(c.cf, c.secondPower);
            r.monitor.Tick(r.view);
            r.monitor.Tick(r.view);
            r.meter.reportData.ResetForStart();
            r.monitor.Begin(r.view);
        }
        const std::string log = r.meter.GetMessageLog();
        int notes = 0;
        for (size_t at = log.find(c.note); at != std::string::npos; at = log.find(c.note, at + 1)) ++notes;
        EXPECT_EQ(notes, 2) << log;
    }
}

TEST(MonitorPoll, IdleDriverEndsThePolling) {
    Rig r;
    r.meter.state = QMConnect::WAIT_START;
    EXPECT_TRUE(r.monitor.Tick(r.view).idle);
}

TEST(MonitorEnd, TimeBaseWidensToFitTheRun) {
    const struct {
        int tdiv, elapsed, widened;
    } cases[] = {{10, 3600, 370}, {10, 50, 10}, {10, 100, 20}, {10, 10800, 1090}, {100, 12000, 1200},
                 {0, 3600, 370}, {-3, 0, 10}, {1200, 200000, 1200}};
    for (const auto& c : cases)
        EXPECT_EQ(MeasureMonitor::WidenedTdiv(c.tdiv, c.elapsed), c.widened) << c.tdiv << " " << c.elapsed;
}

TEST(MonitorEnd, StopNoticeForRangeFaultsAndALostMeter) {
    const std::string range = " -Please check range setting.\n";
    const std::string lost =
        "Communication Error occurred.\n -The connection to the QM was lost at 01:02:05 (elapsed time).\n -The data "
        "measured until then are kept and can be saved in the \"Output\" step.\n";
    const struct {
        unsigned bits;
        std::string text;
    } cases[] = {
        {ReportData::BitOverRange, "Over Range occurred.\n" + range},
        {ReportData::BitPeakOver, "Peak Over occurred.\n" + range},
        {ReportData::BitPeakOver | ReportData::BitOverRange, "Over Range occurred.\n" + range},
        // The meter's own report wins over the failed exchange that followed it.
        {ReportData::BitOverRange | ReportData::BitCommError, "Over Range occurred.\n" + range},
        {ReportData::BitCommError, lost},
        {ReportData::BitCommError | ReportData::BitLR, lost},
        {ReportData::BitUserStop, ""},
        {ReportData::BitDataError, ""},
        {ReportData::BitMeasurePeriod, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MeasureMonitor::StopReasonText(c.bits, 3725), c.text) << std::hex << c.bits;
}

TEST(MonitorReset, FixedPeriodTotalAndProgress) {
    Rig r;
    r.settings.SetEditionByStandard(2);  // a manual procedure: the smaller of period and ten cycles
    r.meter.reportData.SetConditions({.standard = 2, .period = 900, .cycle = 60});
    r.monitor.Reset(r.view);
    r.monitor.Begin(r.view);
    EXPECT_EQ(r.view.progressRange, 600);
    EXPECT_EQ(r.Text(MonitorField::Elapsed), "00:00:00 / 00:10:00");
    EXPECT_EQ(r.Text(MonitorField::CrestRange), "1.34 - 1.49");
    r.meter.elapsedSeconds = 700;  // past the total: the bar stays full
    r.monitor.Tick(r.view);
    EXPECT_EQ(r.view.progress, 600);
    EXPECT_EQ(r.Text(MonitorField::Elapsed), "00:11:40 / 00:10:00");
}

// Which actions ask before results are lost: a close always during a run,
// anything else only over measured data that were not saved.
TEST(RunSafety, QuestionsOnlyWhereSomethingWouldBeLost) {
    using runsafety::Discard;
    const struct {
        Discard what;
        bool running, unsaved;
        const char* starts;
    } cases[] = {
        {Discard::Close, true, false, "Measurement is running.\r\n"},
        {Discard::Close, true, true, "Measurement is running.\r\n"},
        {Discard::Close, false, true, "The measured data have not been saved.\r\n"},
        {Discard::Close, false, false, ""},
        {Discard::Start, false, true, "The measured data of the last measurement have not been saved.\r\n"},
        {Discard::Start, false, false, ""},
        {Discard::Disconnect, false, true, "The measured data have not been saved.\r\nDo you want to disconnect"},
        {Discard::Disconnect, false, false, ""},
    };
    for (const auto& c : cases) {
        const std::string q = runsafety::DiscardQuestion(c.what, c.running, c.unsaved);
        EXPECT_EQ(q.substr(0, std::string(c.starts).size()), c.starts) << int(c.what) << c.running << c.unsaved;
        EXPECT_EQ(q.empty(), std::string(c.starts).empty());
    }
}

TEST(RunSafety, OnlyYesDiscardsAndNothingToLoseAsksNothing) {
    Rig r;  // a running measurement
    r.boxes.answer = platform::NotifyAnswer::No;
    EXPECT_FALSE(runsafety::ConfirmDiscard(runsafety::Discard::Close, r.meter));
    r.boxes.answer = platform::NotifyAnswer::Ok;  // a box closed some other way
    EXPECT_FALSE(runsafety::ConfirmDiscard(runsafety::Discard::Close, r.meter));
    r.boxes.answer = platform::NotifyAnswer::Yes;
    EXPECT_TRUE(runsafety::ConfirmDiscard(runsafety::Discard::Close, r.meter));
    const auto asked = r.boxes.Entries().size();
    r.meter.state = QMConnect::WAIT_START;
    EXPECT_TRUE(runsafety::ConfirmDiscard(runsafety::Discard::Start, r.meter));  // no samples
    EXPECT_EQ(r.boxes.Entries().size(), asked);
    const auto last = r.boxes.Entries().back();
    EXPECT_EQ(last.title, "Ostrel");
    EXPECT_EQ(last.buttons, platform::NotifyButtons::YesNoDefaultNo);
}

// Every question whose Yes throws a run away has No as its default, so that
// Return on it keeps the data.
TEST(RunSafety, EveryDiscardQuestionDefaultsToNo) {
    using runsafety::Discard;
    Rig r;
    r.meter.reportData.ResetForStart();  // a run whose results are not yet saved
    r.Sample(1.5, 2.0);
    const struct {
        Discard what;
        int state;
    } cases[] = {{Discard::Close, QMConnect::RUN},
                 {Discard::Close, QMConnect::WAIT_START},
                 {Discard::Start, QMConnect::WAIT_START},
                 {Discard::Disconnect, QMConnect::WAIT_START}};
    r.boxes.answer = platform::NotifyAnswer::No;
    for (const auto& c : cases) {
        r.meter.state = c.state;
        const size_t before = r.boxes.Entries().size();
        EXPECT_FALSE(runsafety::ConfirmDiscard(c.what, r.meter));
        ASSERT_EQ(r.boxes.Entries().size(), before + 1) << int(c.what) << " " << c.state;
        EXPECT_EQ(r.boxes.Entries().back().text, runsafety::DiscardQuestion(c.what, c.state == QMConnect::RUN, true));
        EXPECT_EQ(r.boxes.Entries().back().buttons, platform::NotifyButtons::YesNoDefaultNo)
            << r.boxes.Entries().back().text;
    }
}

// A STOP within a second of the start having been handled is the tail of a
// double click; later it stops the run.
TEST(RunSafety, StopGuardIgnoresOnlyTheFirstMoment) {
    int64_t now = 5000;
    StopGuard g([&] { return now; });
    EXPECT_TRUE(g.StopAllowed());  // no start handled yet
    g.Started();
    EXPECT_FALSE(g.StopAllowed());
    now += StopGuard::GuardMs - 1;
    EXPECT_FALSE(g.StopAllowed());
    now += 1;
    EXPECT_TRUE(g.StopAllowed());
    g.Started();
    EXPECT_FALSE(g.StopAllowed());
}

}  // namespace
