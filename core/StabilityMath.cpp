/*
 * Computes the stability figures of a run from time-stamped samples of power and accumulated
 * energy. The unnamed helpers turn time bounds into sample indices. They use binary search when
 * the caller declares ascending times and step through the list otherwise. The public functions
 * then sum power, or take energy differences, over those indices. Each rate is a per-second change
 * times 3600, giving W/h, and RateOf pairs it with a limit from the window's average power.
 */
#include "core/StabilityMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A window whose times do not advance has no rate: nothing to divide by.
bool HasSpan(double earlier, double later) { return later - earlier > 0; }

// Stable needs the value strictly below the limit, so a value equal to the limit counts as
// unstable.
StabilityRate RateOf(double value, double averagePower) {
    StabilityRate r;
    r.valid = true;
    r.value = value;
    r.limit = StabilityLimit(averagePower);
    r.stable = r.limit > r.value;
    return r;
}

using Samples = std::span<const MeasSample>;

// Index of the first sample for which before(sample) is false; in an ascending
// list those for which it holds form the front.
template <class Before>
size_t FirstNot(Samples samples, Before before) {
    return static_cast<size_t>(std::partition_point(samples.begin(), samples.end(), before) - samples.begin());
}

// Going back from samples[newest] (always included) while the previous sample
// is not earlier than bound: the oldest index reached.
size_t ReachBack(Samples samples, size_t newest, double bound, TimeOrder order) {
    // The first sample at or after bound starts the window. min keeps newest inside it even when
    // every sample is older than bound, which leaves a one-sample window.
    if (order == TimeOrder::Ascending)
        return std::min(newest, FirstNot(samples, [bound](const MeasSample& s) { return s.time < bound; }));
    size_t i = newest;
    while (i > 0 && !(samples[i - 1].time < bound)) --i;
    return i;
}

// The first sample not earlier than bound; samples.size() when there is none.
size_t FirstNotEarlier(Samples samples, double bound, TimeOrder order) {
    if (order == TimeOrder::Ascending)
        return FirstNot(samples, [bound](const MeasSample& s) { return s.time < bound; });
    size_t i = 0;
    while (i < samples.size() && samples[i].time < bound) ++i;
    return i;
}

// The newest of samples[0..upTo] at or before bound; samples.size() when
// the list starts after it.
size_t NewestAtOrBefore(Samples samples, size_t upTo, double bound, TimeOrder order) {
    if (order == TimeOrder::Ascending) {
        const size_t after = FirstNot(samples, [bound](const MeasSample& s) { return s.time <= bound; });
        // after is the first sample later than bound, so after - 1 is the newest at or before it;
        // after == 0 means even the first sample is later. Example: times 0, 10, 20 with bound 15
        // give after 2 and index 1.
        return after == 0 ? samples.size() : std::min(upTo, after - 1);
    }
    for (size_t k = upTo + 1; k-- > 0;) {
        if (samples[k].time <= bound) return k;
    }
    return samples.size();
}

// Sum of power over samples[oldest..newest], newest first.
double PowerSumBack(Samples samples, size_t oldest, size_t newest) {
    double sum = 0;
    for (size_t k = newest + 1; k-- > oldest;) sum += samples[k].power;
    return sum;
}

}  // namespace

// Example: 50 W gives 0.5 W/h; 0.4 W and exactly 1 W both give 0.01 W/h.
double StabilityLimit(double averagePower) { return averagePower <= 1 ? 0.01 : averagePower * 0.01; }

double AveragePowerFromEnergy(const MeasSample& oldest, const MeasSample& newest) {
    // The factor 3600 over seconds reads energy as Wh: 0.5 Wh gained over 1800 s gives 1 W.
    return (newest.energy - oldest.energy) * 3600 / (newest.time - oldest.time);
}

StabilityRate LinearRegressionRate(Samples samples, double windowStart, TimeOrder order) {
    if (samples.empty()) return {};
    const size_t last = samples.size() - 1;
    const size_t i = ReachBack(samples, last, windowStart, order);
    double sumT = 0, sumP = 0, sumTT = 0, sumTP = 0;
    for (size_t k = last + 1; k-- > i;) {
        const MeasSample& s = samples[k];
        sumT += s.time;
        sumP += s.power;
        sumTT += s.time * s.time;
        sumTP += s.time * s.power;
    }
    const MeasSample& oldest = samples[i];
    const MeasSample& newest = samples[last];
    if (!HasSpan(oldest.time, newest.time)) return {};
    const double n = static_cast<double>(last - i + 1);
    const double den = n * sumTT - sumT * sumT;
    // den is zero when every time in the window is equal, leaving the slope undefined.
    if (den == 0) return {};
    const double slope = (n * sumTP - sumT * sumP) / den;
    // slope is in W/s. A power rising 1 W over one hour is 1/3600 W/s, which becomes 1 W/h.
    return RateOf(std::fabs(slope) * 3600, AveragePowerFromEnergy(oldest, newest));
}

StabilityBand CumulativeAverageBand(Samples samples, double windowStart, TimeOrder order) {
    size_t i = FirstNotEarlier(samples, windowStart, order);
    if (i == samples.size()) return {};
    double sum = 0, m = 0;
    double largest = 0, smallest = std::numeric_limits<double>::max();
    double n = 0;
    for (; i < samples.size(); ++i) {
        n += 1;
        sum += samples[i].power;
        m = sum / n;
        if (m > largest) largest = m;
        if (m < smallest) smallest = m;
    }
    StabilityBand b;
    b.valid = true;
    // The band is ±0.2 % of the final mean, so 100 W gives 99.8 to 100.2 W; every running mean
    // must lie strictly inside it.
    b.lower = m * 0.998;
    b.upper = m * 1.002;
    b.smallest = smallest;
    b.largest = largest;
    b.stable = smallest > b.lower && b.upper > largest;
    return b;
}

StabilityRate SectionComparePowerRate(Samples samples, double lo, double mid, TimeOrder order) {
    if (samples.empty()) return {};
    const size_t last = samples.size() - 1;
    const size_t m = ReachBack(samples, last, mid, order);
    // The second walk starts at m, so samples[m] closes the first section and also opens the
    // second.
    const size_t i = ReachBack(samples, m, lo, order);
    const double count2 = static_cast<double>(last - m + 1), sum2 = PowerSumBack(samples, m, last);
    const double count1 = static_cast<double>(m - i + 1), sum1 = PowerSumBack(samples, i, m);
    const MeasSample& first = samples[i];
    const MeasSample& newest = samples[last];
    if (!HasSpan(first.time, newest.time)) return {};
    // Means of 100 W and 101 W over a 7200 s span differ by 1 W per 3600 s, which gives 1 W/h.
    const double value = std::fabs((sum2 / count2 - sum1 / count1) / ((newest.time - first.time) / 2)) * 3600;
    return RateOf(value, AveragePowerFromEnergy(first, newest));
}

StabilityRate SectionCompareEnergyRate(Samples samples, double lo, double mid, TimeOrder order) {
    if (samples.empty()) return {};
    const size_t last = samples.size() - 1;
    // A list that starts after a bound has no such sample.
    const size_t m = NewestAtOrBefore(samples, last, mid, order);
    // samples.size() is the "none" result and the only index greater than last.
    if (m > last) return {};
    const size_t f = NewestAtOrBefore(samples, m, lo, order);
    if (f > last) return {};
    const MeasSample& N = samples[last];
    const MeasSample& M = samples[m];
    const MeasSample& F = samples[f];
    if (!HasSpan(F.time, M.time) || !HasSpan(M.time, N.time)) return {};
    // p1 and p2 are the average powers of [F, M] and [M, N] from their energy gains. The check
    // above makes both spans positive.
    const double p1 = (M.energy - F.energy) / (M.time - F.time) * 3600;
    const double p2 = (N.energy - M.energy) / (N.time - M.time) * 3600;
    const double value = std::fabs((p1 - p2) / ((N.time - F.time) / 2)) * 3600;
    return RateOf(value, AveragePowerFromEnergy(F, N));
}
