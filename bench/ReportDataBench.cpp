// Cost of the measured-data store over a three-hour run at the fastest update
// rate (54,001 samples): appending, one stability evaluation with every open
// method, and a straightforward two-pass evaluation for comparison. Runs on
// one chosen core; exits non-zero when the evaluation misses its budget.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "BenchTiming.h"
#include "BenchPlacement.h"
#include "core/ReportData.h"
#include "core/StabilityMath.h"

namespace {

using benchtime::MedianMs;

constexpr int kSamples = 54001;
constexpr double kBudgetMs = 2.0;  // one evaluation, within the thread's 10 s tick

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

// ---- the straightforward form: find each window, then sum it (two passes) --

size_t FirstAtOrAfter(const std::vector<MeasSample>& s, double start) {
    size_t i = 0;
    while (i < s.size() && s[i].time < start) ++i;
    return std::min(i, s.size() - 1);
}

double BaselineLinearRegression(const std::vector<MeasSample>& s, double start) {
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
    return std::fabs(sxy / sxx) * 3600;
}

double BaselineCumulativeAverage(const std::vector<MeasSample>& s, double start) {
    const size_t first = FirstAtOrAfter(s, start);
    std::vector<double> means;
    double sum = 0;
    for (size_t k = first; k < s.size(); ++k) {
        sum += s[k].power;
        means.push_back(sum / static_cast<double>(k - first + 1));
    }
    const double lo = *std::min_element(means.begin(), means.end());
    const double hi = *std::max_element(means.begin(), means.end());
    return hi - lo;
}

double BaselineSectionP(const std::vector<MeasSample>& s, double start, double mid) {
    const size_t first = FirstAtOrAfter(s, start), m = FirstAtOrAfter(s, mid);
    double a = 0, b = 0;
    for (size_t k = first; k <= m; ++k) a += s[k].power;
    for (size_t k = m; k < s.size(); ++k) b += s[k].power;
    return std::fabs(b / static_cast<double>(s.size() - m) - a / static_cast<double>(m - first + 1));
}

double BaselineSectionAE(const std::vector<MeasSample>& s, double start, double mid) {
    const size_t f = FirstAtOrAfter(s, start), m = FirstAtOrAfter(s, mid);
    const MeasSample &F = s[f], &M = s[m], &N = s.back();
    return std::fabs((M.energy - F.energy) / (M.time - F.time) - (N.energy - M.energy) / (N.time - M.time));
}

// The same work as one evaluation: copy the list for the trend page, then
// each open method over its window.
double BaselineEval(const ReportData& rd, bool allFive) {
    const std::vector<MeasSample> snapshot = rd.CopySamples();
    const double t = snapshot.back().time;
    double acc = BaselineLinearRegression(snapshot, t / 3) + BaselineCumulativeAverage(snapshot, t / 3) +
                 BaselineSectionP(snapshot, 600, (t - 600) / 2 + 600);
    if (allFive)
        acc += BaselineSectionP(snapshot, 1800, (t - 1800) / 2 + 1800) +
               BaselineSectionAE(snapshot, 1800, (t - 1800) / 2 + 1800);
    return acc;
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

void BM_Baseline_AllFiveOpen(benchmark::State& state) {
    auto rd = MakeStore(0.1, 1);
    for (auto _ : state) benchmark::DoNotOptimize(BaselineEval(*rd, true));
}
BENCHMARK(BM_Baseline_AllFiveOpen)->Unit(benchmark::kMicrosecond);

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

// Returns the exit status: 2 when the budget is missed, 1 when a figure is
// not a time at all.
int PrintSummary() {
    auto threeHours = MakeStore(0.2, 1);
    auto allFive = MakeStore(0.1, 1);
    volatile double sink = 0;
    const double ours3h = MedianMs(101, [&] { sink = sink + threeHours->EvalStability(); });
    const double base3h = MedianMs(101, [&] { sink = sink + BaselineEval(*threeHours, false); });
    const double ours5 = MedianMs(101, [&] { sink = sink + allFive->EvalStability(); });
    const double base5 = MedianMs(101, [&] { sink = sink + BaselineEval(*allFive, true); });

    // Heap in use before the store exists and after a whole run was appended.
    auto heapInUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return static_cast<double>(m.uordblks + m.hblkhd);
    };
    const double heapBefore = heapInUse();
    auto rd = std::make_unique<ReportData>();
    rd->updateInterval = 0.2;
    rd->ResetForStart();
    double e = 0;
    const auto a = std::chrono::steady_clock::now();
    for (int k = 0; k < kSamples; ++k) rd->AppendSample(SampleAt(k, 0.2, e));
    const double appendNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - a).count() / kSamples;
    const double bytesPerSample = (heapInUse() - heapBefore) / kSamples;

    std::printf("\nSummary (%d samples, one core)\n", kSamples);
    std::printf("  stored sample                       : %zu bytes, %.1f bytes of heap per sample (contiguous)\n",
                sizeof(MeasSample), bytesPerSample);
    std::printf("  append, amortised                   : %.1f ns per sample\n", appendNs);
    std::printf("  EvalStability, 3 h at 0.2 s (LR CA SP1): %.3f ms, two-pass baseline %.3f ms, ratio %.2f\n", ours3h,
                base3h, base3h / ours3h);
    std::printf("  EvalStability, all five open (t 5400) : %.3f ms, two-pass baseline %.3f ms, ratio %.2f\n", ours5,
                base5, base5 / ours5);
    const double worst = std::max(ours3h, ours5);
    const bool met = worst < kBudgetMs;
    std::printf("  budget %g ms                           : %s\n", kBudgetMs, met ? "met" : "MISSED");
    for (double f : {ours3h, base3h, ours5, base5, appendNs})
        if (!(f > 0) || !std::isfinite(f)) return 1;
    return met ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::vector<int> cpu = benchplace::ChooseCpus(1, 1);
    if (!cpu.empty() && benchplace::PinThread(0, cpu[0])) std::printf("running on cpu %d\n", cpu[0]);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return PrintSummary();
}
