#pragma once
// What one graph holds apart from its window: the trace records, the eleven
// trend stores, the two stability point stores and the drawing parameters.
// The graph window draws it; the CSV writer reads the point stores through
// MeasureTrendModel. Used on the UI thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/TrendPoints.h"

// First-in-first-out store with a fixed cap: the oldest entry goes when a new
// one arrives at the cap. Memory grows with use up to the cap.
template <typename T>
class CappedStore {
public:
    explicit CappedStore(size_t cap) : cap_(cap) {}
    void Append(const T& v) {
        if (data_.size() < cap_) {
            data_.push_back(v);
        } else {
            data_[head_] = v;
            head_ = (head_ + 1) % cap_;
        }
    }
    void Clear() {
        data_.clear();
        head_ = 0;
    }
    size_t Size() const { return data_.size(); }
    bool Empty() const { return data_.empty(); }
    // i = 0 is the oldest entry.
    const T& operator[](size_t i) const { return data_[(head_ + i) % data_.size()]; }
    const T& Back() const { return (*this)[data_.size() - 1]; }
    // Entries first .. Size()-1, oldest first, as at most two runs in
    // memory (no division per entry).
    std::array<std::span<const T>, 2> RunsFrom(size_t first) const {
        const size_t n = data_.size();
        if (first >= n) return {};
        const size_t k = (head_ + first) % n;
        const T* d = data_.data();
        if (k >= head_) return {std::span<const T>(d + k, n - k), std::span<const T>(d, head_)};
        return {std::span<const T>(d + k, head_ - k), {}};
    }
    std::vector<T> Copy() const {
        std::vector<T> out;
        out.reserve(data_.size());
        for (size_t i = 0; i < data_.size(); ++i) out.push_back((*this)[i]);
        return out;
    }
    size_t BytesHeld() const { return data_.capacity() * sizeof(T); }

private:
    size_t cap_;
    size_t head_ = 0;
    std::vector<T> data_;
};

struct TraceRecord {
    uint32_t colour = 0;  // 0x00BBGGRR
    int penStyle = 0;
    int width = 1;
    int visible = 0;
    float upper = 100.0f;
    float lower = -100.0f;
};

struct CurveLabel {
    int label = 0, label2 = 0, unit = 0, reserved = 0;
};

class GraphModel {
public:
    static constexpr size_t StoreCap = 27000;
    static constexpr int TraceStores = 11;
    static constexpr uint32_t ColourLimit = 0x3232FF;
    static constexpr uint32_t ColourLowestMean = 0x32C832;

    GraphModel();

    // Settings of the created window: dotted grid, 27000 units, 10 x 8 divisions.
    void SetCreated();

    bool SetTrace(int trace, uint32_t colour, int penStyle, int width, int visible);
    bool SetTraceRange(int trace, float upper, float lower);
    void RemoveTrace(int trace);  // -1: all
    void SetLayout(int graph);
    void SetModeTraces(uint32_t colour, int penStyle, int width, int visible);
    void SetFixedRange(float top, float bottom) { fixedTop = top, fixedBottom = bottom; }

    void AppendTraceSample(int trace, float value);
    void AppendSeriesA(const StabilityPoint& p) { seriesA.Append(p); }
    void AppendSeriesB(const AveragePoint& p) { seriesB.Append(p); }
    void ClearTraceData();
    void ClearSeriesA() { seriesA.Clear(); }
    void ClearSeriesB() { seriesB.Clear(); }
    std::vector<StabilityPoint> CopySeriesA() const { return seriesA.Copy(); }
    std::vector<AveragePoint> CopySeriesB() const { return seriesB.Copy(); }
    const CappedStore<float>& TraceStore(int trace) const { return traces_[trace]; }
    size_t BytesHeld() const;

    std::map<int, TraceRecord> traceRecords;
    std::map<int, CurveLabel> curveLabels;
    CappedStore<StabilityPoint> seriesA{StoreCap};
    CappedStore<AveragePoint> seriesB{StoreCap};

    float xStart = 0.0f;
    float xSpan = 200.0f;
    float visiblePoints = 0.0f;
    int xDivisions = 10;
    int yDivisions = 10;
    int gridStyle = 2;  // 0 dotted, 2 none, other solid
    int scaleVisible = 1;
    int showAllPoints = 0;
    int drawMode = 0;  // 0 trend, 1 LR, 2 CA, 3 SP1, 4 SP2, 5 SAE
    float fixedTop = 0.0f, fixedBottom = 0.0f;
    // Range found by the last paint of a stability graph.
    int autoRanged = 0;
    float autoMax = 0.0f, autoMin = 0.0f;

private:
    std::vector<CappedStore<float>> traces_;
};
