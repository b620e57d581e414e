#include "core/StabilityMath.h"

#include <cmath>
#include <limits>

namespace {

// A window whose times do not advance has no rate: nothing to divide by.
bool HasSpan(double earlier, double later) { return later - earlier > 0; }

StabilityRate RateOf(double value, double averagePower) {
    StabilityRate r;
    r.valid = true;
    r.value = value;
    r.limit = StabilityLimit(averagePower);
    r.stable = r.limit > r.value;
    return r;
}

// The newest of samples[0..upTo] at or before bound; samples.size() when
// the list starts after it.
size_t NewestAtOrBefore(std::span<const MeasSample> samples, size_t upTo, double bound) {
    for (size_t k = upTo + 1; k-- > 0;) {
        if (samples[k].time <= bound) return k;
    }
    return samples.size();
}

}  // namespace

double StabilityLimit(double averagePower) { return averagePower <= 1 ? 0.01 : averagePower * 0.01; }

double AveragePowerFromEnergy(const MeasSample& oldest, const MeasSample& newest) {
    return (newest.energy - oldest.energy) * 3600 / (newest.time - oldest.time);
}

StabilityRate LinearRegressionRate(std::span<const MeasSample> samples, double windowStart) {
    if (samples.empty()) return {};
    const size_t last = samples.size() - 1;
    double sumT = 0, sumP = 0, sumTT = 0, sumTP = 0;
    size_t i = last;
    for (;;) {
        const MeasSample& s = samples[i];
        sumT += s.time;
        sumP += s.power;
        sumTT += s.time * s.time;
        sumTP += s.time * s.power;
        if (i == 0 || samples[i - 1].time < windowStart) break;
        --i;
    }
    const MeasSample& oldest = samples[i];
    const MeasSample& newest = samples[last];
    if (!HasSpan(oldest.time, newest.time)) return {};
    const double n = static_cast<double>(last - i + 1);
    const double den = n * sumTT - sumT * sumT;
    if (den == 0) return {};
    const double slope = (n * sumTP - sumT * sumP) / den;
    return RateOf(std::fabs(slope) * 3600, AveragePowerFromEnergy(oldest, newest));
}

StabilityBand CumulativeAverageBand(std::span<const MeasSample> samples, double windowStart) {
    size_t i = 0;
    while (i < samples.size() && samples[i].time < windowStart) ++i;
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
    b.lower = m * 0.998;
    b.upper = m * 1.002;
    b.smallest = smallest;
    b.largest = largest;
    b.stable = smallest > b.lower && b.upper > largest;
    return b;
}

StabilityRate SectionComparePowerRate(std::span<const MeasSample> samples, double lo, double mid) {
    if (samples.empty()) return {};
    const size_t last = samples.size() - 1;
    size_t i = last;
    double count2 = 0, sum2 = 0;
    for (;;) {
        count2 += 1;
        sum2 += samples[i].power;
        if (i == 0 || samples[i - 1].time < mid) break;
        --i;
    }
    double count1 = 0, sum1 = 0;
    for (;;) {
        count1 += 1;
        sum1 += samples[i].power;
        if (i == 0 || samples[i - 1].time < lo) break;
        --i;
    }
    const MeasSample& first = samples[i];
    const MeasSample& newest = samples[last];
    if (!HasSpan(first.time, newest.time)) return {};
    const double value = std::fabs((sum2 / count2 - sum1 / count1) / ((newest.time - first.time) / 2)) * 3600;
    return RateOf(value, AveragePowerFromEnergy(first, newest));
}

StabilityRate SectionCompareEnergyRate(std::span<const MeasSample> samples, double lo, double mid) {
    if (samples.empty()) return {};
    const size_t last = samples.size() - 1;
    // A list that starts after a bound has no such sample.
    const size_t m = NewestAtOrBefore(samples, last, mid);
    if (m > last) return {};
    const size_t f = NewestAtOrBefore(samples, m, lo);
    if (f > last) return {};
    const MeasSample& N = samples[last];
    const MeasSample& M = samples[m];
    const MeasSample& F = samples[f];
    if (!HasSpan(F.time, M.time) || !HasSpan(M.time, N.time)) return {};
    const double p1 = (M.energy - F.energy) / (M.time - F.time) * 3600;
    const double p2 = (N.energy - M.energy) / (N.time - M.time) * 3600;
    const double value = std::fabs((p1 - p2) / ((N.time - F.time) / 2)) * 3600;
    return RateOf(value, AveragePowerFromEnergy(F, N));
}
