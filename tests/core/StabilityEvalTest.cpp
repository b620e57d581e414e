// Stability evaluation on closed-form series: eligibility windows, window
// starts, the shared limit and its strict comparison, the CA band, the halves
// of SP and SAE, the result bits, the trace, the log and the snapshot.
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/AppLog.h"
#include "core/ReportData.h"
#include "core/StabilityMath.h"

namespace {

using PowerFn = std::function<double(double)>;

// Samples from dt to tEnd every dt seconds; energy is the exact integral of
// power when energyOf is given, else the running rectangle sum.
void Fill(ReportData& rd, double tEnd, double dt, const PowerFn& power, const PowerFn& energyOf = nullptr,
          double tStart = 0) {
    double e = 0;
    const long n = std::lround((tEnd - tStart) / dt);
    for (long k = 1; k <= n; ++k) {
        const double t = tStart + k * dt;
        const double p = power(t);
        e = energyOf ? energyOf(t) : e + p * dt / 3600;
        rd.AppendSample(MeasSample{230, 50, 0, 1.41, 2.0, p, e, 0.9, p / 0.9, t});
    }
}

// The methods of the run, keeping its procedure.
void Enable(ReportData& rd, bool lr, bool ca, bool sp1, bool sp2, bool sae) {
    RunConditions c = rd.Conditions();
    c.methods = {lr, ca, sp1, sp2, sae};
    rd.SetConditions(c);
}

// The standard and cycle time of the run, keeping its methods.
void Procedure(ReportData& rd, int standard, int cycle) {
    RunConditions c = rd.Conditions();
    c.standard = standard;
    c.cycle = cycle;
    rd.SetConditions(c);
}

std::string Flags(ReportData& rd) {
    const ReportData::Status s = rd.State();
    return std::string(s.evaluatedLR ? "LR " : "") + (s.evaluatedCA ? "CA " : "") + (s.evaluatedSP1 ? "SP1 " : "") +
           (s.evaluatedSP2 ? "SP2 " : "") + (s.evaluatedSAE ? "SAE " : "");
}

TEST(StabilityEligibility, WindowsOpenAtTheirTimes) {
    const struct {
        double t;
        int cycle;
        int standard;
        const char* ran;
    } cases[] = {
        {890, 300, 1, ""},
        {900, 300, 1, "LR "},
        {1790, 60, 1, "LR "},
        {1800, 60, 1, "LR SP1 "},
        {1860, 60, 1, "LR "},
        {1920, 60, 1, "LR SP1 "},
        {1800, 300, 1, "LR SP1 "},
        {2100, 300, 1, "LR "},
        {2400, 300, 1, "LR SP1 "},
        {1800, 400, 1, "LR "},
        {2200, 400, 1, "LR SP1 "},
        {2600, 400, 1, "LR "},
        {2990, 300, 1, "LR "},
        {3000, 300, 1, "LR SP1 SP2 SAE "},
        {3000, 400, 1, "LR SP1 SP2 SAE "},
        {3590, 300, 1, "LR SP2 SAE "},
        {3600, 300, 1, "LR CA SP1 SP2 SAE "},
        {5400, 300, 1, "LR CA SP1 SP2 SAE "},
        {5410, 300, 1, "LR CA "},
        {10800, 300, 1, "LR CA SP1 "},
        {10810, 300, 1, "CA "},
        {1790, 300, 4, "LR "},
        {1800, 300, 4, "LR SP1 SP2 SAE "},
        {4200, 300, 4, "LR CA SP1 SP2 SAE "},
        {4210, 300, 4, "LR CA "},
        {3000, 0, 1, "LR SP2 SAE "},  // a cycle time of 0 never opens SP1
        {3000, -60, 1, "LR SP2 SAE "},
    };
    for (const auto& c : cases) {
        ReportData rd;
        Procedure(rd, c.standard, c.cycle);
        Enable(rd, true, true, true, true, true);
        Fill(rd, c.t, 10, [](double) { return 20.0; });
        rd.EvalStability();
        EXPECT_EQ(Flags(rd), c.ran) << "t=" << c.t << " cycle=" << c.cycle << " std=" << c.standard;
    }
}

TEST(StabilityEligibility, DisabledMethodsNeverRun) {
    ReportData rd;
    Procedure(rd, 1, 300);
    Enable(rd, false, true, false, true, false);
    Fill(rd, 3600, 10, [](double) { return 20.0; });
    rd.EvalStability();
    EXPECT_EQ(Flags(rd), "CA SP2 ");
    EXPECT_EQ(rd.resultBits.load(), ReportData::BitCA | ReportData::BitSP2);
}

// Each method alone on a constant load: its bit, and its window start as
// validStart. A spike on a window bound shows which side the bound sample
// belongs to: LR, CA and SP count the sample at the start and SP counts the
// sample at the middle in both halves (so a spike there cancels); SAE takes
// the energy at the start, which the spike at the start is already part of.
TEST(StabilityEval, WindowStartsOfEachMethod) {
    const struct {
        int method;  // 0 LR .. 4 SAE
        double t;
        int standard;
        double spikeAt;  // 0: none
        unsigned bit;    // 0: not stable
        double start;
    } cases[] = {
        {0, 1500, 1, 0, 0x1, 500},     {1, 4500, 1, 0, 0x2, 1500},    {2, 1800, 1, 0, 0x4, 600},
        {3, 3000, 1, 0, 0x8, 1800},    {3, 1800, 4, 0, 0x8, 600},     {4, 3000, 1, 0, 0x10, 1800},
        {4, 1800, 4, 0, 0x10, 600},
        {0, 1500, 1, 500, 0, 0},       {0, 1500, 1, 499, 0x1, 500},   // LR
        {1, 4500, 1, 1500, 0, 0},      {1, 4500, 1, 1499, 0x2, 1500},  // CA
        {2, 1800, 1, 600, 0, 0},       {2, 1800, 1, 599, 0x4, 600},   // SP1
        {2, 1800, 1, 1200, 0x4, 600},  {2, 1800, 1, 1199, 0, 0},      {2, 1800, 1, 1201, 0, 0},
        {3, 3000, 1, 1800, 0, 0},      {3, 3000, 1, 1799, 0x8, 1800},  // SP2
        {3, 3000, 1, 2400, 0x8, 1800}, {3, 3000, 1, 2401, 0, 0},
        {4, 3000, 1, 1800, 0x10, 1800}, {4, 3000, 1, 1801, 0, 0},     // SAE
    };
    for (const auto& c : cases) {
        ReportData rd;
        Procedure(rd, c.standard, 300);
        Enable(rd, c.method == 0, c.method == 1, c.method == 2, c.method == 3, c.method == 4);
        Fill(rd, c.t, 1, [&](double t) { return t == c.spikeAt ? 500.0 : 50.0; });
        const std::string row = std::to_string(c.method) + " spike at " + std::to_string(c.spikeAt);
        EXPECT_EQ(rd.EvalStability(), c.bit != 0 ? 1 : 0) << row << " " << rd.GetStabilityTrace();
        EXPECT_EQ(rd.resultBits.load(), c.bit) << row;
        if (c.bit != 0) {
            EXPECT_EQ(rd.State().validStart, c.start) << row;
        }
    }
}

TEST(StabilityEval, ConstantLoadTraceAndLog) {
    testsupport::TempDir dir;
    ASSERT_TRUE(LogInit(dir.Path(), "Ostrel", 4, LogFormatTextFile));
    ReportData rd;
    Enable(rd, true, true, false, false, false);
    Fill(rd, 3600, 10, [](double) { return 50.0; });
    EXPECT_EQ(rd.EvalStability(), 1);
    EXPECT_EQ(rd.EvalSectionCompareAE(4000), 0);
    ReportData early;
    Fill(early, 100, 10, [](double) { return 50.0; });
    EXPECT_EQ(early.EvalStability(), 0);
    const std::string file = LogCurrentFile();
    LogClose();
    LogDisable();
    EXPECT_EQ(rd.GetStabilityTrace(),
              "[Stability Check] LR:(0.000000 < [0.500000]):T  CA:(([49.900000] < 50.000000) & (50.000000 < "
              "[50.100000])):T InvalidTime ");
    EXPECT_EQ(rd.resultBits.load(), 0x3u);
    EXPECT_EQ(rd.State().validStart, 1200);

    const std::string log = testsupport::ReadFile(file);
    const char* lines[] = {
        "[ReportData::EvalStability]\t(Debug      )\tStart\t\r\n",
        "[ReportData::EvalStability]\t(Debug      )\tLR\tcurrent time = 3600.000000\r\n",
        "[ReportData::EvalLinearRegression]\t(Debug      )\tStart\t\r\n",
        "[ReportData::EvalLinearRegression]\t(Debug      )\tEnd\tResult TRUE\r\n",
        "[ReportData::EvalStability]\t(Debug      )\tCA\tcurrent time = 3600.000000\r\n",
        "[ReportData::EvalCumulativeAverage]\t(Debug      )\tEnd\tResult TRUE\r\n",
        "[ReportData::EvalStability]\t(Debug      )\tEnd\tresult = TRUE\r\n",
        "[ReportData::EvalSectionCompareAE]\t(Error      )\tError\tInvalid time\r\n",
        "[ReportData::EvalStability]\t(Debug      )\tNone\t\r\n",
        "[ReportData::EvalStability]\t(Debug      )\tEnd\tresult = FALSE\r\n",
    };
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos) at = found;
    }
}

// Ramps with slopes just below and above the limit, on both sides of 1 W and
// in both directions. A ramp P = p0 + k t with exact energy keeps A = mean P.
TEST(StabilityEval, LinearRegressionRampsAroundTheLimit) {
    const struct {
        double p0;
        double perHour;  // slope in W/h
        bool stable;
    } cases[] = {
        {0.5, 0.0099, true}, {0.5, 0.0101, false}, {0.5, -0.0099, true}, {0.5, -0.0101, false},
        {50, 0.49, true},    {50, 0.51, false},    {50, -0.49, true},    {50, -0.51, false},
    };
    for (const auto& c : cases) {
        ReportData rd;
        Enable(rd, true, false, false, false, false);
        const double k = c.perHour / 3600;
        // Centre the window [300, 900] on p0 so that A is p0 and the limit is exact.
        const double p0 = c.p0 - k * 600;
        Fill(
            rd, 900, 1, [&](double t) { return p0 + k * t; },
            [&](double t) { return (p0 * t + k * t * t / 2) / 3600; });
        EXPECT_EQ(rd.EvalStability(), c.stable ? 1 : 0) << c.p0 << " " << c.perHour << " " << rd.GetStabilityTrace();
    }
}

// Slope 2^-10 W/s is exactly 3.515625 W/h, and A = 351.5625 W gives exactly that limit.
TEST(StabilityEval, ValueExactlyAtTheLimitIsNotStable) {
    ASSERT_EQ(StabilityLimit(351.5625), 3.515625);
    for (double energyAtEnd : {351.5625, 351.6}) {
        ReportData rd;
        for (int t = 1800; t <= 5400; t += 10)
            rd.AppendSample(
                MeasSample{230, 50, 0, 1.4, 2, 300 + t / 1024.0, energyAtEnd * (t - 1800) / 3600, 1, 1, double(t)});
        const bool stable = energyAtEnd > 351.5625;
        const StabilityRate r = LinearRegressionRate(rd.CopySamples(), 1800);
        EXPECT_EQ(r.value, 3.515625);
        EXPECT_EQ(rd.EvalLinearRegression(1800), stable ? 1 : 0);
        EXPECT_EQ(rd.GetStabilityTrace(), stable ? "(3.515625 < [3.516000]):T " : "(3.515625 < [3.515625]):F ");
    }
}

// Below 1 W: two samples 1200 s apart make SP compare P2 with (P1 + P2) / 2, so
// the value is 3 x |P2 - P1|; P2 = 0.01 / 3 gives exactly the limit 0.01.
TEST(StabilityEval, SectionValueExactlyAtTheSmallLimitIsNotStable) {
    for (double p2 : {0.01 / 3, 0.0033}) {
        ReportData rd;
        rd.AppendSample(MeasSample{230, 50, 0, 1.4, 2, 0.0, 0.0, 1, 1, 600});
        rd.AppendSample(MeasSample{230, 50, 0, 1.4, 2, p2, 0.25, 1, 1, 1800});  // A = 0.75 W
        const bool atLimit = p2 == 0.01 / 3;
        if (atLimit) {
            const StabilityRate r = SectionComparePowerRate(rd.CopySamples(), 600, 1200);
            EXPECT_EQ(r.value, r.limit);  // equal to the last bit
        }
        EXPECT_EQ(rd.EvalSectionCompareP(600), atLimit ? 0 : 1);
        EXPECT_EQ(rd.GetStabilityTrace(), atLimit ? "(0.010000 < [0.010000]):F " : "(0.009900 < [0.010000]):T ");
    }
}

TEST(StabilityEval, LimitAroundOneWatt) {
    EXPECT_EQ(StabilityLimit(0.8), 0.01);
    EXPECT_EQ(StabilityLimit(1.0), 0.01);
    EXPECT_EQ(StabilityLimit(-3.0), 0.01);
    EXPECT_EQ(StabilityLimit(1.0000001), 1.0000001 * 0.01);
    EXPECT_GT(StabilityLimit(1.0000001), 0.01);
    EXPECT_DOUBLE_EQ(StabilityLimit(50), 0.5);
    // A exactly 1 W from the energy (1 Wh over one hour): a slope of 0.0099 W/h
    // passes, 0.0101 does not.
    for (double perHour : {0.0099, 0.0101}) {
        ReportData rd;
        const double k = perHour / 3600;
        for (int t = 3600; t <= 7200; t += 10)
            rd.AppendSample(MeasSample{230, 50, 0, 1.4, 2, 1 + k * (t - 5400), (t - 3600) / 3600.0, 1, 1, double(t)});
        EXPECT_EQ(AveragePowerFromEnergy(rd.CopySamples().front(), rd.CopySamples().back()), 1.0);
        EXPECT_EQ(rd.EvalLinearRegression(3600), perHour < 0.01 ? 1 : 0) << rd.GetStabilityTrace();
    }
}

TEST(StabilityEval, StepIsUnstableUntilItLeavesTheWindow) {
    // 10 W, then 12 W from t = 2000.
    auto step = [](double t) { return t < 2000 ? 10.0 : 12.0; };
    const struct {
        double t;
        bool stable;
    } cases[] = {{3000, false}, {5400, false}, {6000, true}, {9000, true}};
    for (const auto& c : cases) {
        ReportData rd;
        Enable(rd, true, true, false, false, false);
        Fill(rd, c.t, 5, step);
        EXPECT_EQ(rd.EvalStability(), c.stable ? 1 : 0) << c.t << " " << rd.GetStabilityTrace();
    }
    // The section methods see the step in either half.
    for (int method : {3, 4}) {
        ReportData rd;
        Procedure(rd, 1, 0);
        Enable(rd, false, false, false, method == 3, method == 4);
        Fill(rd, 4000, 5, [](double t) { return t < 3500 ? 10.0 : 10.5; });
        EXPECT_EQ(rd.EvalStability(), 0) << method << " " << rd.GetStabilityTrace();
    }
}

TEST(StabilityEval, CumulativeAverageRejectsARisingLoad) {
    // Rising by 1 W/h: each running mean is above the one before.
    ReportData rd;
    Enable(rd, false, true, false, false, false);
    Fill(rd, 3600, 1, [](double t) { return 50 + t / 3600; });
    EXPECT_EQ(rd.EvalStability(), 0);
    const StabilityBand b = CumulativeAverageBand(rd.CopySamples(), 1200);
    EXPECT_LT(b.smallest, b.lower);
    EXPECT_LT(b.largest, b.upper);
    EXPECT_NE(rd.GetStabilityTrace().find(":F "), std::string::npos);
    // Noise well inside the band is stable.
    ReportData flat;
    Enable(flat, false, true, false, false, false);
    Fill(flat, 3600, 1, [](double t) { return 50 + ((static_cast<long>(t) % 7) - 3) * 0.01; });
    EXPECT_EQ(flat.EvalStability(), 1) << flat.GetStabilityTrace();
}

// A square-wave load of period 300 s: each half of the SP1 window holds whole
// cycles at the times SP1 runs, and broken cycles in between.
TEST(StabilityEval, CyclicLoadWholeAndBrokenCycles) {
    auto square = [](double t) { return std::fmod(t, 300) < 90 ? 20.0 : 5.0; };
    ReportData rd;
    Procedure(rd, 0, 300);
    Enable(rd, false, false, true, false, false);
    Fill(rd, 1800, 10, square);
    EXPECT_EQ(rd.EvalStability(), 1) << rd.GetStabilityTrace();
    EXPECT_EQ(rd.GetStabilityTrace(), "[Stability Check] SP1:(0.000000 < [0.095000]):T ");

    ReportData broken;
    Procedure(broken, 0, 300);
    Fill(broken, 1950, 10, square);
    EXPECT_EQ(broken.EvalSectionCompareP(600), 0) << broken.GetStabilityTrace();

    // SAE reads the same load from the energy.
    ReportData sae;
    Procedure(sae, 1, 0);
    Enable(sae, false, false, false, false, true);
    Fill(sae, 4800, 10, square);
    EXPECT_EQ(sae.EvalStability(), 1) << sae.GetStabilityTrace();
    ReportData saeBroken;
    Fill(saeBroken, 4950, 10, square);
    EXPECT_EQ(saeBroken.EvalSectionCompareAE(1800), 0) << saeBroken.GetStabilityTrace();
}

// SP and SAE on a ramp, where the halves differ by a closed-form amount:
// SP value = |k| x 3600 x (halfSpan / 2) / (span / 2) ~ |k| x 3600.
TEST(StabilityEval, SectionMethodsOnRamps) {
    const struct {
        double perHour;
        bool stable;
    } cases[] = {{0.09, true}, {0.11, false}};
    for (const auto& c : cases) {
        const double k = c.perHour / 3600;
        for (int method : {3, 4}) {
            ReportData rd;
            Procedure(rd, 1, 0);
            Enable(rd, false, false, false, method == 3, method == 4);
            const double p0 = 10 - k * 3600;  // A = 10 W over [1800, 5400]
            Fill(
                rd, 5400, 1, [&](double t) { return p0 + k * t; },
                [&](double t) { return (p0 * t + k * t * t / 2) / 3600; });
            EXPECT_EQ(rd.EvalStability(), c.stable ? 1 : 0) << method << " " << rd.GetStabilityTrace();
        }
    }
}

// Uneven sample times around the window start 1800 and the middle 3600 of
// [1800, 5400]: the LR, CA and SP windows begin at 1850 (1750 is earlier),
// both SP halves count 3650, and SAE takes M = 3000 and F = 1750 (the last
// samples not later than the bounds). Values worked out by hand from the
// formulas, energy as the running rectangle sum.
TEST(StabilityEval, UnevenSamplesPickTheWindowBoundsOfEachMethod) {
    const double times[] = {100, 700, 1300, 1750, 1850, 2400, 3000, 3650, 4100, 4700, 5400};
    const double powers[] = {5.0, 5.2, 4.9, 5.1, 5.05, 4.95, 5.0, 5.02, 4.98, 5.01, 5.0};
    ReportData rd;
    double e = 0, prev = 0;
    for (size_t k = 0; k < std::size(times); ++k) {
        e += powers[k] * (times[k] - prev) / 3600.0;
        prev = times[k];
        rd.AppendSample(MeasSample{230, 50, 0, 1.4, 2, powers[k], e, 1, 5, times[k]});
    }
    const struct {
        int (ReportData::*eval)(double);
        const char* trace;
    } cases[] = {
        {&ReportData::EvalLinearRegression, "(0.009545 < [0.049951]):T "},
        {&ReportData::EvalCumulativeAverage, "(([4.991426] < 5.000000) & (5.050000 < [5.011431])):F "},
        {&ReportData::EvalSectionCompareP, "(0.005070 < [0.049951]):T "},
        {&ReportData::EvalSectionCompareAE, "(0.043726 < [0.049966]):T "},
    };
    std::string want;
    for (const auto& c : cases) {
        (rd.*c.eval)(1800);
        want += c.trace;
        EXPECT_EQ(rd.GetStabilityTrace(), want);
    }

    // LR at t = 5400 starts its window at 1800; the report window then
    // begins at the first sample not earlier than that.
    Enable(rd, true, false, false, false, false);
    ASSERT_EQ(rd.EvalStability(), 1);
    EXPECT_EQ(rd.State().validStart, 1800);
    rd.OnStabilized();
    const ReportStatistics s = rd.GetStatistics();
    EXPECT_EQ(s.firstValidTime, 1850);
    EXPECT_DOUBLE_EQ(s.firstValidEnergy, 2.6);
    EXPECT_EQ(s.maxPower, 5.05);
    EXPECT_EQ(s.minPower, 4.95);
    EXPECT_DOUBLE_EQ(s.maxVariation, (5.05 - 4.95) / 5.05 * 100);
    EXPECT_EQ(rd.State().MeasurementPeriod(), 3600);
}

TEST(StabilityEval, TwoMethodsStableTheFirstGivesTheWindowStart) {
    ReportData rd;
    Procedure(rd, 1, 300);
    Enable(rd, true, false, true, true, true);
    Fill(rd, 3000, 10, [](double) { return 2.0; });
    EXPECT_EQ(rd.EvalStability(), 1);
    EXPECT_EQ(rd.resultBits.load(), 0x1u | 0x4u | 0x8u | 0x10u);
    EXPECT_EQ(rd.State().validStart, 1000);
    EXPECT_EQ(rd.GetStopFactorText(), "LR Stable");

    rd.resultBits = 0;
    Enable(rd, false, false, true, true, true);
    EXPECT_EQ(rd.EvalStability(), 1);
    EXPECT_EQ(rd.State().validStart, 600);
}

TEST(StabilityEval, NoMethodOpenStillRefreshesTheSnapshot) {
    ReportData rd;
    Enable(rd, true, true, true, true, true);
    Procedure(rd, 0, 300);
    Fill(rd, 500, 10, [](double) { return 3.0; });
    EXPECT_EQ(rd.EvalStability(), 0);
    EXPECT_EQ(rd.GetStabilityTrace(), "");
    StabilitySnapshot s = rd.TakeSnapshot(true);
    EXPECT_EQ(s.ready, 1);
    EXPECT_EQ(s.time, 500);
    EXPECT_EQ(s.samples.size(), 50u);
    EXPECT_EQ(s.evaluatedLR + s.evaluatedCA + s.evaluatedSP1 + s.evaluatedSP2 + s.evaluatedSAE, 0);
    EXPECT_EQ(rd.State().snapshotReady, 0);
    // An empty list leaves the snapshot as it was.
    ReportData empty;
    EXPECT_EQ(empty.EvalStability(), 0);
    EXPECT_EQ(empty.State().snapshotReady, 0);
}

TEST(StabilityEval, SnapshotCarriesTheFlagsOfItsEvaluation) {
    ReportData rd;
    Enable(rd, true, true, false, false, false);
    Fill(rd, 1000, 10, [](double t) { return 5 + t; });
    rd.EvalStability();
    StabilitySnapshot s = rd.TakeSnapshot();
    EXPECT_EQ(s.time, 1000);
    EXPECT_EQ(s.samples.back().time, 1000);
    EXPECT_EQ(s.evaluatedLR, 1);
    EXPECT_EQ(s.evaluatedCA, 0);
    EXPECT_EQ(s.ready, 1);
    EXPECT_EQ(rd.State().snapshotTime, 1000);
    rd.ClearEvaluatedFlags();
    EXPECT_EQ(rd.State().evaluatedLR, 0);
}

// Windows that start after the newest sample, hold a single time, or reach
// before the oldest sample: not stable, reported as an invalid time, no crash.
TEST(StabilityEval, WindowsWithNothingToDivideBy) {
    ReportData empty;
    EXPECT_EQ(empty.EvalLinearRegression(0), 0);
    EXPECT_EQ(empty.EvalCumulativeAverage(0), 0);
    EXPECT_EQ(empty.EvalSectionCompareP(0), 0);
    EXPECT_EQ(empty.EvalSectionCompareAE(0), 0);
    EXPECT_EQ(empty.GetStabilityTrace(), "InvalidTime InvalidTime InvalidTime InvalidTime ");

    ReportData rd;
    Fill(rd, 100, 10, [](double) { return 1.0; });
    EXPECT_EQ(rd.EvalLinearRegression(100.5), 0);  // after the newest sample
    EXPECT_EQ(rd.EvalLinearRegression(100), 0);    // a single sample
    EXPECT_EQ(rd.EvalSectionCompareP(100), 0);
    EXPECT_EQ(rd.EvalSectionCompareAE(100), 0);
    EXPECT_EQ(rd.GetStabilityTrace(), "InvalidTime InvalidTime InvalidTime InvalidTime ");

    // Several replies within one second at the 1-second rate share one time.
    ReportData same;
    for (int k = 0; k < 5; ++k) same.AppendSample(MeasSample{230, 50, 0, 1.4, 2, 1.0 + k, 0.1, 1, 1, 100});
    EXPECT_EQ(same.EvalLinearRegression(50), 0);
    EXPECT_EQ(same.EvalSectionCompareP(50), 0);
    EXPECT_EQ(same.GetStabilityTrace(), "InvalidTime InvalidTime ");

    // A list that starts after the SAE window start has no sample F.
    ReportData late;
    Procedure(late, 1, 0);
    Enable(late, false, false, false, false, true);
    Fill(
        late, 5400, 10, [](double) { return 4.0; }, nullptr, 2500);
    EXPECT_EQ(late.EvalStability(), 0);
    EXPECT_EQ(late.GetStabilityTrace(), "[Stability Check] SAE:InvalidTime ");
    // Nor one that starts after the middle of the window: no sample M.
    ReportData later;
    Fill(
        later, 5400, 10, [](double) { return 4.0; }, nullptr, 3700);
    EXPECT_EQ(later.EvalSectionCompareAE(1800), 0);
    EXPECT_EQ(later.GetStabilityTrace(), "InvalidTime ");
}

}  // namespace
