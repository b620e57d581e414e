#pragma once
// The trend page without its windows: six graphs (0 trend, 1 LR, 2 CA, 3 SP1,
// 4 SP2, 5 SAE), their ranges, the eleven latest values, and the stability
// points computed from the snapshot the run's evaluation leaves in ReportData.
//
// The model keeps its own copy of the run's power, energy and time with
// running sums, fetched a few samples at a time (CopySamplesFrom), so a poll
// costs the same at the end of a three-hour run as at its start: the snapshot
// is always a prefix of the sample list, so only its length is read.
// UI thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/GraphModel.h"
#include "core/MeasSample.h"
#include "core/TrendPoints.h"

class ReportData;
class SettingData;
struct TrendSetup;

// Power, energy and time of the run with prefix sums for window means.
class TrendSampleIndex {
public:
    void Clear();
    // Brings the copy up to the store; a store that was reset starts it anew.
    void Sync(const ReportData& data);
    void Append(const MeasSample& s);
    size_t Size() const { return t_.size(); }
    double T(size_t i) const { return t_[i]; }
    double P(size_t i) const { return p_[i]; }
    double E(size_t i) const { return e_[i]; }
    // Sums over [a, b).
    double SumP(size_t a, size_t b) const { return sP_[b] - sP_[a]; }
    double SumT(size_t a, size_t b) const { return sT_[b] - sT_[a]; }
    double SumTT(size_t a, size_t b) const { return sTT_[b] - sTT_[a]; }
    double SumTP(size_t a, size_t b) const { return sTP_[b] - sTP_[a]; }
    // The largest and smallest running mean of power from sample s on, over
    // the samples [s, n): the slopes from the prefix-sum point of s to those
    // after it. Runs of whole blocks answer from the convex hulls of a tree
    // over the blocks, so the cost grows with the logarithm of the run.
    void RunningMeanRange(size_t s, size_t n, double& largest, double& smallest) const;
    // First index in [0, n) whose time is >= x (n when none).
    size_t FirstAtOrAfter(double x, size_t n) const;
    // Last index in [0, n) whose time is <= x (-1 when none).
    long LastAtOrBefore(double x, size_t n) const;
    size_t BytesHeld() const;

private:
    static constexpr size_t kBlock = 512;
    struct Hull {
        std::vector<uint32_t> upper, lower;  // prefix-sum point numbers
    };
    void CloseBlock(size_t b);
    Hull Merge(const Hull& left, const Hull& right) const;
    void AddHullPoint(std::vector<uint32_t>& hull, uint32_t p, bool upper) const;
    void ScanMeans(size_t s, size_t from, size_t to, double& largest, double& smallest) const;

    std::vector<double> t_, p_, e_;
    // levels_[L][k] covers blocks k * 2^L .. (k + 1) * 2^L - 1.
    std::vector<std::vector<Hull>> levels_;
    std::vector<double> sP_{0.0}, sT_{0.0}, sTT_{0.0}, sTP_{0.0};
    std::vector<MeasSample> scratch_;
};

// Stability points of one snapshot: the first n samples of the index.
StabilityPoint LinearRegressionPoint(const TrendSampleIndex& x, size_t n, double windowStart);
AveragePoint CumulativeAveragePoint(const TrendSampleIndex& x, size_t n, double windowStart);
StabilityPoint SectionComparePowerPoint(const TrendSampleIndex& x, size_t n, double windowStart);
StabilityPoint SectionCompareEnergyPoint(const TrendSampleIndex& x, size_t n, double snapshotTime);

// Inputs of one update that do not come from ReportData.
struct TrendInputs {
    TrendSetup* setup = nullptr;  // trace 11 is switched off here without the option
    bool harmonicsOption = false;
    int thdValid = 0;
};

class MeasureTrendModel {
public:
    static constexpr int GraphCount = 6;
    static constexpr uint32_t MeasuredColour = 0x00FFFF;

    MeasureTrendModel();

    void LoadGraphSelection(const SettingData& settings);
    // Graphs 1..5 shown and methods LR..SAE enabled; graph 0 is always shown.
    void SetSelection(const std::array<int, 5>& shown, const std::array<int, 5>& enabled);
    int CountVisibleGraphs();
    void SetupStabilityGraphs();

    // function 0..10; others are ignored.
    void SetLatestValue(float value, int function);
    float LatestValue(int function) const { return IsTrendFunction(function) ? latest_[function] : 0.0f; }

    static unsigned ComputeTimeSpan(int tdivSeconds, bool append, int elapsedSeconds);
    void UpdateAll(bool append, ReportData& data, const TrendInputs& in);
    void UpdateTrend(bool append, ReportData& data, const TrendInputs& in);
    void UpdateStabilityGraphs(bool append, ReportData& data, const TrendInputs& in);
    // On a new run: stores and ranges emptied; the next points restart the ranges.
    void ClearForStart(ReportData& data);
    void ClearAll();

    GraphModel& GetGraph(int i) { return graphs_[i]; }
    const GraphModel& GetGraph(int i) const { return graphs_[i]; }
    TrendCurves CopyCurves() const;

    int GraphShown(int i) const { return shown_[i]; }
    int MethodEnabled(int m) const { return enabled_[m]; }
    int ShownCount() const { return shownCount_; }
    unsigned TimeSpan() const { return timeSpan_; }
    int Cleared() const { return cleared_; }
    const std::vector<std::pair<float, float>>& TrendRanges() const { return trendRanges_; }
    std::pair<float, float> StabilityRange(int graph) const { return stabilityRanges_[graph]; }
    size_t BytesHeld() const;

private:
    void ApplyGraphSettings(GraphModel& g, const TrendSetup& s, bool append);
    void AddStabilityPoint(int graph, double snapshotTime, size_t count, int evaluated);
    void CombineRange(int graph, float hi, float lo);

    std::array<GraphModel, GraphCount> graphs_;
    std::vector<std::pair<float, float>> trendRanges_;
    std::array<std::pair<float, float>, GraphCount> stabilityRanges_{};
    std::array<int, 5> enabled_{};
    std::array<int, GraphCount> shown_{1, 0, 0, 0, 0, 0};
    int shownCount_ = 1;
    double snapshotTime_ = 0;
    int thdRangeStarted_ = 0;
    int cleared_ = 0;
    std::array<float, TrendFunctionCount> latest_{};
    unsigned timeSpan_ = 0;
    TrendSampleIndex index_;
};

// The program's one trend model (the trend page draws it; the output page's
// CSV save reads theTrendModel().CopyCurves()). Tests make their own.
MeasureTrendModel& theTrendModel();
