// The graphs' stores and ranges, the time base and the stability points that
// the trend page computes from the evaluation's snapshot.
#include <cmath>
#include <limits>
#include <span>

#include <gtest/gtest.h>

#include "core/MeasureTrendModel.h"
#include "core/ReportData.h"
#include "core/StabilityMath.h"
#include "core/TrendSetup.h"

namespace {

// A quiet NaN, which the trend helpers treat as invalid; a later test also expects it in the store
// of a trace whose function number is outside the table.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// MaxValidValue and MinValidValue return the other argument whenever one is invalid, so a bad
// reading never becomes an end of a range. The rows show where invalid begins: 1e37 and -1e38 are
// refused like NaN, while -9.9e36 is kept and wins the minimum against 1.
TEST(TrendValues, InvalidValuesNeverWinARange) {
    const struct {
        float a, b, max, min;
    } cases[] = {
        {1e37f, 5, 5, 5}, {3, -1e38f, 3, 3}, {2, 7, 7, 2}, {kNaN, 4, 4, 4}, {4, kNaN, 4, 4}, {-9.9e36f, 1, 1, -9.9e36f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaxValidValue(c.a, c.b), c.max) << c.a << " " << c.b;
        EXPECT_EQ(MinValidValue(c.a, c.b), c.min) << c.a << " " << c.b;
    }
    // Infinity is invalid as well, and 9.9e36 is still valid, so the cut-off lies between 9.9e36
    // and 1e37 in magnitude; TrendFunctionName gives an empty name for indices outside its table,
    // here 11 and -1.
    EXPECT_TRUE(IsInvalidTrendValue(kNaN));
    EXPECT_TRUE(IsInvalidTrendValue(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(IsInvalidTrendValue(9.9e36f));
    EXPECT_STREQ(TrendFunctionName(11), "");
    EXPECT_STREQ(TrendFunctionName(-1), "");
    EXPECT_STREQ(TrendFunctionName(4), "ACC_E");
}

// Each trace store keeps at most 27000 samples and drops the oldest: the 27001st append pushes out
// value 0, so index 0 reads 1 and the back reads 27000. Series A of the stability points has the
// same bound, and its copy starts at the oldest kept point.
TEST(GraphStore, TheStoreKeepsTheNewest27000) {
    GraphModel g;
    for (int i = 0; i < 27001; ++i) g.AppendTraceSample(3, static_cast<float>(i));
    const auto& s = g.TraceStore(3);
    ASSERT_EQ(s.Size(), 27000u);
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_EQ(s.Back(), 27000.0f);
    for (int i = 0; i < 27001; ++i) g.AppendSeriesA(StabilityPoint{static_cast<float>(i), 0, 0, 0, 0});
    const auto copy = g.CopySeriesA();
    ASSERT_EQ(copy.size(), 27000u);
    EXPECT_EQ(copy.front().value, 1.0f);
    g.AppendTraceSample(11, 1.0f);  // no such store: ignored
}

// With drawMode 2, SetModeTraces builds four records: the given colour goes to record 2, records 0
// and 1 get 0x3232FF and record 3 gets 0x32C832. With drawMode 1 it builds two, and record 0 again
// gets 0x3232FF.
TEST(GraphStore, ModeTracesAndLabels) {
    GraphModel ca;
    ca.drawMode = 2;
    ca.SetModeTraces(0x00FFFF, 0, 1, 1);
    EXPECT_EQ(ca.traceRecords.size(), 4u);
    EXPECT_EQ(ca.traceRecords[3].colour, 0x32C832u);
    EXPECT_EQ(ca.traceRecords[2].colour, 0x00FFFFu);
    EXPECT_EQ(ca.traceRecords[1].colour, 0x3232FFu);
    EXPECT_EQ(ca.traceRecords[0].colour, 0x3232FFu);
    ca.SetLayout(2);
    EXPECT_EQ(ca.curveLabels[0].label, 4);
    GraphModel lr;
    lr.drawMode = 1;
    lr.SetModeTraces(0x00FFFF, 0, 1, 1);
    EXPECT_EQ(lr.traceRecords.size(), 2u);
    EXPECT_EQ(lr.traceRecords[0].colour, 0x3232FFu);
    // Record 7 was never created, so its range is refused; record 5 exists after SetTrace, and the
    // second argument of SetTraceRange becomes its upper limit.
    EXPECT_FALSE(lr.SetTraceRange(7, 1, 0));
    lr.SetTrace(5, 1, 0, 1, 1);
    EXPECT_TRUE(lr.SetTraceRange(5, 3, 2));
    lr.SetTrace(5, 2, 0, 1, 1);  // a replaced record keeps its range
    EXPECT_EQ(lr.traceRecords[5].upper, 3.0f);
}

// Without appending, the span is 25 times the time base: 10 gives 250 and 1200 gives 30000. While
// a run appends, the elapsed count can widen it, 150 giving 500 and 12001 reaching 30000, while 0
// leaves the base span. A time base of zero or below gives 250.
TEST(TrendTimeSpan, FollowsTheTimeBaseAndTheRun) {
    const struct {
        int tdiv;
        bool append;
        int elapsed;
        unsigned span;
    } cases[] = {
        {10, false, 0, 250},   {10, true, 150, 500},   {10, true, 12001, 30000}, {10, true, 0, 250},
        {1200, false, 0, 30000}, {0, false, 0, 250},  {-5, true, 50, 250},  // a damaged time base counts as 10
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeasureTrendModel::ComputeTimeSpan(c.tdiv, c.append, c.elapsed), c.span)
            << c.tdiv << " " << c.append << " " << c.elapsed;
}

// Automatic ranges, a time base of 10 and every trace on, trace i showing function i in colour
// 0x00FFFF; this includes trace 11, which UpdateAll may turn off.
TrendSetup MakeSetup() {
    TrendSetup s;
    s.autoRange = 1;
    s.tdivTime = 10;
    for (int i = 0; i < TrendSetup::TraceCount; ++i) {
        s.traceOn[i] = 1;
        s.traceFunction[i] = i;
        s.traceColor[i] = 0x00FFFF;
    }
    return s;
}

// The first valid value sets both ends of range 0 to 5; 1e38 is invalid and leaves the range
// alone, and 3 then lowers only the second member, giving (5, 3) as maximum then minimum. With
// automatic ranging, record 0's upper follows that maximum.
TEST(TrendGraph, RangesStartAtTheFirstValueAndSkipInvalidOnes) {
    MeasureTrendModel m;
    ReportData rd;
    TrendSetup s = MakeSetup();
    s.traceFunction[2] = 57;  // from a damaged settings file
    // With false as the second field, UpdateAll turns trace 11 off in s itself, as checked below.
    TrendInputs in{&s, false, 0};
    // Clearing first leaves the ranges empty, so the first value taken sets both ends.
    m.ClearForStart(rd);
    m.SetLatestValue(5.0f, 0);
    m.UpdateAll(true, rd, in);
    EXPECT_EQ(m.TrendRanges()[0], std::make_pair(5.0f, 5.0f));
    m.SetLatestValue(1e38f, 0);
    m.UpdateAll(true, rd, in);
    m.SetLatestValue(3.0f, 0);
    m.UpdateAll(true, rd, in);
    EXPECT_EQ(m.TrendRanges()[0], std::make_pair(5.0f, 3.0f));
    const GraphModel& g = m.GetGraph(0);
    EXPECT_EQ(g.TraceStore(0).Size(), 3u);  // the invalid value is stored all the same
    EXPECT_EQ(g.traceRecords.at(0).upper, 5.0f);
    // Trace 2 names function 57, outside the table, so its store receives NaN instead of a
    // reading.
    EXPECT_TRUE(std::isnan(g.TraceStore(2).Back()));
    EXPECT_EQ(s.traceOn[10], 0);  // no harmonics option: trace 11 off
    EXPECT_EQ(g.showAllPoints, 1);
    m.UpdateAll(false, rd, in);  // a refresh appends nothing
    EXPECT_EQ(g.TraceStore(0).Size(), 3u);
    // With automatic ranging off, even a refresh copies the setup's fixed limits into record 0.
    s.autoRange = 0;
    s.traceUpper[0] = 8;
    s.traceLower[0] = -2;
    m.UpdateAll(false, rd, in);
    EXPECT_EQ(g.traceRecords.at(0).upper, 8.0f);
    EXPECT_EQ(g.traceRecords.at(0).lower, -2.0f);
}

// A run of 1 s samples whose power drifts; energy integrates it.
void FillRun(ReportData& rd, int seconds, double drift) {
    double e = 0;
    for (int t = 1; t <= seconds; ++t) {
        MeasSample s;
        s.time = t;
        // Power starts near 5, rises by drift each second and carries a ripple of 0.01; a drift of
        // 0.0001 over 3700 s adds about 0.37.
        s.power = 5.0 + drift * t + 0.01 * std::sin(t * 0.7);
        // Energy is the running sum of power/3600, one step per one-second sample.
        e += s.power / 3600.0;
        s.energy = e;
        s.voltage = 230;
        rd.AppendSample(s);
    }
}

// The point functions read the TrendSampleIndex and the rate and band functions read the samples
// directly, and the two must give the same figures for this 3700 s run. The rate functions are
// given both section starts, the points only the first: for 600 the second starts at (3700 -
// 600)/2 + 600 = 2150, and for 1800 at 2750.
TEST(StabilityGraphs, PointsAgreeWithTheRunsEvaluation) {
    ReportData rd;
    FillRun(rd, 3700, 0.0001);
    const std::vector<MeasSample> all = rd.CopySamples();
    const std::span<const MeasSample> span(all);
    TrendSampleIndex x;
    x.Sync(rd);
    const size_t n = x.Size();
    const double t = all.back().time;

    const StabilityRate lr = LinearRegressionRate(span, t / 3);
    const StabilityPoint plr = LinearRegressionPoint(x, n, t / 3);
    EXPECT_NEAR(plr.value, lr.value, 1e-4 * std::fabs(lr.value) + 1e-9);
    EXPECT_FLOAT_EQ(plr.limit, static_cast<float>(lr.limit));
    EXPECT_EQ(plr.stable, lr.stable ? 1 : 0);

    const StabilityBand ca = CumulativeAverageBand(span, t / 3);
    const AveragePoint pca = CumulativeAveragePoint(x, n, t / 3);
    EXPECT_FLOAT_EQ(pca.highest, static_cast<float>(ca.largest));
    EXPECT_FLOAT_EQ(pca.lowest, static_cast<float>(ca.smallest));
    EXPECT_FLOAT_EQ(pca.upper, static_cast<float>(ca.upper));
    EXPECT_EQ(pca.stable, ca.stable ? 1 : 0);

    // Past the early sections both read the same windows.
    const StabilityRate sp1 = SectionComparePowerRate(span, 600, (t - 600) / 2 + 600);
    const StabilityPoint psp1 = SectionComparePowerPoint(x, n, 600);
    EXPECT_NEAR(psp1.value, sp1.value, 1e-6 + 1e-6 * sp1.value);
    const StabilityRate sp2 = SectionComparePowerRate(span, 1800, (t - 1800) / 2 + 1800);
    EXPECT_NEAR(SectionComparePowerPoint(x, n, 1800).value, sp2.value, 1e-6 + 1e-6 * sp2.value);
    const StabilityRate sae = SectionCompareEnergyRate(span, 1800, (t - 1800) / 2 + 1800);
    // The energy point is given the run's end, t, and must still match the rate computed for the
    // sections starting at 1800 and 2750.
    const StabilityPoint psae = SectionCompareEnergyPoint(x, n, t);
    EXPECT_NEAR(psae.value, sae.value, 1e-6 + 1e-6 * sae.value);
    EXPECT_EQ(psae.stable, sae.stable ? 1 : 0);
}

// The block hulls give the same extreme running means as a walk over every
// sample, for windows that start and end inside, at and across blocks.
TEST(StabilityGraphs, RunningMeanRangeMatchesAFullWalk) {
    ReportData rd;
    uint32_t seed = 7;
    double e = 0;
    for (int t = 1; t <= 5000; ++t) {
        // A linear congruential step adds repeatable jitter of up to about 0.17 to a slow sine, so
        // the running means wander instead of moving one way.
        seed = seed * 1664525u + 1013904223u;
        MeasSample m;
        m.time = t;
        m.power = 2.0 + 0.5 * std::sin(t / 97.0) + (seed >> 8) * 1e-8;
        e += m.power / 3600;
        m.energy = e;
        rd.AppendSample(m);
    }
    TrendSampleIndex x;
    x.Sync(rd);
    // Sample windows are half-open, [start, end); {0, 1} holds one sample, so both extremes must
    // equal its power.
    const size_t windows[][2] = {{0, 5000}, {1, 5000}, {511, 1024}, {512, 1025}, {700, 4999}, {4990, 5000},
                                 {1023, 3073}, {0, 1}, {2048, 2560}};
    for (const auto& w : windows) {
        // Every power here stays above 1.5, so the walk's starting extremes of 0 and 1e300 are
        // both replaced by the first mean.
        double hi = 0, lo = 1e300, hiWalk = 0, loWalk = 1e300, sum = 0;
        x.RunningMeanRange(w[0], w[1], hi, lo);
        for (size_t i = w[0]; i < w[1]; ++i) {
            sum += x.P(i);
            // The mean of samples start..i, which is the running mean whose extremes
            // RunningMeanRange must report.
            const double m = sum / static_cast<double>(i - w[0] + 1);
            hiWalk = std::max(hiWalk, m);
            loWalk = std::min(loWalk, m);
        }
        EXPECT_NEAR(hi, hiWalk, 1e-12 * hiWalk) << w[0] << ".." << w[1];
        EXPECT_NEAR(lo, loWalk, 1e-12 * loWalk) << w[0] << ".." << w[1];
    }
}

// With a drift of 0.05 per second, power climbs from about 5 to 10 over 100 s and each step
// outweighs the ripple. Every running mean therefore exceeds the one before, and the lowest is the
// first sample alone.
TEST(StabilityGraphs, RisingMeanIsNotStableAndItsLowestIsTheFirst) {
    ReportData rd;
    FillRun(rd, 100, 0.05);  // rises by far more than 0.2 %
    TrendSampleIndex x;
    x.Sync(rd);
    const AveragePoint p = CumulativeAveragePoint(x, x.Size(), 0);
    EXPECT_EQ(p.stable, 0);
    EXPECT_FLOAT_EQ(p.lowest, static_cast<float>(rd.CopySamples()[0].power));
}

// A single sample gives neither a slope nor two sections, so the value is not finite; a count of
// zero gives stable 0.
TEST(StabilityGraphs, OneSampleWindowGivesNoValueNotAFault) {
    ReportData rd;
    FillRun(rd, 1, 0);
    TrendSampleIndex x;
    x.Sync(rd);
    EXPECT_FALSE(std::isfinite(LinearRegressionPoint(x, 1, 0).value));
    EXPECT_FALSE(std::isfinite(SectionCompareEnergyPoint(x, 1, 1).value));
    EXPECT_EQ(LinearRegressionPoint(x, 0, 0).stable, 0);
}

// A snapshot adds one point per enabled method at the next poll that appends,
// and only then; a method that is shown but not enabled stays empty.
TEST(StabilityGraphs, ASnapshotAddsOnePointPerEnabledMethodOnce) {
    ReportData rd;
    // Two methods are enabled in the run's conditions; with the selection below, graphs 1 and 2
    // take points and graph 3 stays empty.
    rd.SetConditions({.methods = {true, true}});
    MeasureTrendModel m;
    TrendSetup s = MakeSetup();
    TrendInputs in{&s, true, 0};
    m.ClearForStart(rd);
    m.SetSelection({1, 1, 1, 0, 0}, {1, 1, 0, 0, 0});  // SP1 shown but not enabled
    FillRun(rd, 960, 0);
    // The samples are present but no evaluation has run, so this appending poll finds no snapshot.
    m.UpdateAll(true, rd, in);
    EXPECT_TRUE(m.GetGraph(1).CopySeriesA().empty());  // nothing ready yet

    ASSERT_EQ(rd.EvalStability(), 1);  // LR runs from 900 s on
    ASSERT_EQ(rd.State().snapshotReady, 1);
    m.UpdateAll(false, rd, in);  // a refresh does not take it
    EXPECT_EQ(rd.State().snapshotReady, 1);
    // Cleared stays 1 from ClearForStart until a snapshot is actually taken.
    EXPECT_EQ(m.Cleared(), 1);

    // An appending poll takes the snapshot, resets the ready flag and drops the cleared mark.
    m.UpdateAll(true, rd, in);
    EXPECT_EQ(rd.State().snapshotReady, 0);
    EXPECT_EQ(m.Cleared(), 0);
    const auto lr = m.GetGraph(1).CopySeriesA();
    ASSERT_EQ(lr.size(), 1u);
    // The point carries the time of the run's last sample, 960.
    EXPECT_EQ(lr[0].time, 960.0);
    EXPECT_EQ(lr[0].evaluated, 1);
    ASSERT_EQ(m.GetGraph(2).CopySeriesB().size(), 1u);
    EXPECT_EQ(m.GetGraph(2).CopySeriesB()[0].evaluated, 0);  // CA is judged from 3600 s on
    EXPECT_TRUE(m.GetGraph(3).CopySeriesA().empty());
    // The first point after the clear sets the range.
    EXPECT_EQ(m.StabilityRange(1).first, MaxValidValue(lr[0].value, lr[0].limit));
    // fixedTop follows that range, so the graph's top is the larger of the first point's value and
    // limit.
    EXPECT_EQ(m.GetGraph(1).fixedTop, m.StabilityRange(1).first);

    m.UpdateAll(true, rd, in);  // taken once only
    EXPECT_EQ(m.GetGraph(1).CopySeriesA().size(), 1u);
    // CopyCurves gives one list per method; only the enabled methods have a point.
    const TrendCurves c = m.CopyCurves();
    EXPECT_EQ(c.lr.size(), 1u);
    EXPECT_EQ(c.ca.size(), 1u);
    EXPECT_TRUE(c.sp1.empty());
}

}  // namespace
