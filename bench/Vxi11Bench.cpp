// Queries per second of "*IDN?" over VXI-11 on loopback against vxi11sim:
// ours through the xLnkSend/xLnkReceive exports of libbusgate.so, and
// `lxi benchmark` (lxi-tools) on the same server in the same run. Run it
// through bench/vxi11-bench.sh, which provides the namespace, rpcbind and
// the simulator (its pid in OSTREL_BENCH_PEER_PID). Clients and simulator
// share one chosen core: across cores each round trip waits for a wake-up
// on the other core, which costs more than the exchange and varies with the
// cores picked. The ratio is taken from alternating rounds and repeated
// until it is stable.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchPlacement.h"
#include "BusgateLib.h"

namespace {

// Both clients make the same two calls (write, read) of the same server on
// the same core: a ratio beyond these means one of them skipped a call.
constexpr double kImpossibleBelow = 0.2;
constexpr double kImpossibleAbove = 2.0;
constexpr double kTarget = 0.5;  // ours at least half as fast as lxi
constexpr int kQueriesPerRound = 2000;

const char* Host() {
    const char* h = std::getenv("OSTREL_BENCH_VXI11_HOST");
    return h != nullptr ? h : "127.0.0.1";
}

void BM_Vxi11IdnQuery(benchmark::State& state) {
    static BusgateLib bg;
    static const bool ok = bg.Load();
    if (!ok) {
        state.SkipWithError("libbusgate.so not usable");
        return;
    }
    int id = -1;
    if (bg.Initialize(WireVxi11, Host(), &id) != 0) {
        state.SkipWithError("no VXI-11 server");
        return;
    }
    char buf[256];
    for (auto _ : state) {
        int len = 0;
        if (bg.Send(id, "*IDN?") != 0 || bg.Receive(id, buf, sizeof buf, &len) != 0 || len == 0) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    bg.Finish(id);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vxi11IdnQuery)->MinTime(1.0)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Queries per second that `lxi benchmark` reports; 0 when it cannot run.
double LxiRate(int count) {
    std::string cmd = std::string("lxi benchmark -a ") + Host() + " -c " + std::to_string(count) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 0;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    size_t at = out.rfind("Result: ");
    return at == std::string::npos ? 0 : std::strtod(out.c_str() + at + 8, nullptr);
}

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) failed = true;
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration) rate = std::max<double>(rate, it->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double rate = 0;
    bool failed = false;
};

// Queries per second through the exports on an open link; 0 when one failed.
double OurRate(BusgateLib& bg, int id, int count) {
    char buf[256];
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        int len = 0;
        if (bg.Send(id, "*IDN?") != 0 || bg.Receive(id, buf, sizeof buf, &len) != 0 || len == 0) return 0;
    }
    return count / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The median ratio ours / lxi of five alternating pairs; -1 when a run failed.
double PairedRatio(BusgateLib& bg, int id) {
    std::vector<double> ratios;
    for (int r = 0; r < 5; ++r) {
        double ours = 0, lxi = 0;
        if (r % 2) {
            ours = OurRate(bg, id, kQueriesPerRound);
            lxi = LxiRate(kQueriesPerRound);
        } else {
            lxi = LxiRate(kQueriesPerRound);
            ours = OurRate(bg, id, kQueriesPerRound);
        }
        if (!(ours > 0) || !(lxi > 0)) {
            std::fprintf(stderr, "bench_vxi11: a run failed (busgate %.1f/s, lxi %.1f/s)\n", ours, lxi);
            return -1;
        }
        ratios.push_back(ours / lxi);
    }
    return benchplace::SpreadOf(ratios).median;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::vector<int> cpus = benchplace::ChooseCpus(2, 1);
    const char* peer = std::getenv("OSTREL_BENCH_PEER_PID");
    // lxi, started from this thread, inherits its core.
    if (cpus.size() < 2 || !benchplace::PinThread(0, cpus[0]) ||
        (peer != nullptr && !benchplace::PinProcess(static_cast<pid_t>(std::atol(peer)), cpus[1]))) {
        std::fprintf(stderr, "bench_vxi11: cannot pin client and server to cores\n");
        return 1;
    }
    std::printf("clients on cpu %d, server %s\n", cpus[0],
                peer != nullptr ? ("on cpu " + std::to_string(cpus[1])).c_str() : "not pinned");
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed) return 1;

    BusgateLib bg;
    int id = -1;
    if (!bg.Load() || bg.Initialize(WireVxi11, Host(), &id) != 0) {
        std::fprintf(stderr, "bench_vxi11: no link to %s\n", Host());
        return 1;
    }
    const benchplace::Series ratio = benchplace::RepeatUntilStable([&] { return PairedRatio(bg, id); }, 5, 25, 0.10);
    bg.Finish(id);
    std::printf("busgate xLnk (best single run): %.1f queries/s\n", reporter.rate);
    benchplace::PrintSeries("ratio busgate/lxi", ratio);
    if (ratio.failed) return 1;
    if (!ratio.stable) return 3;
    if (ratio.last.median < kImpossibleBelow || ratio.last.median > kImpossibleAbove) {
        std::printf("impossible: outside %.1f .. %.1f\n", kImpossibleBelow, kImpossibleAbove);
        return 4;
    }
    std::printf("target >= %.2f: %s\n", kTarget, ratio.last.median >= kTarget ? "met" : "MISSED");
    return ratio.last.median >= kTarget ? 0 : 2;
}
