#pragma once
// The arithmetic of the four stability methods over a list of samples (oldest
// first). The run's evaluation and the trend graphs both use it, so their
// values agree. Every function finds its window first and then sums it in one
// pass, in the same order whichever way the window was found.
#include <span>

#include "core/MeasSample.h"

// What the caller knows of the sample times. Within a run they never go back,
// and then a window start is found by halving instead of walking the list;
// Unknown steps through the list one sample at a time, which is right for
// times in any order.
enum class TimeOrder { Unknown, Ascending };

// Limit of a rate of change in W/h for the average power a of the window:
// 0.01 up to 1 W, else 1 % of a.
double StabilityLimit(double averagePower);

// Average power in W from the accumulated energy of two samples; 0 span -> not finite.
double AveragePowerFromEnergy(const MeasSample& oldest, const MeasSample& newest);

// valid is false when the window divides by nothing (an empty list, a single
// time, a missing section); value and limit are then 0.
struct StabilityRate {
    bool valid = false;
    double value = 0;  // rate of change in W/h
    double limit = 0;
    bool stable = false;  // limit > value, strictly
};

struct StabilityBand {
    bool valid = false;
    double lower = 0, smallest = 0, largest = 0, upper = 0;
    bool stable = false;  // smallest > lower and upper > largest
};

// Slope of the least-squares line of power over time for the samples from the
// newest back to the first one earlier than windowStart.
StabilityRate LinearRegressionRate(std::span<const MeasSample> samples, double windowStart,
                                   TimeOrder order = TimeOrder::Unknown);

// Running means of power from the first sample not earlier than windowStart.
StabilityBand CumulativeAverageBand(std::span<const MeasSample> samples, double windowStart,
                                    TimeOrder order = TimeOrder::Unknown);

// Mean power of [mid, newest] against [lo, mid]; the sample that starts the
// later section is counted in both.
StabilityRate SectionComparePowerRate(std::span<const MeasSample> samples, double lo, double mid,
                                      TimeOrder order = TimeOrder::Unknown);

// Mean power of the two sections from the accumulated energy at the newest
// sample, the newest one not later than mid and the next one not later than lo.
StabilityRate SectionCompareEnergyRate(std::span<const MeasSample> samples, double lo, double mid,
                                       TimeOrder order = TimeOrder::Unknown);
