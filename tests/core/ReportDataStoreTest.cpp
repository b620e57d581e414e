// Record state, statistics, stop-factor text, meter groups, update rates and dates.
#include <cfloat>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/ReportData.h"

namespace {

// A default record seeds the maximum power with 0 and the minimum with DBL_MAX, so the first
// UpdateStatistics value replaces both; the minimum crest factor starts at 5000 for the same
// purpose, and every group flag, the result bits, the sample list and the snapshot flag start at
// zero.
TEST(ReportDataStore, FreshRecordHasDefinedValues) {
    ReportData rd;
    const ReportStatistics s = rd.GetStatistics();
    EXPECT_EQ(s.lastTime, 0);
    EXPECT_EQ(s.maxPower, 0);
    EXPECT_EQ(s.minPower, DBL_MAX);
    EXPECT_EQ(s.minCrestFactorU, 5000.0);
    EXPECT_EQ(s.thdValid, 0);
    EXPECT_EQ(rd.resultBits.load(), 0u);
    EXPECT_EQ(rd.groupQM140 + rd.groupQM640 + rd.groupQM520 + rd.groupQM2900 + rd.groupQM4300 + rd.groupQM6700 +
                  rd.groupQM8400,
              0);
    EXPECT_EQ(rd.SampleCount(), 0u);
    EXPECT_EQ(rd.State().snapshotReady, 0);
    EXPECT_EQ(rd.LoadTrend("TrendData.csv"), 1);
}

// Several patterns set more than one bit, so the chosen text shows which bit wins: 0x1001 gives
// "User Stop" although bit 0, also set in 0x3, gives "LR Stable" there, and 0x80004 gives "PEAK
// OVER Error" although 0x4 inside 0x1C gives "SP1 Stable".
TEST(ReportDataStore, StopFactorTextFollowsTheBitOrder) {
    const struct {
        unsigned bits;
        const char* text;
    } cases[] = {
        {0x0, "Unkown Factor"},        {0x3, "LR Stable"},           {0x1C, "SP1 Stable"},
        {0x10, "SAE Stable"},          {0x10100, "Measure Period"},  {0x200, "Time Limit"},
        {0x1001, "User Stop"},         {0x30000, "COMM Error"},      {0x20000, "DATA Error"},
        {0xC0000, "OVER RANGE Error"}, {0x80004, "PEAK OVER Error"}, {0x400, "Stable"},
    };
    for (const auto& c : cases) {
        ReportData rd;
        rd.resultBits = c.bits;
        std::string line = "00:05:00 Finishing Measurement";
        // AppendStopFactorText adds " (text)" to the caller's line, and the static StopFactorText
        // must give the same text from the bits alone, so both paths share one mapping.
        rd.AppendStopFactorText(line);
        EXPECT_EQ(line, std::string("00:05:00 Finishing Measurement (") + c.text + ")") << std::hex << c.bits;
        EXPECT_EQ(ReportData::StopFactorText(c.bits), c.text);
    }
}

// The text is formatted from the bits when asked: a run that ends in a
// communication error never reports the earlier run's cause.
TEST(ReportDataStore, StopFactorTextIsNeverStale) {
    ReportData rd;
    rd.resultBits = 0x100;
    std::string log;
    rd.AppendStopFactorText(log);
    EXPECT_EQ(rd.GetStopFactorText(), "Measure Period");
    // ResetForStart sets resultBits back to zero, so after OR-ing in the communication bit it is
    // the only bit set and the text must follow it.
    rd.ResetForStart();
    rd.resultBits |= ReportData::BitCommError;
    EXPECT_EQ(rd.GetStopFactorText(), "COMM Error");
}

// Codes from -2 to 36 step past both ends of the known ranges, so -2, -1, 35 and 36 must leave
// every group flag clear; the ranges interleave, e.g. 17 to 19 and 24 to 26 share a group while 20
// to 23 belong to another, and the second SetMeterGroup argument shows up as thdInReply.
TEST(ReportDataStore, MeterGroupsByModelCode) {
    for (int code = -2; code <= 36; ++code) {
        ReportData rd;
        rd.SetMeterGroup(code, 1);
        EXPECT_EQ(rd.thdInReply, 1);
        const char* want = "";
        if (code >= 0 && code <= 2)
            want = "140";
        else if (code >= 3 && code <= 4)
            want = "640";
        else if ((code >= 17 && code <= 19) || (code >= 24 && code <= 26))
            want = "520";
        else if (code >= 5 && code <= 8)
            want = "2900";
        else if ((code >= 9 && code <= 12) || (code >= 27 && code <= 30))
            want = "4300";
        else if ((code >= 13 && code <= 16) || (code >= 20 && code <= 23))
            want = "6700";
        else if (code >= 31 && code <= 34)
            want = "8400";
        // Joining the names of all set flags makes a code that sets two groups show as combined
        // text, which a check of one flag would miss.
        const std::string got = std::string(rd.groupQM140 ? "140" : "") + (rd.groupQM640 ? "640" : "") +
                                (rd.groupQM520 ? "520" : "") + (rd.groupQM2900 ? "2900" : "") +
                                (rd.groupQM4300 ? "4300" : "") + (rd.groupQM6700 ? "6700" : "") +
                                (rd.groupQM8400 ? "8400" : "");
        EXPECT_EQ(got, want) << code;
    }
}

// The rate depends on both family and wire: family 3 gives "200MS" on wires 1, 7 and 8 but "1S" on
// wire 4, family 5 gives "500MS" on wire 4, every "1S" row expects an interval of 0, and family
// 255 falls to "1S".
TEST(ReportDataStore, UpdateRateByFamilyAndWire) {
    const struct {
        int family, wire;
        const char* rate;
        double interval;
    } cases[] = {
        {0, 1, "0.25S", 0.25}, {0, 4, "1S", 0},        {3, 1, "200MS", 0.2},  {3, 7, "200MS", 0.2},
        {3, 8, "200MS", 0.2},  {3, 4, "1S", 0},        {5, 1, "200MS", 0.2},  {5, 4, "500MS", 0.5},
        {5, 8, "1S", 0},       {9, 7, "200MS", 0.2},   {13, 3, "500MS", 0.5}, {13, 4, "500MS", 0.5},
        {13, 8, "1S", 0},      {17, 8, "0.25S", 0.25}, {31, 1, "200MS", 0.2}, {31, 3, "1S", 0},
        {255, 1, "1S", 0},
    };
    for (const auto& c : cases) {
        ReportData rd;
        // Both fields are seeded with values no case expects, so a branch that leaves either field
        // untouched fails.
        rd.updateRate = "x";
        rd.updateInterval = 9;
        rd.SetUpdateRate(c.family, c.wire);
        EXPECT_EQ(rd.updateRate, c.rate) << c.family << "/" << c.wire;
        EXPECT_EQ(rd.updateInterval, c.interval) << c.family << "/" << c.wire;
    }
}

TEST(ReportDataStore, StartTimeTexts) {
    // The fake clock fixes the local time SetStartTime reads; the test date shows day, month,
    // year, hours and minutes, the file prefix packs the same into digits, and the seconds are
    // kept only in startTime.
    testsupport::FakeClock clock(testsupport::FakeClock::LocalTimePoint(2018, 10, 31, 5, 32, 7));
    ReportData rd;
    rd.SetStartTime();
    EXPECT_EQ(rd.FormatTestDate(), "31 / 10 / 2018  05:32");
    EXPECT_EQ(rd.FormatFilePrefix(), "20181031_0532_");
    EXPECT_EQ(rd.startTime.dayOfWeek, 3);  // a Wednesday
    EXPECT_EQ(rd.startTime.second, 7);
}

TEST(ReportDataStore, RunningStatistics) {
    ReportData rd;
    rd.ResetForStart();
    rd.UpdateStatistics(1.41, 10.0);
    rd.UpdateStatistics(1.50, 5.0);
    rd.UpdateStatistics(1.30, 8.0);
    ReportStatistics s = rd.GetStatistics();
    EXPECT_EQ(s.maxPower, 10.0);
    EXPECT_EQ(s.minPower, 5.0);
    // Variation is the spread as a percentage of the maximum: (10 - 5) / 10 × 100 = 50.
    EXPECT_DOUBLE_EQ(s.maxVariation, 50.0);
    EXPECT_EQ(rd.State().MaxCrestFactorText(), "1.500");
    EXPECT_EQ(rd.State().MinCrestFactorText(), "1.300");
    EXPECT_EQ(rd.State().MaxPowerText(), "10.000");
    // Zero power everywhere: no variation, no division.
    rd.ResetForStart();
    rd.UpdateStatistics(1.4, 0.0);
    EXPECT_EQ(rd.State().maxVariation, 0);
    // A minimum above 5000 W is still found.
    rd.ResetForStart();
    rd.UpdateStatistics(1.4, 6000.0);
    rd.UpdateStatistics(1.4, 6100.0);
    EXPECT_EQ(rd.GetStatistics().minPower, 6000.0);
}

TEST(ReportDataStore, ResetForStartKeepsTheSnapshotAndRestartsTheWindow) {
    ReportData rd;
    rd.SetConditions({.methods = {true}});
    rd.ResetForStart();
    // Each sample carries 10 W at times 1 to 900 s, with the energy field growing by 10/3600 per
    // second; with methods set to {true}, EvalStability must judge this steady run stable.
    for (int t = 1; t <= 900; ++t)
        rd.AppendSample(MeasSample{230, 50, 1.0, 1.4, 2, 10.0, t * 10.0 / 3600, 1, 10, double(t)});
    ASSERT_EQ(rd.EvalStability(), 1);
    rd.OnStabilized();
    EXPECT_EQ(rd.GetStatistics().firstValidTime, 300);
    rd.resultBits = 0x101;
    // ResetForStart empties the live list and the result bits, but the snapshot taken by
    // EvalStability still holds all 900 samples after it.
    rd.ResetForStart();
    EXPECT_EQ(rd.SampleCount(), 0u);
    EXPECT_EQ(rd.TakeSnapshot().samples.size(), 900u);
    EXPECT_EQ(rd.State().snapshotReady, 0);
    EXPECT_EQ(rd.resultBits.load(), 0u);
    // A new run without a stable judgement averages over the whole run.
    for (int t = 1; t <= 100; ++t)
        rd.AppendSample(MeasSample{230, 50, 0, 1.4, 2, 5.0, t * 5.0 / 3600, 1, 5, double(t)});
    // Without a stable judgement the window starts at 0, so the time since report start equals the
    // last sample time, 100 s, and the first valid energy stays 0.
    EXPECT_EQ(rd.State().TimeSinceReportStart(), 100);
    EXPECT_EQ(rd.State().firstValidEnergy, 0);
    EXPECT_EQ(rd.GetStatistics().validStart, 0);
    // Unlike ResetForStart, ClearSampleLists empties the snapshot too.
    rd.ClearSampleLists();
    EXPECT_EQ(rd.SampleCount(), 0u);
    EXPECT_EQ(rd.TakeSnapshot().samples.size(), 0u);
}

// A discarded run leaves the record as before the first run: the prepared
// conditions count again, and nothing of the run's figures remains.
TEST(ReportDataStore, DiscardRunForgetsTheRun) {
    ReportData rd;
    const RunConditions prepared{.standard = 0, .period = 600};
    rd.SetConditions({.standard = 2, .period = 300, .methods = {true}});
    rd.ResetForStart();
    rd.voltageRange = "300V";
    rd.SetStartTime();
    for (int t = 1; t <= 400; ++t)
        rd.AppendSample(MeasSample{230, 50, 1.0, 1.4, 2, 10.0, t * 10.0 / 3600, 1, 10, double(t)});
    rd.EvalStability();
    ASSERT_EQ(rd.TakeSnapshot().samples.size(), 400u);
    rd.resultBits = ReportData::BitMeasurePeriod;
    rd.SetHasMeasuredData(1);
    // While a run is held, SetPreparedConditions does not replace the run's conditions: the period
    // stays 300, not the prepared 600.
    rd.SetPreparedConditions(prepared);
    ASSERT_TRUE(rd.HasRun());
    ASSERT_EQ(rd.Conditions().period, 300);
    ASSERT_TRUE(rd.HasUnsavedData());

    rd.DiscardRun();
    EXPECT_FALSE(rd.HasRun());
    EXPECT_FALSE(rd.HasUnsavedData());
    EXPECT_EQ(rd.SampleCount(), 0u);
    EXPECT_EQ(rd.TakeSnapshot().samples.size(), 0u);
    EXPECT_EQ(rd.resultBits.load(), 0u);
    EXPECT_EQ(rd.GetHasMeasuredData(), 0);
    EXPECT_EQ(rd.voltageRange, "");
    const ReportData fresh;
    EXPECT_EQ(rd.FormatTestDate(), fresh.FormatTestDate());
    const ReportData::Status st = rd.State();
    EXPECT_EQ(st.lastTime, 0);
    EXPECT_EQ(st.maxPower, 0);
    EXPECT_EQ(st.MeasurementPeriod(), fresh.State().MeasurementPeriod());
    EXPECT_EQ(st.snapshotReady, 0);
    // After DiscardRun the same call takes effect, so the prepared period of 600 becomes the
    // conditions again.
    rd.SetPreparedConditions(prepared);
    EXPECT_EQ(rd.Conditions().period, 600);
    // The next run is a run again.
    rd.ResetForStart();
    EXPECT_TRUE(rd.HasRun());
}

TEST(ReportDataStore, OnStabilizedRecomputesOverTheReportWindow) {
    for (int group : {0, 5, 9}) {  // QM140 and QM2900 keep the harmonics THD
        ReportData rd;
        rd.SetMeterGroup(group, 0);
        rd.ResetForStart();
        rd.SetConditions({.methods = {true}});
        // A high early power and crest factor before the window; THD peaks early too.
        for (int t = 1; t <= 900; ++t) {
            const bool early = t < 300;
            // Before 300 s the samples carry 80 W, crest factor 3.0 and a THD field of 9; from 300
            // s the power alternates 10 and 11 W, the crest factor 1.4 and 1.5, and the THD field
            // is 1 except 3.0 at 600 s.
            rd.AppendSample(MeasSample{230, 50, early ? 9.0 : (t == 600 ? 3.0 : 1.0), early ? 3.0 : 1.4 + (t % 2) * 0.1,
                                       2, early ? 80.0 : 10.0 + (t % 2), t * 10.0 / 3600, 1, 10, double(t)});
        }
        rd.ParseHarm2900("7.5");
        ASSERT_EQ(rd.EvalStability(), 1);
        EXPECT_EQ(rd.State().validStart, 300);
        rd.OnStabilized();
        const ReportStatistics s = rd.GetStatistics();
        EXPECT_EQ(s.firstValidTime, 300);
        // The first valid energy is the energy at 300 s: 300 × 10 / 3600.
        EXPECT_DOUBLE_EQ(s.firstValidEnergy, 3000.0 / 3600);
        // Only samples from 300 s count after OnStabilized, so the early 80 W and crest 3.0 drop
        // out: maximum 11, minimum 10, variation (11 - 10) / 11 × 100 = 100/11.
        EXPECT_EQ(s.maxPower, 11.0);
        EXPECT_EQ(s.minPower, 10.0);
        EXPECT_DOUBLE_EQ(s.maxVariation, 100.0 / 11);
        EXPECT_DOUBLE_EQ(s.maxCrestFactorU, 1.5);
        EXPECT_DOUBLE_EQ(s.minCrestFactorU, 1.4);
        EXPECT_EQ(s.thd, group == 9 ? 3.0 : 7.5) << group;
        // The measurement period is 900 - 300 = 600 s, while the elapsed time still counts from
        // the first sample.
        EXPECT_EQ(rd.State().MeasurementPeriod(), 600);
        EXPECT_EQ(rd.State().ElapsedTime(), 900);
        EXPECT_DOUBLE_EQ(rd.State().TimeSinceReportStart(), 600);
    }
}

}  // namespace
