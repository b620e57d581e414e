/*
 * Builds the trend page's graphs: graph 0 plots the latest value of each selected trend function,
 * and graphs 1 to 5 each add one stability point per ready snapshot. Those points come from a
 * least-squares slope of power, the spread of running means, two comparisons of section mean
 * power, and a comparison of section energy rates. TrendSampleIndex mirrors the stored samples
 * with prefix sums, so any window sum is a difference of two entries. It also keeps convex hulls
 * of the power prefix sums over blocks in a binary tree, so the extremes of the running means are
 * found without visiting every sample. ClearForStart resets everything for a new run, and the next
 * points then set the ranges afresh.
 */
#include "core/MeasureTrendModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ReportData.h"
#include "core/SettingData.h"
#include "core/StabilityMath.h"
#include "core/TrendSetup.h"

// ---- sample index -------------------------------------------------------------

void TrendSampleIndex::Clear() {
    // Each prefix array starts with a single 0, so entry j holds the sum over the first j samples.
    levels_.clear();
    t_.clear();
    p_.clear();
    e_.clear();
    sP_.assign(1, 0.0);
    sT_.assign(1, 0.0);
    sTT_.assign(1, 0.0);
    sTP_.assign(1, 0.0);
}

void TrendSampleIndex::Append(const MeasSample& s) {
    t_.push_back(s.time);
    p_.push_back(s.power);
    e_.push_back(s.energy);
    sP_.push_back(sP_.back() + s.power);
    sT_.push_back(sT_.back() + s.time);
    sTT_.push_back(sTT_.back() + s.time * s.time);
    sTP_.push_back(sTP_.back() + s.time * s.power);
    // Every kBlock-th sample closes a block; for instance, the count 2 * kBlock closes block 1.
    if (t_.size() % kBlock == 0) CloseBlock(t_.size() / kBlock - 1);
}

// Points j = 1..N are (j, sum of the first j powers); block b holds
// j = b * kBlock + 1 .. (b + 1) * kBlock.
void TrendSampleIndex::AddHullPoint(std::vector<uint32_t>& hull, uint32_t p, bool upper) const {
    // Cross product of (a - o) and (c - o) for points (index, prefix power sum).
    auto cross = [this](uint32_t o, uint32_t a, uint32_t c) {
        return (double(a) - double(o)) * (sP_[c] - sP_[o]) - (sP_[a] - sP_[o]) * (double(c) - double(o));
    };
    while (hull.size() >= 2) {
        const double c = cross(hull[hull.size() - 2], hull.back(), p);
        // Indices arrive in increasing order; the upper hull keeps only clockwise turns (negative
        // cross) and the lower hull only counter-clockwise ones, so collinear points are dropped.
        if (upper ? c < 0 : c > 0) break;
        hull.pop_back();
    }
    hull.push_back(p);
}

TrendSampleIndex::Hull TrendSampleIndex::Merge(const Hull& left, const Hull& right) const {
    Hull h;
    // Every point of the right hull lies past those of the left hull, so passing both in order
    // through the same chain step yields the hull of their union.
    for (const Hull* part : {&left, &right}) {
        for (uint32_t p : part->upper) AddHullPoint(h.upper, p, true);
        for (uint32_t p : part->lower) AddHullPoint(h.lower, p, false);
    }
    return h;
}

void TrendSampleIndex::CloseBlock(size_t b) {
    if (levels_.empty()) levels_.emplace_back();
    Hull h;
    // Block b covers prefix points b * kBlock + 1 .. (b + 1) * kBlock; point 0, the empty sum, is
    // never in a hull.
    for (size_t j = b * kBlock + 1; j <= (b + 1) * kBlock; ++j) {
        AddHullPoint(h.upper, static_cast<uint32_t>(j), true);
        AddHullPoint(h.lower, static_cast<uint32_t>(j), false);
    }
    levels_[0].push_back(std::move(h));
    // A closed block completes a node at each level whose span it ends: closing block 3 (b + 1 =
    // 4) merges level-1 node 1 from blocks 2 and 3, then level-2 node 0 from level-1 nodes 0 and
    // 1.
    for (size_t level = 1; (b + 1) % (size_t{1} << level) == 0; ++level) {
        if (levels_.size() <= level) levels_.emplace_back();
        const size_t node = ((b + 1) >> level) - 1;
        const auto& below = levels_[level - 1];
        levels_[level].push_back(Merge(below[2 * node], below[2 * node + 1]));
    }
}

void TrendSampleIndex::Sync(const ReportData& data) {
    scratch_.clear();
    // Only samples beyond those already indexed are copied; a count below what is held means the
    // store restarted, so the index is rebuilt from sample 0.
    const size_t count = data.CopySamplesFrom(t_.size(), scratch_);
    if (count < t_.size()) {
        // The store was reset under us: a new run.
        Clear();
        data.CopySamplesFrom(0, scratch_);
    }
    for (const MeasSample& s : scratch_) Append(s);
}

void TrendSampleIndex::ScanMeans(size_t s, size_t from, size_t to, double& largest, double& smallest) const {
    for (size_t j = from; j <= to; ++j) {
        // Mean power of the j - s samples that follow the first s.
        const double m = (sP_[j] - sP_[s]) / static_cast<double>(j - s);
        if (m > largest) largest = m;
        if (m < smallest) smallest = m;
    }
}

void TrendSampleIndex::RunningMeanRange(size_t s, size_t n, double& largest, double& smallest) const {
    auto slope = [this, s](uint32_t j) { return (sP_[j] - sP_[s]) / (static_cast<double>(j) - static_cast<double>(s)); };
    // slope(b) >= slope(a), by cross-multiplying (both runs are positive).
    auto notBelow = [this, s](uint32_t b, uint32_t a) {
        return (sP_[b] - sP_[s]) * (static_cast<double>(a) - static_cast<double>(s)) >=
               (sP_[a] - sP_[s]) * (static_cast<double>(b) - static_cast<double>(s));
    };
    // From a point left of a block, the slope to its hull rises and then
    // falls along the upper hull (and the reverse along the lower one).
    auto peak = [&](const std::vector<uint32_t>& hull, bool highest) {
        // Binary search for the hull vertex with the steepest slope from point s (the shallowest
        // on the lower hull), moving right while the next vertex does not lower it.
        size_t lo = 0, hi = hull.size() - 1;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            const bool rising = highest ? notBelow(hull[mid + 1], hull[mid]) : notBelow(hull[mid], hull[mid + 1]);
            if (rising) lo = mid + 1;
            else hi = mid;
        }
        return slope(hull[lo]);
    };
    // The whole blocks inside (s, n], and the loose points on either side.
    const size_t first = s / kBlock + ((s % kBlock) ? 1 : 0);  // first block starting after s
    const size_t blocks = levels_.empty() ? 0 : levels_[0].size();
    // last is capped at the closed blocks, since the newest partial block has no hull yet.
    const size_t last = std::min(n / kBlock, blocks);  // blocks [first, last) lie inside
    // With no whole block inside the range, every mean is scanned directly.
    if (first >= last) {
        ScanMeans(s, s + 1, n, largest, smallest);
        return;
    }
    ScanMeans(s, s + 1, first * kBlock, largest, smallest);
    for (size_t b = first; b < last;) {
        size_t level = 0;
        // Climbs to the largest aligned node that starts at b, ends by last and is already built,
        // so the span is covered by few hulls.
        while (level + 1 < levels_.size() && b % (size_t{2} << level) == 0 && b + (size_t{2} << level) <= last &&
               (b >> (level + 1)) < levels_[level + 1].size())
            ++level;
        const Hull& h = levels_[level][b >> level];
        largest = std::max(largest, peak(h.upper, true));
        smallest = std::min(smallest, peak(h.lower, false));
        b += size_t{1} << level;
    }
    // The points after the last whole block are scanned one by one.
    ScanMeans(s, last * kBlock + 1, n, largest, smallest);
}

size_t TrendSampleIndex::FirstAtOrAfter(double x, size_t n) const {
    // Only the first n times are searched, which relies on stored times never decreasing.
    return static_cast<size_t>(std::lower_bound(t_.begin(), t_.begin() + n, x) - t_.begin());
}

long TrendSampleIndex::LastAtOrBefore(double x, size_t n) const {
    // Returns -1 when every searched time lies after x.
    return static_cast<long>(std::upper_bound(t_.begin(), t_.begin() + n, x) - t_.begin()) - 1;
}

size_t TrendSampleIndex::BytesHeld() const {
    size_t hulls = 0;
    for (const auto& level : levels_)
        for (const Hull& h : level) hulls += (h.upper.capacity() + h.lower.capacity()) * sizeof(uint32_t);
    return hulls + (t_.capacity() + p_.capacity() + e_.capacity() + sP_.capacity() + sT_.capacity() + sTT_.capacity() +
            sTP_.capacity()) *
           sizeof(double);
}

// ---- stability points ---------------------------------------------------------

namespace {

double AverageFromEnergy(const TrendSampleIndex& x, size_t a, size_t b) {
    // Mean power in W from the Wh counter: 0.1 Wh gained over 360 s gives 0.1 * 3600 / 360 = 1 W.
    return (x.E(b) - x.E(a)) * 3600 / (x.T(b) - x.T(a));
}

StabilityPoint RatePoint(double value, double average) {
    StabilityPoint p;
    const double limit = StabilityLimit(average);
    p.value = static_cast<float>(value);
    p.limit = static_cast<float>(limit);
    // The point is stable only when the value is strictly below the limit, so a NaN value gives 0.
    p.stable = limit > value ? 1 : 0;
    return p;
}

constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

}  // namespace

StabilityPoint LinearRegressionPoint(const TrendSampleIndex& x, size_t n, double windowStart) {
    // With no samples, the value and limit are NaN and the point is not stable.
    if (n == 0) return {kNoValue, kNoValue, 0, 0, 0};
    const size_t last = n - 1;
    // The window starts at the first sample at or after windowStart but always keeps the newest
    // sample.
    const size_t first = std::min(x.FirstAtOrAfter(windowStart, n), last);
    const double k = static_cast<double>(n - first);
    const double sumT = x.SumT(first, n), sumP = x.SumP(first, n);
    // Least-squares slope of power over time across the k window samples, in W per second; times
    // 3600 it becomes W per hour.
    const double slope = (k * x.SumTP(first, n) - sumT * sumP) / (k * x.SumTT(first, n) - sumT * sumT);
    return RatePoint(std::fabs(slope) * 3600, AverageFromEnergy(x, first, last));
}

AveragePoint CumulativeAveragePoint(const TrendSampleIndex& x, size_t n, double windowStart) {
    const size_t s = x.FirstAtOrAfter(windowStart, n);
    // highest starts at 0 and lowest at the largest double, and an empty window (s == n) leaves m
    // as NaN, so the point is not stable.
    double highest = 0, lowest = std::numeric_limits<double>::max();
    double m = std::numeric_limits<double>::quiet_NaN();
    if (s < n) {
        x.RunningMeanRange(s, n, highest, lowest);
        m = x.SumP(s, n) / static_cast<double>(n - s);
    }
    AveragePoint p;
    // The point is stable when every running mean lies strictly within 0.2% of the window mean; a
    // mean of 10 W gives bounds of 9.98 and 10.02.
    const double lower = 0.998 * m, upper = 1.002 * m;
    p.highest = static_cast<float>(highest);
    p.lowest = static_cast<float>(lowest);
    p.upper = static_cast<float>(upper);
    p.lower = static_cast<float>(lower);
    p.stable = (lower < lowest && upper > highest) ? 1 : 0;
    return p;
}

StabilityPoint SectionComparePowerPoint(const TrendSampleIndex& x, size_t n, double windowStart) {
    if (n == 0) return {kNoValue, kNoValue, 0, 0, 0};
    const size_t last = n - 1;
    const double a = x.T(last);
    double lo, mid;
    // The sections depend on windowStart and the newest time a: for windowStart 600 and a = 900,
    // lo = 300 and mid = 600; at a = 2400, lo = 600 and mid = 1500.
    if (windowStart < 1800) {
        if (a < 1800) {
            lo = a / 3, mid = 2 * a / 3;
        } else {
            lo = 600, mid = (a - 600) / 2 + 600;
        }
    } else if (a < 3000) {
        lo = a / 3, mid = 2 * a / 3;
        if (a > 1800) lo = a - 1200, mid = a - 600;
    } else {
        lo = 1800, mid = (a - 1800) / 2 + 1800;
    }
    // The sample that starts the later section is counted in both.
    const size_t m = std::min(x.FirstAtOrAfter(mid, n), last);
    const size_t l = std::min(x.FirstAtOrAfter(lo, n), m);
    const double newer = x.SumP(m, n) / static_cast<double>(n - m);
    const double older = x.SumP(l, m + 1) / static_cast<double>(m + 1 - l);
    // The gap between the section means, divided by half the span from the older section's start
    // to a, becomes a rate per hour.
    const double value = std::fabs((newer - older) / ((a - x.T(l)) / 2)) * 3600;
    return RatePoint(value, AverageFromEnergy(x, l, last));
}

StabilityPoint SectionCompareEnergyPoint(const TrendSampleIndex& x, size_t n, double q) {
    if (n == 0) return {kNoValue, kNoValue, 0, 0, 0};
    const size_t last = n - 1;
    double lo, mid;
    // The section layout follows q, the snapshot time, rather than the newest sample time.
    if (q < 3000) {
        lo = q / 3, mid = 2 * q / 3;
        if (q > 1800) mid = q - 600, lo = q - 1200;
    } else {
        lo = 1800, mid = (q - 1800) / 2 + 1800;
    }
    // The walks stop at the oldest sample.
    const size_t m = static_cast<size_t>(std::max(0L, x.LastAtOrBefore(mid, n)));
    const size_t l = static_cast<size_t>(std::max(0L, x.LastAtOrBefore(lo, m + 1)));
    // Each section's mean power comes from the energy gained across it.
    const double older = (x.E(m) - x.E(l)) / (x.T(m) - x.T(l)) * 3600;
    const double newer = (x.E(last) - x.E(m)) / (x.T(last) - x.T(m)) * 3600;
    const double value = std::fabs((older - newer) / ((x.T(last) - x.T(l)) / 2)) * 3600;
    return RatePoint(value, AverageFromEnergy(x, l, last));
}

// ---- the model ----------------------------------------------------------------

MeasureTrendModel::MeasureTrendModel() {
    for (int i = 0; i < GraphCount; ++i) {
        graphs_[i].SetCreated();
        graphs_[i].drawMode = i;
    }
}

void MeasureTrendModel::LoadGraphSelection(const SettingData& s) {
    SetSelection({s.GetCheckTrendLR(), s.GetCheckTrendCA(), s.GetCheckTrendSP1(), s.GetCheckTrendSP2(),
                  s.GetCheckTrendSAE()},
                 {s.GetCheckAlgorithmLR(), s.GetCheckAlgorithmCA(), s.GetCheckAlgorithmSP1(), s.GetCheckAlgorithmSP2(),
                  s.GetCheckAlgorithmSAE()});
}

void MeasureTrendModel::SetSelection(const std::array<int, 5>& shown, const std::array<int, 5>& enabled) {
    // Graph 0 is always shown; entry i of each array belongs to graph i + 1.
    shown_[0] = 1;
    for (int i = 0; i < 5; ++i) shown_[i + 1] = shown[i];
    enabled_ = enabled;
}

int MeasureTrendModel::CountVisibleGraphs() {
    shownCount_ = 1;
    for (int i = 1; i < GraphCount; ++i) shownCount_ += shown_[i] ? 1 : 0;
    return shownCount_;
}

void MeasureTrendModel::SetupStabilityGraphs() {
    for (int i = 1; i < GraphCount; ++i) {
        GraphModel& g = graphs_[i];
        g.drawMode = i;
        g.SetLayout(i);
        // Records are dropped before SetModeTraces, so each graph keeps only its own mode's
        // traces.
        g.RemoveTrace(-1);
        g.SetModeTraces(MeasuredColour, 0, 1, 1);
    }
}

void MeasureTrendModel::SetLatestValue(float value, int function) {
    // Values for function numbers outside the table are ignored.
    if (IsTrendFunction(function)) latest_[function] = value;
}

unsigned MeasureTrendModel::ComputeTimeSpan(int d, bool append, int elapsed) {
    // A damaged time base must not make a negative or empty axis.
    if (d < 1) d = 10;
    const long long w = 10LL * d;
    // Without append, the span is 2.5 windows of ten divisions (d = 10 gives 250). With append, it
    // grows to cover the elapsed time in whole windows: elapsed 250 gives m = 300 and a span of
    // 750. Beyond m = 12000 the span is fixed at 30000.
    if (!append) return static_cast<unsigned>(static_cast<double>(w) * 2.5);
    const long long e = elapsed < 0 ? 0 : elapsed;
    const long long m = (e / w + 1) * w;
    return m > 12000 ? 30000u : static_cast<unsigned>(static_cast<double>(m) * 2.5);
}

void MeasureTrendModel::UpdateAll(bool append, ReportData& data, const TrendInputs& in) {
    // The span is computed first because ApplyGraphSettings copies timeSpan_ into every graph.
    timeSpan_ = ComputeTimeSpan(in.setup->tdivTime, append, data.State().ElapsedTime());
    UpdateTrend(append, data, in);
    UpdateStabilityGraphs(append, data, in);
}

void MeasureTrendModel::ApplyGraphSettings(GraphModel& g, const TrendSetup& s, bool append) {
    // Graticule 1 gives a dotted grid; anything else gives none.
    g.gridStyle = s.graticule == 1 ? 0 : 2;
    g.scaleVisible = s.yScale;
    g.visiblePoints = static_cast<float>(s.tdivTime < 1 ? 10 : s.tdivTime);
    g.xSpan = static_cast<float>(timeSpan_);
    g.showAllPoints = append ? 1 : 0;
}

void MeasureTrendModel::UpdateTrend(bool append, ReportData&, const TrendInputs& in) {
    TrendSetup& s = *in.setup;
    bool fresh = false;
    // An empty range list marks a fresh start, so the first appended value of every trace sets its
    // range outright.
    if (trendRanges_.empty()) {
        thdRangeStarted_ = 0;
        trendRanges_.assign(TrendSetup::TraceCount, {0.0f, 0.0f});
        fresh = true;
    }
    GraphModel& g = graphs_[0];
    ApplyGraphSettings(g, s, append);
    for (int i = 0; i < TrendSetup::TraceCount; ++i) {
        const int f = s.traceFunction[i];
        // Without the harmonics option, trace 10 is switched off in the setup itself, not only on
        // the graph.
        if (i == 10 && !in.harmonicsOption) s.traceOn[10] = 0;
        g.SetTrace(i, static_cast<uint32_t>(s.traceColor[i]), 0, 1, s.traceOn[i]);
        // A function number outside the table (a damaged file) has no value.
        const float v = IsTrendFunction(f) ? latest_[f] : std::numeric_limits<float>::quiet_NaN();
        auto& range = trendRanges_[i];
        if (append) {
            if (fresh) {
                range = {v, v};
            } else if (i == 10 && in.thdValid == 1 && !thdRangeStarted_) {
                range = {v, v};
                thdRangeStarted_ = 1;
            } else {
                range = {MaxValidValue(range.first, v), MinValidValue(range.second, v)};
            }
        }
        if (s.autoRange)
            g.SetTraceRange(i, range.first, range.second);
        else
            g.SetTraceRange(i, static_cast<float>(s.traceUpper[i]), static_cast<float>(s.traceLower[i]));
        // Samples are stored only when appending; otherwise only the settings and ranges are
        // refreshed.
        if (append) g.AppendTraceSample(i, v);
    }
}

void MeasureTrendModel::UpdateStabilityGraphs(bool append, ReportData& data, const TrendInputs& in) {
    const SnapshotInfo snap = data.PeekSnapshot(append);
    snapshotTime_ = snap.time;
    // A point is added only when appending and the snapshot is ready.
    const bool take = append && snap.ready;
    if (take) index_.Sync(data);
    for (int i = 1; i < GraphCount; ++i) {
        GraphModel& g = graphs_[i];
        ApplyGraphSettings(g, *in.setup, append);
        // Disabled methods keep their graph settings but get no traces or points.
        if (!enabled_[i - 1]) continue;
        g.SetModeTraces(MeasuredColour, 0, 1, 1);
        if (take) {
            // n is capped at the indexed sample count, so a point never reads past the index.
            AddStabilityPoint(i, snap.time, std::min(snap.count, index_.Size()), snap.evaluated[i - 1]);
            g.SetFixedRange(stabilityRanges_[i].first, stabilityRanges_[i].second);
        }
    }
    // cleared_ drops after the first taken snapshot, so later points widen the ranges instead of
    // replacing them.
    if (take) cleared_ = 0;
}

void MeasureTrendModel::AddStabilityPoint(int graph, double time, size_t n, int evaluated) {
    GraphModel& g = graphs_[graph];
    if (graph == 2) {
        // The running-mean window starts at one third of the snapshot time.
        AveragePoint p = CumulativeAveragePoint(index_, n, time / 3);
        p.time = time;
        p.evaluated = evaluated;
        g.AppendSeriesB(p);
        CombineRange(graph, MaxValidValue(p.highest, p.upper), MinValidValue(p.lowest, p.lower));
        return;
    }
    StabilityPoint p;
    switch (graph) {
        case 1: p = LinearRegressionPoint(index_, n, time / 3); break;
        case 3: p = SectionComparePowerPoint(index_, n, 600); break;
        case 4: p = SectionComparePowerPoint(index_, n, 1800); break;
        // Graph 5, and any other index, takes the energy comparison at the snapshot time.
        default: p = SectionCompareEnergyPoint(index_, n, time); break;
    }
    p.time = time;
    p.evaluated = evaluated;
    g.AppendSeriesA(p);
    CombineRange(graph, MaxValidValue(p.value, p.limit), MinValidValue(p.value, p.limit));
}

void MeasureTrendModel::CombineRange(int graph, float hi, float lo) {
    auto& r = stabilityRanges_[graph];
    if (cleared_)
        r = {hi, lo};
    else
        r = {MaxValidValue(r.first, hi), MinValidValue(r.second, lo)};
}

void MeasureTrendModel::ClearAll() {
    for (GraphModel& g : graphs_) {
        g.ClearTraceData();
        g.ClearSeriesA();
        g.ClearSeriesB();
    }
    trendRanges_.clear();
    // The sample index and cleared_ are left untouched here; ClearForStart resets those too.
    stabilityRanges_.fill({0.0f, 0.0f});
}

void MeasureTrendModel::ClearForStart(ReportData& data) {
    ClearAll();
    data.ClearEvaluatedFlags();
    index_.Clear();
    cleared_ = 1;
}

TrendCurves MeasureTrendModel::CopyCurves() const {
    TrendCurves c;
    c.lr = graphs_[1].CopySeriesA();
    c.ca = graphs_[2].CopySeriesB();
    c.sp1 = graphs_[3].CopySeriesA();
    c.sp2 = graphs_[4].CopySeriesA();
    c.sae = graphs_[5].CopySeriesA();
    return c;
}

size_t MeasureTrendModel::BytesHeld() const {
    size_t n = index_.BytesHeld();
    for (const GraphModel& g : graphs_) n += g.BytesHeld();
    return n;
}

MeasureTrendModel& theTrendModel() {
    // One model for the whole program, built on first use.
    static MeasureTrendModel model;
    return model;
}
