// The stability arithmetic against a plain transcription of the methods that
// walks the list sample by sample: finding windows by halving in an ascending
// list must give the same bits, and a list whose times go back must still be
// walked. Also the snapshot, which is now extended instead of copied whole.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ReportData.h"
#include "core/ReportText.h"
#include "core/StabilityMath.h"

namespace {

using Samples = std::vector<MeasSample>;

// ---- the reference: each method the slow, obvious way, one sample at a time

StabilityRate Rate(double value, const MeasSample& oldest, const MeasSample& newest) {
    // A window whose newest time is not later than its oldest gives the default, invalid result;
    // this includes a NaN difference. The limit comes from the average power that the energy gives
    // over the window, and a value equal to the limit is not stable.
    if (!(newest.time - oldest.time > 0)) return {};
    StabilityRate r;
    r.valid = true;
    r.value = value;
    r.limit = StabilityLimit(AveragePowerFromEnergy(oldest, newest));
    r.stable = r.limit > r.value;
    return r;
}

// Walks back from the newest sample and adds each sample before testing its predecessor. So the
// newest sample is always in the window and a sample at exactly start is included. The walk stops
// at the first predecessor earlier than start, even if older samples are later again.
StabilityRate RefLinearRegression(const Samples& s, double start) {
    if (s.empty()) return {};
    size_t i = s.size() - 1;
    double st = 0, sp = 0, stt = 0, stp = 0;
    for (;;) {
        st += s[i].time, sp += s[i].power, stt += s[i].time * s[i].time, stp += s[i].time * s[i].power;
        if (i == 0 || s[i - 1].time < start) break;
        --i;
    }
    const double n = static_cast<double>(s.size() - i);
    const double den = n * stt - st * st;
    // All-equal times make den zero, so a window holding a single time is invalid rather than
    // divided by zero.
    if (!(s.back().time - s[i].time > 0) || den == 0) return {};
    // The least-squares slope is in W per second; multiplying by 3600 gives W per hour.
    return Rate(std::fabs((n * stp - st * sp) / den) * 3600, s[i], s.back());
}

// Walks forward from the first sample not earlier than start and counts every sample after it,
// even in a list whose times go back. If no sample qualifies, the result is the invalid default.
StabilityBand RefCumulativeAverage(const Samples& s, double start) {
    size_t i = 0;
    while (i < s.size() && s[i].time < start) ++i;
    if (i == s.size()) return {};
    double sum = 0, m = 0, n = 0, hi = 0, lo = std::numeric_limits<double>::max();
    for (; i < s.size(); ++i) {
        sum += s[i].power;
        m = sum / ++n;
        if (m > hi) hi = m;
        if (m < lo) lo = m;
    }
    // The band is the final running mean plus or minus 0.2 percent, e.g. 49.9 to 50.1 for a final
    // mean of 50 W. It is stable only if the lowest and highest running means lie strictly inside
    // it.
    StabilityBand b{true, m * 0.998, lo, hi, m * 1.002, false};
    b.stable = lo > b.lower && b.upper > hi;
    return b;
}

// The second loop resumes at the index where the first stopped, so the earliest sample of the
// second half is summed in both halves. The difference of the half means is divided by half the
// span in seconds. Rate drops the result when that span is not positive.
StabilityRate RefSectionP(const Samples& s, double lo, double mid) {
    if (s.empty()) return {};
    size_t i = s.size() - 1;
    double c2 = 0, s2 = 0, c1 = 0, s1 = 0;
    for (;;) {
        c2 += 1, s2 += s[i].power;
        if (i == 0 || s[i - 1].time < mid) break;
        --i;
    }
    for (;;) {
        c1 += 1, s1 += s[i].power;
        if (i == 0 || s[i - 1].time < lo) break;
        --i;
    }
    return Rate(std::fabs((s2 / c2 - s1 / c1) / ((s.back().time - s[i].time) / 2)) * 3600, s[i], s.back());
}

// Searches backward for M, the newest-indexed sample not later than mid, then for F, the newest
// one at or before M that is not later than lo. Energy differences from F to M and from M to N
// give each half's mean power in W.
StabilityRate RefSectionAE(const Samples& s, double lo, double mid) {
    if (s.empty()) return {};
    size_t m = s.size();
    for (size_t k = s.size(); k-- > 0;)
        if (s[k].time <= mid) {
            m = k;
            break;
        }
    if (m == s.size()) return {};
    size_t f = s.size();
    for (size_t k = m + 1; k-- > 0;)
        if (s[k].time <= lo) {
            f = k;
            break;
        }
    if (f == s.size()) return {};
    const MeasSample &F = s[f], &M = s[m], &N = s.back();
    // Both halves need a positive duration, or their mean power would divide by zero.
    if (!(M.time - F.time > 0) || !(N.time - M.time > 0)) return {};
    const double p1 = (M.energy - F.energy) / (M.time - F.time) * 3600;
    const double p2 = (N.energy - M.energy) / (N.time - M.time) * 3600;
    return Rate(std::fabs((p1 - p2) / ((N.time - F.time) / 2)) * 3600, F, N);
}

// ---- bitwise comparison -------------------------------------------------------

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

::testing::AssertionResult Same(const StabilityRate& a, const StabilityRate& b) {
    // Equality is bitwise, so the search must reproduce the reference to the last bit, with no
    // tolerance.
    if (a.valid == b.valid && a.stable == b.stable && Same(a.value, b.value) && Same(a.limit, b.limit))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "valid " << a.valid << "/" << b.valid << " value " << a.value << "/"
                                         << b.value << " limit " << a.limit << "/" << b.limit;
}

::testing::AssertionResult Same(const StabilityBand& a, const StabilityBand& b) {
    if (a.valid == b.valid && a.stable == b.stable && Same(a.lower, b.lower) && Same(a.upper, b.upper) &&
        Same(a.smallest, b.smallest) && Same(a.largest, b.largest))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "valid " << a.valid << "/" << b.valid << " smallest " << a.smallest
                                         << "/" << b.smallest << " largest " << a.largest << "/" << b.largest;
}

// Every method at one pair of bounds, the given order against the reference.
void ExpectSameAsWalking(const Samples& s, double lo, double mid, TimeOrder order) {
    SCOPED_TRACE("lo " + std::to_string(lo) + " mid " + std::to_string(mid) + " of " + std::to_string(s.size()));
    EXPECT_TRUE(Same(LinearRegressionRate(s, lo, order), RefLinearRegression(s, lo)));
    EXPECT_TRUE(Same(CumulativeAverageBand(s, lo, order), RefCumulativeAverage(s, lo)));
    EXPECT_TRUE(Same(SectionComparePowerRate(s, lo, mid, order), RefSectionP(s, lo, mid)));
    EXPECT_TRUE(Same(SectionCompareEnergyRate(s, lo, mid, order), RefSectionAE(s, lo, mid)));
}

// Ascending times with random steps, repeated times included; power and
// energy wander so that no two windows sum alike.
Samples RandomRun(std::mt19937& rng, size_t n) {
    // Steps are 0 to 4 quarter seconds. A zero step repeats a time, and quarter-second multiples
    // are exact in binary.
    std::uniform_int_distribution<int> step(0, 4);
    std::uniform_real_distribution<double> power(0.2, 3.0);
    Samples s;
    double t = std::uniform_int_distribution<int>(0, 50)(rng) * 0.25, e = 0;
    for (size_t k = 0; k < n; ++k) {
        t += step(rng) * 0.25;
        const double p = power(rng);
        // Energy rises by p/3600 per sample whatever the time step, so it is not the integral of
        // the power.
        e += p / 3600;
        s.push_back(MeasSample{230, 50, 0, 1.4, 2, p, e, 0.9, p / 0.9, t});
    }
    return s;
}

// Bounds before, at, between and after the sample times.
std::vector<double> BoundsOf(const Samples& s, std::mt19937& rng) {
    std::vector<double> b = {-1.0, 0.0, s.front().time, s.back().time, s.back().time + 1,
                             std::numeric_limits<double>::infinity()};
    std::uniform_int_distribution<size_t> pick(0, s.size() - 1);
    for (int k = 0; k < 6; ++k) {
        const double t = s[pick(rng)].time;
        b.push_back(t);
        b.push_back(t + 0.125);
        // The value just below a sample time separates a strict earlier-than test from a
        // not-later-than test.
        b.push_back(std::nextafter(t, -1.0));
    }
    return b;
}

TEST(StabilityMath, HalvingAnAscendingListFindsTheWindowsOfTheWalk) {
    std::mt19937 rng(20261212);
    for (size_t n : {1u, 2u, 3u, 7u, 64u, 1000u}) {
        for (int round = 0; round < 8; ++round) {
            const Samples s = RandomRun(rng, n);
            const std::vector<double> bounds = BoundsOf(s, rng);
            for (double lo : bounds)
                for (double mid : bounds) {
                    ExpectSameAsWalking(s, lo, mid, TimeOrder::Ascending);
                    // Unknown order must give the same bits as Ascending on a sorted list.
                    ExpectSameAsWalking(s, lo, mid, TimeOrder::Unknown);
                }
            if (HasFailure()) return;
        }
    }
}

TEST(StabilityMath, AListWhoseTimesGoBackIsWalked) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        Samples s = RandomRun(rng, 200);
        // Shuffling the middle hundred samples makes the times go back.
        std::shuffle(s.begin() + 50, s.begin() + 150, rng);
        const std::vector<double> bounds = BoundsOf(s, rng);
        for (double lo : bounds)
            for (double mid : bounds) ExpectSameAsWalking(s, lo, mid, TimeOrder::Unknown);
        if (HasFailure()) return;
    }
}

// The store keeps track of the order: a sample that goes back in time makes
// the evaluation walk, whose window here is the ten newest samples only.
TEST(StabilityMath, TheStoreWalksOnceATimeWentBack) {
    ReportData rd;
    Samples s;
    auto add = [&](double t, double p) {
        s.push_back(MeasSample{230, 50, 0, 1.4, 2, p, t * p / 3600, 0.9, p / 0.9, t});
        rd.AppendSample(s.back());
    };
    for (int t = 1; t <= 1200; ++t) add(t, 1.0);
    // The start 1210/3 lies between 10 and 1201, so a walk from the newest sample stops at this t
    // = 10 sample.
    add(10, 1.0);
    for (int t = 1201; t <= 1210; ++t) add(t, 1.0 + (t - 1200) * 0.1);
    const StabilityRate walked = RefLinearRegression(s, 1210.0 / 3);
    ASSERT_TRUE(walked.valid);
    // A halving search that assumes ascending times gives a different result, so a matching trace
    // below shows that the store walked.
    ASSERT_FALSE(Same(walked, LinearRegressionRate(s, 1210.0 / 3, TimeOrder::Ascending)));
    rd.EvalLinearRegression(1210.0 / 3);
    // The trace prints value and limit to six decimals, and F because the rising ten-sample tail
    // is not stable.
    EXPECT_EQ(rd.GetStabilityTrace(), "(" + reporttext::FormatFixed(walked.value, 6) + " < [" +
                                          reporttext::FormatFixed(walked.limit, 6) + "]):F ");
}

// The snapshot follows the samples across evaluations and a new run.
TEST(StabilityMath, SnapshotIsTheWholeListAfterEachEvaluation) {
    ReportData rd;
    auto fill = [&](int from, int to, double p) {
        for (int t = from; t <= to; ++t) rd.AppendSample(MeasSample{230, 50, 0, 1.4, 2, p, 0, 1, 1, double(t)});
    };
    auto expectSnapshot = [&](size_t n, double firstPower) {
        const StabilitySnapshot snap = rd.TakeSnapshot();
        ASSERT_EQ(snap.samples.size(), n);
        EXPECT_EQ(snap.samples.front().power, firstPower);
        // Strictly rising times show that the snapshot holds each sample once across both
        // evaluations.
        for (size_t k = 1; k < n; ++k) ASSERT_GT(snap.samples[k].time, snap.samples[k - 1].time);
    };
    fill(1, 30, 1.0);
    rd.EvalStability();
    fill(31, 40, 1.0);
    rd.EvalStability();
    expectSnapshot(40, 1.0);
    // After ResetForStart the snapshot starts over with the new run's five 2 W samples and keeps
    // none of the earlier forty.
    rd.ResetForStart();
    fill(1, 5, 2.0);
    rd.EvalStability();
    expectSnapshot(5, 2.0);
    rd.ClearSampleLists();
    fill(1, 3, 3.0);
    rd.EvalStability();
    expectSnapshot(3, 3.0);
}

}  // namespace
