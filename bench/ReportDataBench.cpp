// Cost of the measured-data store over a three-hour run at the fastest update
// rate (54,001 samples): appending, and one stability evaluation with every
// open method against the lean form of the same judgements (a binary search
// for each window start, plain passes, no copy of the list). Runs pinned to
// one core; the ratio lean/ours is taken from interleaved timings and repeated
// until five rounds agree within 10 %. Exits 1 when a figure is impossible,
// 2 when the evaluation misses its budget or is slower than the lean form,
// 3 when the ratio does not settle. OSTREL_BENCH_CALLS_ONLY=1 only makes the
// calls, for counting instructions under callgrind.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "BenchTiming.h"
#include "BenchPlacement.h"
#include "BenchVerdict.h"
#include "core/ReportData.h"
#include "core/StabilityMath.h"

namespace {

using benchtime::MedianMs;

constexpr int kSamples = 54001;
// One evaluation runs on the measurement thread between two readings; at the
// fastest update (100 ms) it must leave the thread nearly all of that time.
constexpr double kBudgetMs = 2.0;
constexpr double kAtLeast = 1.0;    // at least as fast as the lean form
constexpr double kTolerance = 0.10;  // spread of the last five ratios

MeasSample SampleAt(int k, double dt, double& energy) {
    const double t = k * dt;
    const double p = 12.0 + 0.05 * std::sin(t / 37.0);
    energy += p * dt / 3600;
    return MeasSample{230, 50, 0, 1.41, 2.0, p, energy, 0.9, p / 0.9, t};
}

// A store holding samples 0..kSamples-1 every dt seconds, all methods on.
std::unique_ptr<ReportData> MakeStore(double dt, int standard) {
    auto rd = std::make_unique<ReportData>();
    rd->updateInterval = dt;
    rd->ResetForStart();
    rd->SetConditions({.standard = standard, .cycle = 300, .methods = {true, true, true, true, true}});
    double e = 0;
    for (int k = 0; k < kSamples; ++k) rd->AppendSample(SampleAt(k, dt, e));
    return rd;
}

// ---- the lean form: a binary search for each window start, then plain passes
// over the window (the line fit in two); no copy of the list -----------------

using Samples = std::span<const MeasSample>;

size_t FirstAtOrAfter(Samples s, double start) {
    const auto it = std::partition_point(s.begin(), s.end(), [&](const MeasSample& x) { return x.time < start; });
    return std::min(static_cast<size_t>(it - s.begin()), s.size() - 1);
}

// The newest sample not later than bound; s.size() when there is none.
size_t LastAtOrBefore(Samples s, double bound) {
    const auto it = std::partition_point(s.begin(), s.end(), [&](const MeasSample& x) { return x.time <= bound; });
    return it == s.begin() ? s.size() : static_cast<size_t>(it - s.begin()) - 1;
}

bool UnderLimit(double value, const MeasSample& oldest, const MeasSample& newest) {
    const double a = (newest.energy - oldest.energy) * 3600 / (newest.time - oldest.time);
    return (a <= 1 ? 0.01 : a * 0.01) > value;
}

bool LeanLinearRegression(Samples s, double start) {
    const size_t first = FirstAtOrAfter(s, start);
    const double n = static_cast<double>(s.size() - first);
    double mt = 0, mp = 0;
    for (size_t k = first; k < s.size(); ++k) {
        mt += s[k].time;
        mp += s[k].power;
    }
    mt /= n;
    mp /= n;
    double sxy = 0, sxx = 0;
    for (size_t k = first; k < s.size(); ++k) {
        sxy += (s[k].time - mt) * (s[k].power - mp);
        sxx += (s[k].time - mt) * (s[k].time - mt);
    }
    return UnderLimit(std::fabs(sxy / sxx) * 3600, s[first], s.back());
}

bool LeanCumulativeAverage(Samples s, double start) {
    double sum = 0, m = 0, lo = std::numeric_limits<double>::max(), hi = 0, n = 0;
    for (size_t k = FirstAtOrAfter(s, start); k < s.size(); ++k) {
        sum += s[k].power;
        m = sum / ++n;
        lo = std::min(lo, m);
        hi = std::max(hi, m);
    }
    return lo > m * 0.998 && m * 1.002 > hi;
}

bool LeanSectionP(Samples s, double start, double mid) {
    const size_t first = FirstAtOrAfter(s, start), m = FirstAtOrAfter(s, mid);
    double a = 0, b = 0;
    for (size_t k = first; k <= m; ++k) a += s[k].power;
    for (size_t k = m; k < s.size(); ++k) b += s[k].power;
    const double diff = b / static_cast<double>(s.size() - m) - a / static_cast<double>(m - first + 1);
    return UnderLimit(std::fabs(diff / ((s.back().time - s[first].time) / 2)) * 3600, s[first], s.back());
}

bool LeanSectionAE(Samples s, double start, double mid) {
    const size_t m = LastAtOrBefore(s, mid);
    if (m == s.size()) return false;
    const size_t f = LastAtOrBefore(s.first(m + 1), start);
    if (f > m) return false;
    const MeasSample &F = s[f], &M = s[m], &N = s.back();
    const double p1 = (M.energy - F.energy) / (M.time - F.time) * 3600;
    const double p2 = (N.energy - M.energy) / (N.time - M.time) * 3600;
    return UnderLimit(std::fabs((p1 - p2) / ((N.time - F.time) / 2)) * 3600, F, N);
}

// The judgements of one evaluation with the same methods open, read in
// place (the caller's copy stands for the store the measurement thread owns).
int LeanEval(Samples s, bool allFive) {
    const double t = s.back().time;
    int stable = LeanLinearRegression(s, t / 3) + LeanCumulativeAverage(s, t / 3) +
                 LeanSectionP(s, 600, (t - 600) / 2 + 600);
    if (allFive)
        stable += LeanSectionP(s, 1800, (t - 1800) / 2 + 1800) + LeanSectionAE(s, 1800, (t - 1800) / 2 + 1800);
    return stable;
}

// ---- Google Benchmark cases ----------------------------------------------------

void BM_EvalStability_ThreeHours(benchmark::State& state) {
    auto rd = MakeStore(0.2, 1);  // t = 10800: LR, CA and SP1 open
    for (auto _ : state) benchmark::DoNotOptimize(rd->EvalStability());
}
BENCHMARK(BM_EvalStability_ThreeHours)->Unit(benchmark::kMicrosecond);

void BM_EvalStability_AllFiveOpen(benchmark::State& state) {
    auto rd = MakeStore(0.1, 1);  // t = 5400: all five open
    for (auto _ : state) benchmark::DoNotOptimize(rd->EvalStability());
}
BENCHMARK(BM_EvalStability_AllFiveOpen)->Unit(benchmark::kMicrosecond);

void BM_Lean_AllFiveOpen(benchmark::State& state) {
    const std::vector<MeasSample> s = MakeStore(0.1, 1)->CopySamples();
    for (auto _ : state) benchmark::DoNotOptimize(LeanEval(s, true));
}
BENCHMARK(BM_Lean_AllFiveOpen)->Unit(benchmark::kMicrosecond);

void BM_AppendSample(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ReportData rd;  // no reserve: growth included
        double e = 0;
        state.ResumeTiming();
        for (int k = 0; k < n; ++k) rd.AppendSample(SampleAt(k, 0.2, e));
        benchmark::DoNotOptimize(rd.SampleCount());
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AppendSample)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity(benchmark::oN);

// The next run appends into the memory the last one left (ResetForStart keeps it).
void BM_AppendSampleReused(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ReportData rd;
    rd.updateInterval = 0.2;
    for (auto _ : state) {
        rd.ResetForStart();
        double e = 0;
        for (int k = 0; k < n; ++k) rd.AppendSample(SampleAt(k, 0.2, e));
        benchmark::DoNotOptimize(rd.SampleCount());
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AppendSampleReused)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity(benchmark::oN);

// ---- the summary printed after the run ------------------------------------------

// Lean time over ours for one case: medians of interleaved timings, so that a
// change of load hits both sides of the ratio alike.
struct CaseFigure {
    double oursMs = 0, leanMs = 0;
};

CaseFigure TimeCase(ReportData& rd, const std::vector<MeasSample>& copy, bool allFive) {
    volatile int sink = 0;
    std::vector<double> ours, lean;
    for (int i = 0; i < 15; ++i) {
        ours.push_back(MedianMs(3, [&] { sink = sink + rd.EvalStability(); }));
        lean.push_back(MedianMs(3, [&] { sink = sink + LeanEval(copy, allFive); }));
    }
    return {benchplace::SpreadOf(ours).median, benchplace::SpreadOf(lean).median};
}

struct Case {
    const char* name;
    std::unique_ptr<ReportData> store;
    std::vector<MeasSample> copy;
    bool allFive;
    CaseFigure last;
};

// Heap per stored sample and the amortised cost of an append over a whole run.
void PrintStoreFigures() {
    auto heapInUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return static_cast<double>(m.uordblks + m.hblkhd);
    };
    const double heapBefore = heapInUse();
    auto rd = std::make_unique<ReportData>();
    rd->updateInterval = 0.2;
    const double bytesPerSample = [&] {
        rd->ResetForStart();
        double e = 0;
        for (int k = 0; k < kSamples; ++k) rd->AppendSample(SampleAt(k, 0.2, e));
        return (heapInUse() - heapBefore) / kSamples;
    }();
    // Into the memory the first run left, as every later run does.
    const double appendNs = benchtime::Median<std::nano>(5, [&] {
        rd->ResetForStart();
        double e = 0;
        for (int k = 0; k < kSamples; ++k) rd->AppendSample(SampleAt(k, 0.2, e));
    }) / kSamples;
    std::printf("  stored sample: %zu bytes, %.1f bytes of heap per sample; append %.1f ns amortised\n",
                sizeof(MeasSample), bytesPerSample, appendNs);
}

// Exit status: see BenchVerdict.h.
int PrintSummary() {
    Case cases[] = {
        {"3 h at 0.2 s (LR CA SP1)", MakeStore(0.2, 1), {}, false, {}},
        {"all five open (t 5400)  ", MakeStore(0.1, 1), {}, true, {}},
    };
    for (Case& c : cases) c.copy = c.store->CopySamples();
    std::printf("\nSummary (%d samples, one core)\n", kSamples);
    PrintStoreFigures();
    benchverdict::Verdict verdict;
    for (Case& c : cases) {
        const benchplace::Series ratio = benchplace::RepeatUntilStable(
            [&] {
                c.last = TimeCase(*c.store, c.copy, c.allFive);
                const double r = c.last.leanMs / c.last.oursMs;
                return std::isfinite(r) && c.last.oursMs > 0 ? r : -1.0;
            },
            5, 30, kTolerance);
        std::printf("  EvalStability, %s: %.3f ms, lean two-pass %.3f ms\n", c.name, c.last.oursMs, c.last.leanMs);
        benchplace::PrintSeries("  ratio lean/ours", ratio);
        if (ratio.failed) return benchverdict::Failed;
        const int caseRc = benchverdict::Verdict()
                               .Add(benchplace::Judge(ratio, [](double r) { return r >= kAtLeast; }))
                               .Add(c.last.oursMs < kBudgetMs ? benchverdict::Met : benchverdict::Missed)
                               .Status();
        std::printf("  bounds: under %g ms and ratio >= %.2f: %s\n", kBudgetMs, kAtLeast, benchverdict::Text(caseRc));
        verdict.Add(caseRc);
    }
    return verdict.Status();
}

// Calls only, for an instruction count: valgrind --tool=callgrind
// --toggle-collect='ReportData::EvalStability()' (then '*LeanEval*').
void CallsOnly() {
    auto rd = MakeStore(0.1, 1);
    const std::vector<MeasSample> copy = rd->CopySamples();
    volatile int sink = 0;
    for (int i = 0; i < 10; ++i) sink = sink + rd->EvalStability() + LeanEval(copy, true);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("OSTREL_BENCH_CALLS_ONLY") != nullptr) {
        CallsOnly();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return benchverdict::Failed;
    if (benchplace::PinToOneCore("bench_reportdata") < 0) return benchverdict::Failed;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return PrintSummary();
}
