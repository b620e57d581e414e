// Queries per second of "*IDN?" over VXI-11 on loopback against vxi11sim:
// ours through the xLnkSend/xLnkReceive exports of libbusgate.so, and
// liblxi's own send/receive loop (the library of lxi-tools, loaded at run
// time) on the same server in the same run. Run it through
// bench/vxi11-bench.sh, which provides the namespace, rpcbind and the
// simulator (its pid in OSTREL_BENCH_PEER_PID). The clients run on one
// pinned core and the simulator on another. The ratio is taken from
// alternating rounds and repeated until five agree within 10 %. Exits 1 when
// a run failed or the figure is impossible, 2 when a bound is missed, 3 when
// the ratio does not settle.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchPlacement.h"
#include "BenchVerdict.h"
#include "BusgateLib.h"

namespace {

// Both clients make the same two calls (write, read) of the same server: a
// ratio beyond these means one of them skipped a call or failed.
constexpr double kImpossibleBelow = 0.2;
constexpr double kImpossibleAbove = 2.0;
constexpr double kTarget = 0.5;  // ours at least half as fast as liblxi
// A run at the fastest update polls and reads every 100 ms, a few commands
// each; this leaves room for ten times that.
constexpr double kNeededPerSecond = 200;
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

// liblxi's client calls, bound by name from its run-time object.
struct LibLxi {
    int (*init)() = nullptr;
    int (*connect)(const char*, int, const char*, int, int) = nullptr;
    int (*send)(int, const char*, int, int) = nullptr;
    int (*receive)(int, char*, int, int) = nullptr;
    int (*disconnect)(int) = nullptr;
    int device = -1;

    bool Open() {
        void* lib = dlopen("liblxi.so.1", RTLD_NOW);
        if (lib == nullptr) return false;
        init = reinterpret_cast<int (*)()>(dlsym(lib, "lxi_init"));
        connect = reinterpret_cast<int (*)(const char*, int, const char*, int, int)>(dlsym(lib, "lxi_connect"));
        send = reinterpret_cast<int (*)(int, const char*, int, int)>(dlsym(lib, "lxi_send"));
        receive = reinterpret_cast<int (*)(int, char*, int, int)>(dlsym(lib, "lxi_receive"));
        disconnect = reinterpret_cast<int (*)(int)>(dlsym(lib, "lxi_disconnect"));
        if (!init || !connect || !send || !receive || !disconnect || init() != 0) return false;
        constexpr int kVxi11 = 0;  // lxi_protocol_t VXI11
        device = connect(Host(), 0, "inst0", 4000, kVxi11);
        return device >= 0;
    }
    ~LibLxi() {
        if (device >= 0) disconnect(device);
    }
};

// Queries per second through liblxi's loop; 0 when one failed.
double LxiRate(LibLxi& lxi, int count) {
    char buf[256];
    static const char kQuery[] = "*IDN?";
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (lxi.send(lxi.device, kQuery, sizeof kQuery - 1, 4000) < 0 ||
            lxi.receive(lxi.device, buf, sizeof buf, 4000) <= 0)
            return 0;
    }
    return count / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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

// The median ratio ours / liblxi of five alternating pairs; -1 when a run failed.
double PairedRatio(BusgateLib& bg, int id, LibLxi& lxiLib) {
    std::vector<double> ratios;
    for (int r = 0; r < 5; ++r) {
        double ours = 0, lxi = 0;
        if (r % 2) {
            ours = OurRate(bg, id, kQueriesPerRound);
            lxi = LxiRate(lxiLib, kQueriesPerRound);
        } else {
            lxi = LxiRate(lxiLib, kQueriesPerRound);
            ours = OurRate(bg, id, kQueriesPerRound);
        }
        if (!(ours > 0) || !(lxi > 0)) {
            std::fprintf(stderr, "bench_vxi11: a run failed (busgate %.1f/s, liblxi %.1f/s)\n", ours, lxi);
            return -1;
        }
        ratios.push_back(ours / lxi);
    }
    return benchplace::SpreadOf(ratios).median;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::vector<int> cpus = benchplace::ChooseCpus(2, 2);
    const char* peer = std::getenv("OSTREL_BENCH_PEER_PID");
    if (cpus.size() < 2 || cpus[0] == cpus[1] || peer == nullptr || !benchplace::PinThread(0, cpus[0]) ||
        !benchplace::PinProcess(static_cast<pid_t>(std::atol(peer)), cpus[1])) {
        std::fprintf(stderr, "bench_vxi11: cannot pin clients and server to two cores\n");
        return benchverdict::Failed;
    }
    std::printf("clients on cpu %d, server on cpu %d\n", cpus[0], cpus[1]);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed) return benchverdict::Failed;

    BusgateLib bg;
    int id = -1;
    if (!bg.Load() || bg.Initialize(WireVxi11, Host(), &id) != 0) {
        std::fprintf(stderr, "bench_vxi11: no link to %s\n", Host());
        return benchverdict::Failed;
    }
    LibLxi lxi;
    if (!lxi.Open()) {
        std::fprintf(stderr, "bench_vxi11: liblxi.so.1 not usable or no link through it\n");
        bg.Finish(id);
        return benchverdict::Failed;
    }
    const benchplace::Series ratio =
        benchplace::RepeatUntilStable([&] { return PairedRatio(bg, id, lxi); }, 5, 25, 0.10);
    const double ours = OurRate(bg, id, kQueriesPerRound);
    bg.Finish(id);
    std::printf("busgate xLnk (best single run): %.1f queries/s\n", reporter.rate);
    benchplace::PrintSeries("ratio busgate/liblxi", ratio);
    if (ratio.failed || !(ours > 0)) return benchverdict::Failed;
    if (ratio.last.median < kImpossibleBelow || ratio.last.median > kImpossibleAbove) {
        std::printf("impossible: outside %.1f .. %.1f\n", kImpossibleBelow, kImpossibleAbove);
        return benchverdict::Failed;
    }
    const int rc = benchverdict::Verdict()
                       .Add(benchplace::Judge(ratio, [](double r) { return r >= kTarget; }))
                       .Add(ours >= kNeededPerSecond ? benchverdict::Met : benchverdict::Missed)
                       .Status();
    std::printf("bounds: ratio >= %.2f and at least %.0f queries/s (%.1f): %s\n", kTarget, kNeededPerSecond, ours,
                benchverdict::Text(rc));
    return rc;
}
