// Queries per second of "*IDN?" over VXI-11 on loopback against vxi11sim:
// ours through the xLnkSend/xLnkReceive exports of libbusgate.so, and
// `lxi benchmark` (lxi-tools) on the same server in the same run. Run it
// through bench/vxi11-bench.sh, which provides the namespace, rpcbind and
// the simulator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "busgate.h"
#include "platform/DynamicLibrary.h"

namespace {

const char* Host() {
    const char* h = std::getenv("OSTREL_BENCH_VXI11_HOST");
    return h != nullptr ? h : "127.0.0.1";
}

struct Busgate {
    Busgate() {
        ok = lib.Load(platform::PlatformLibraryName("busgate.dll"));
        init = lib.Function<int (*)(int, const char*, int*)>("xLnkInitialize");
        send = lib.Function<int (*)(int, const char*)>("xLnkSend");
        receive = lib.Function<int (*)(int, char*, int, int*)>("xLnkReceive");
        finish = lib.Function<int (*)(int)>("xLnkFinish");
        ok = ok && init && send && receive && finish;
    }
    platform::DynamicLibrary lib;
    bool ok = false;
    int (*init)(int, const char*, int*) = nullptr;
    int (*send)(int, const char*) = nullptr;
    int (*receive)(int, char*, int, int*) = nullptr;
    int (*finish)(int) = nullptr;
};

void BM_Vxi11IdnQuery(benchmark::State& state) {
    static Busgate bg;
    if (!bg.ok) {
        state.SkipWithError("libbusgate.so not usable");
        return;
    }
    int id = -1;
    if (bg.init(WireVxi11, Host(), &id) != 0) {
        state.SkipWithError("no VXI-11 server");
        return;
    }
    char buf[256];
    for (auto _ : state) {
        int len = 0;
        if (bg.send(id, "*IDN?") != 0 || bg.receive(id, buf, sizeof buf, &len) != 0 || len == 0) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    bg.finish(id);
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
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration) rate = std::max<double>(rate, it->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double rate = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Best of three on each side: the rates of both clients vary with where
    // the scheduler puts client and server.
    double lxi = 0;
    for (int i = 0; i < 3; ++i) lxi = std::max(lxi, LxiRate(3000));
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("lxi benchmark (best of 3): %.1f queries/s\n", lxi);
    std::printf("busgate xLnk  (best of 3): %.1f queries/s\n", reporter.rate);
    if (lxi > 0) std::printf("ratio busgate/lxi: %.2f\n", reporter.rate / lxi);
    benchmark::Shutdown();
    return 0;
}
