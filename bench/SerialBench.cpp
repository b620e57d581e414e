// A query round trip over the serial wire at 9600 baud: xLnkSend and
// xLnkReceive through libbusgate.so to a simulated meter on the far end of a
// socat pty pair. The meter keeps the line's pace (10 bits a byte), so the
// round trip can be set against the time its bytes need on the line.
// Prints the ratio (target: at most 1.2); exits 1 when a query failed or the
// ratio is below 1 (impossible), 2 above the target, 3 when five rounds do
// not agree within 5 %. Run by hand: build/bin/bench_serial
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchPlacement.h"
#include "BenchVerdict.h"
#include "BusgateLib.h"
#include "SocatPair.h"
#include "sim/MeterModel.h"
#include "sim/SerialServer.h"

namespace {

constexpr int kBaud = 9600;

constexpr double kTarget = 1.2;

}  // namespace

int main() {
    // The simulated meter's thread, started below, inherits the core.
    if (benchplace::PinToOneCore("bench_serial") < 0) return benchverdict::Failed;
    BusgateLib bg;
    if (!bg.Load()) {
        std::fprintf(stderr, "libbusgate.so loading failed: %s\n", bg.lib.LastError().c_str());
        return benchverdict::Failed;
    }
    testsupport::SocatPair pair;
    if (!pair.ok()) {
        std::fprintf(stderr, "socat did not start\n");
        return benchverdict::Failed;
    }
    auto model = std::make_shared<qmsim::MeterModel>(qmsim::MeterOptions{});
    qmsim::SerialOptions so;
    so.path = pair.B();
    so.baud = kBaud;
    qmsim::SerialServer server(model, so);
    if (!server.Start()) {
        std::fprintf(stderr, "the simulated meter did not start\n");
        return benchverdict::Failed;
    }
    const std::string address = pair.A() + ",3,0,1";
    int id = -1;
    if (bg.Initialize(WireRs232, address.c_str(), &id) != 0) {
        std::fprintf(stderr, "open of %s failed\n", address.c_str());
        return benchverdict::Failed;
    }
    const char* query = "*IDN?";
    size_t bytes = 0;
    // A round is the median of 15 queries; rounds until five agree within 5 %.
    const benchplace::Series ratio = benchplace::RepeatUntilStable(
        [&] {
            std::vector<double> ratios;
            for (int i = 0; i < 15; ++i) {
                char reply[256];
                int len = 0;
                const auto t0 = std::chrono::steady_clock::now();
                if (bg.Send(id, query) != 0 || bg.Receive(id, reply, sizeof reply - 1, &len) != 0) return -1.0;
                const double us =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
                bytes = std::strlen(query) + 1 + static_cast<size_t>(len);  // LF after the query
                ratios.push_back(us / (static_cast<double>(bytes) * 10 * 1e6 / kBaud));
            }
            return benchplace::SpreadOf(ratios).median;
        },
        5, 20, 0.05);
    bg.Finish(id);
    std::printf("query round trip / line time of its %zu bytes at %d baud (%.2f ms)\n", bytes, kBaud,
                static_cast<double>(bytes) * 10 * 1000 / kBaud);
    benchplace::PrintSeries("ratio", ratio);
    if (ratio.failed) return benchverdict::Failed;
    // Below 1 the line's pace was not kept: the figure would mean nothing.
    if (ratio.last.median < 0.98) {
        std::printf("impossible: faster than the line\n");
        return benchverdict::Failed;
    }
    const int rc = benchplace::Judge(ratio, [](double r) { return r <= kTarget; });
    std::printf("target <= %.1f: %s\n", kTarget, benchverdict::Text(rc));
    return rc;
}
