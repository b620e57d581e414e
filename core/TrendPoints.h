#pragma once
// The records the trend and stability graphs store, shared with the CSV
// writer and the report. Nothing here draws.
//
// How to read them:
// - A StabilityPoint is one point of the LR, SP1, SP2 or SAE graph: the
//   method's value and its limit (W/h) at one stability evaluation, oldest
//   first. An AveragePoint is one point of the CA graph.
// - TrendCurves holds copies of the five graphs' point stores, taken on the UI
//   thread with MeasureTrendModel::CopyCurves(); a method "has points" when
//   its vector is not empty. ReportData::WriteCsv reads only this.
// - Values beyond +-9.9e36, and NaN, are "no value" (IsInvalidTrendValue);
//   they may be stored but never enter a range, a drawing or a file.
// - TrendFunctionTable is indexed by the function number of the trend-setup
//   record; TrendFunctionName() and TrendFunctionUnit() give "" for a number
//   outside 0..10 (a damaged settings file).
#include <array>
#include <cstdint>
#include <vector>

struct StabilityPoint {
    float value = 0;       // method value, W/h
    float limit = 0;       // W/h
    double time = 0;       // evaluation time, s
    int32_t evaluated = 0; // the run's evaluation applied the method here
    int32_t stable = 0;    // limit > value
};
static_assert(sizeof(StabilityPoint) == 24, "StabilityPoint is 24 bytes");

struct AveragePoint {
    float highest = 0;  // highest running mean, W
    float lowest = 0;   // lowest running mean, W
    float upper = 0;    // upper band limit, W
    float lower = 0;    // lower band limit, W
    double time = 0;
    int32_t evaluated = 0;
    int32_t stable = 0;
};
static_assert(sizeof(AveragePoint) == 32, "AveragePoint is 32 bytes");

struct TrendCurves {
    std::vector<StabilityPoint> lr, sp1, sp2, sae;
    std::vector<AveragePoint> ca;
};

struct TrendFunction {
    const char* name;
    const char* label;
    const char* unit;
    int hidden;
};

inline constexpr int TrendFunctionCount = 11;
inline constexpr std::array<TrendFunction, TrendFunctionCount> TrendFunctionTable = {{
    {"P", "P", "W", 0},
    {"P_Max", "P_Max", "W", 0},
    {"P_VARI", "P_VARI", "%", 0},
    {"P_AVE", "P_AVE", "W", 0},
    {"ACC_E", "ACC_E", "Wh", 0},
    {"VA", "VA", "VA", 0},
    {"PF", "PF", "", 0},
    {"Volt", "Volt", "V", 0},
    {"Freq", "Freq", "Hz", 0},
    {"CFU", "CFU", "", 0},
    {"Thd", "Thd", "%", 0},
}};

inline bool IsTrendFunction(int f) { return f >= 0 && f < TrendFunctionCount; }
inline const char* TrendFunctionName(int f) { return IsTrendFunction(f) ? TrendFunctionTable[f].name : ""; }
inline const char* TrendFunctionUnit(int f) { return IsTrendFunction(f) ? TrendFunctionTable[f].unit : ""; }

// Unit texts of the curve labels (same index as GraphItemKeys).
inline constexpr std::array<const char*, 7> GraphItemUnits = {"w/h", "w/h", "w", "w", "w", "w", ""};

// Beyond +-9.9e36 (the meter's over-range value) or NaN: no value.
inline bool IsInvalidTrendValue(float x) { return !(x <= 9.9e36f && x >= -9.9e36f); }
inline float MaxValidValue(float a, float b) {
    if (IsInvalidTrendValue(a)) return b;
    return (!IsInvalidTrendValue(b) && a < b) ? b : a;
}
inline float MinValidValue(float a, float b) {
    if (IsInvalidTrendValue(a)) return b;
    return (!IsInvalidTrendValue(b) && a > b) ? b : a;
}
