// A short query and its reply over the TCP socket wire (11) on loopback,
// through xLnkSend/xLnkReceive, against a minimal hand-written
// poll/send/recv client doing the same exchange with the same responder.
// Prints the ratio of the two (target: at most 1.3); exits 1 when a run failed
// or the ratio is impossible, 2 above the target, 3 when it does not settle.
// Client and responder share one chosen core (no cross-core wake-ups, which
// swing the figure by where they land), and the ratio is measured in rounds
// until it is stable.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchPlacement.h"
#include "BenchVerdict.h"
#include "BusgateLib.h"
#include "LoopbackPeer.h"

namespace {

constexpr char kQuery[] = "*IDN?";
constexpr char kReply[] = "KELVARIN,QM520,91Q100001,F1.01\n";
// Ours wraps the same socket calls as the hand-written client: a ratio well
// below 1 means one side did not do the exchange.
constexpr double kImpossibleBelow = 0.8;
constexpr double kTarget = 1.3;

int g_responderCpu = -1;

// Answers every LF-terminated line with kReply, one thread per connection.
class Responder {
public:
    int Port() const { return server_.Port(); }

private:
    static void Serve(int fd) {
        if (g_responderCpu >= 0) benchplace::PinThread(0, g_responderCpu);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[4096];
        std::string pending;
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                pending.erase(0, nl + 1);
                send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
            }
        }
        close(fd);
    }
    testsupport::LoopbackServer server_{Serve, 8};
};

Responder* g_responder = nullptr;

BusgateLib* g_busgate = nullptr;

// One connection through the exports.
class XLnkClient {
public:
    XLnkClient() {
        const std::string address = testsupport::LoopbackAddress(g_responder->Port());
        ok_ = g_busgate->Initialize(WireSocketTcp, address.c_str(), &id_) == 0;
    }
    ~XLnkClient() {
        if (ok_) g_busgate->Finish(id_);
    }
    bool ok() const { return ok_; }
    bool Exchange() {
        int len = 0;
        return g_busgate->Send(id_, kQuery) == 0 && g_busgate->Receive(id_, buf_, sizeof buf_, &len) == 0 &&
               len > 0;
    }

private:
    int id_ = -1;
    bool ok_ = false;
    char buf_[256];
};

// The same exchange written by hand: send, then poll and recv up to the LF.
class HandClient {
public:
    HandClient() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a = testsupport::LoopbackSockaddr(g_responder->Port());
        connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{fd_, POLLOUT, 0};
        ok_ = poll(&p, 1, 5000) == 1;
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~HandClient() { close(fd_); }
    bool ok() const { return ok_; }
    bool Exchange() {
        static const std::string line = std::string(kQuery) + "\n";
        if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
        size_t have = 0;
        while (have == 0 || buf_[have - 1] != '\n') {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) return false;
            ssize_t n = recv(fd_, buf_ + have, sizeof buf_ - have, 0);
            if (n <= 0) return false;
            have += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    char buf_[256];
};

template <class Client>
void RunExchanges(benchmark::State& state) {
    Client c;
    if (!c.ok()) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) {
        if (!c.Exchange()) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
void BM_HandClient(benchmark::State& state) { RunExchanges<HandClient>(state); }
void BM_XLnkQuery(benchmark::State& state) { RunExchanges<XLnkClient>(state); }

// Alternating rounds of both clients; the median of the per-round ratios
// is robust against load from other processes that comes and goes. -1 when
// an exchange failed: a round with failures measures nothing.
double PairedRatio(int rounds, int perRound) {
    XLnkClient ours;
    HandClient hand;
    if (!ours.ok() || !hand.ok()) return -1;
    std::vector<double> ratios;
    int failures = 0;
    auto timeOf = [&](auto& client) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < perRound && failures == 0; ++i)
            if (!client.Exchange()) ++failures;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    for (int r = 0; r < rounds && failures == 0; ++r) {
        double a, b;
        if (r % 2) {
            a = timeOf(ours);
            b = timeOf(hand);
        } else {
            b = timeOf(hand);
            a = timeOf(ours);
        }
        ratios.push_back(a / b);
    }
    if (failures > 0) {
        std::fprintf(stderr, "bench_sockets: %d exchanges failed\n", failures);
        return -1;
    }
    return benchplace::SpreadOf(ratios).median;
}

// Keeps the median of each benchmark's repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred) failed = true;
            if (r.aggregate_name == "median") medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> medians;
    bool failed = false;
};

}  // namespace

BENCHMARK(BM_HandClient)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_XLnkQuery)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BusgateLib bg;
    if (!bg.Load()) {
        std::fprintf(stderr, "libbusgate.so loading failed: %s\n", bg.lib.LastError().c_str());
        return benchverdict::Failed;
    }
    const std::vector<int> cpus = benchplace::ChooseCpus(2, 1);
    if (cpus.size() < 2 || !benchplace::PinThread(0, cpus[0])) {
        std::fprintf(stderr, "bench_sockets: cannot pin the client to a core\n");
        return benchverdict::Failed;
    }
    g_responderCpu = cpus[1];
    std::printf("client on cpu %d, responder on cpu %d\n", cpus[0], cpus[1]);
    Responder responder;
    g_busgate = &bg;
    g_responder = &responder;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double hand = reporter.medians["BM_HandClient"];
    const double ours = reporter.medians["BM_XLnkQuery"];
    if (hand > 0 && ours > 0) {
        std::printf("medians: xLnkSend+xLnkReceive %.2f us, hand-written client %.2f us (ratio %.3f)\n",
                    ours / 1000.0, hand / 1000.0, ours / hand);
    }
    const benchplace::Series ratio =
        benchplace::RepeatUntilStable([] { return PairedRatio(31, 200); }, 5, 25, 0.10);
    benchplace::PrintSeries("xLnkSend+xLnkReceive / hand-written client", ratio);
    if (reporter.failed || ratio.failed) return benchverdict::Failed;
    if (ratio.last.median < kImpossibleBelow) {
        std::printf("impossible: below %.2f of the raw calls it wraps\n", kImpossibleBelow);
        return benchverdict::Failed;
    }
    const int rc = benchplace::Judge(ratio, [](double r) { return r <= kTarget; });
    std::printf("target <= %.2f: %s\n", kTarget, benchverdict::Text(rc));
    return rc;
}
