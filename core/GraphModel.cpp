/*
 * Holds one graph's drawing state: trace records and curve labels in maps keyed by number, eleven
 * capped float stores of trend samples and two capped point series. The setters create or
 * overwrite map entries, the Append and Clear calls feed and empty the stores, and BytesHeld adds
 * up what they have allocated.
 */
#include "core/GraphModel.h"

GraphModel::GraphModel() : traces_(TraceStores, CappedStore<float>(StoreCap)) {}

void GraphModel::SetCreated() {
    gridStyle = 0;
    xSpan = 27000.0f;
    xDivisions = 10;
    yDivisions = 8;
    curveLabels.clear();
}

bool GraphModel::SetTrace(int trace, uint32_t colour, int penStyle, int width, int visible) {
    auto it = traceRecords.find(trace);
    // A trace not yet present starts from TraceRecord's defaults, with a range of 100 to -100; the
    // call always returns true.
    TraceRecord r;
    if (it != traceRecords.end()) r = it->second;  // an existing record keeps its range
    r.colour = colour;
    r.penStyle = penStyle;
    r.width = width;
    r.visible = visible;
    traceRecords[trace] = r;
    return true;
}

bool GraphModel::SetTraceRange(int trace, float upper, float lower) {
    auto it = traceRecords.find(trace);
    // Only an existing trace takes a range; otherwise nothing changes and false is returned.
    if (it == traceRecords.end()) return false;
    it->second.upper = upper;
    it->second.lower = lower;
    return true;
}

void GraphModel::RemoveTrace(int trace) {
    if (trace == -1)
        traceRecords.clear();
    else
        traceRecords.erase(trace);
}

void GraphModel::SetLayout(int graph) {
    curveLabels.clear();
    // Layout 2 gets four labels keyed 0..3, and every other layout gets two, keyed 0 and 1.
    if (graph == 2) {
        curveLabels[0] = {4, 4, 4, 0};
        curveLabels[1] = {5, 5, 5, 0};
        curveLabels[2] = {2, 2, 2, 0};
        curveLabels[3] = {3, 3, 3, 0};
    } else {
        curveLabels[0] = {1, 1, 0, 0};
        curveLabels[1] = {0, 0, 0, 0};
    }
}

void GraphModel::SetModeTraces(uint32_t colour, int penStyle, int width, int visible) {
    TraceRecord r;
    r.colour = colour;
    r.penStyle = penStyle;
    r.width = width;
    r.visible = visible;
    // Both branches overwrite whole records, ranges included, and trace 0 always ends with
    // ColourLimit.
    if (drawMode == 2) {
        for (int t : {3, 2, 1, 0}) traceRecords[t] = r;
        traceRecords[3].colour = ColourLowestMean;
        traceRecords[1].colour = ColourLimit;
        traceRecords[0].colour = ColourLimit;
    } else {
        traceRecords[1] = r;
        traceRecords[0] = r;
        traceRecords[0].colour = ColourLimit;
    }
}

void GraphModel::AppendTraceSample(int trace, float value) {
    // Trace numbers outside 0..10 are dropped.
    if (trace < 0 || trace >= TraceStores) return;
    traces_[trace].Append(value);
}

void GraphModel::ClearTraceData() {
    for (auto& s : traces_) s.Clear();
}

// Counts capacity, which Clear keeps, so the total does not fall after ClearTraceData.
size_t GraphModel::BytesHeld() const {
    size_t n = seriesA.BytesHeld() + seriesB.BytesHeld();
    for (const auto& s : traces_) n += s.BytesHeld();
    return n;
}
