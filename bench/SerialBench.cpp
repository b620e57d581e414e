// A query round trip over the serial wire at 9600 baud: xLnkSend and
// xLnkReceive through libbusgate.so to a simulated meter on the far end of a
// socat pty pair. The meter keeps the line's pace (10 bits a byte), so the
// round trip can be set against the time its bytes need on the line.
// Prints the ratio (target: at most 1.2). Run by hand: build/bin/bench_serial
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchPlacement.h"
#include "BusgateLib.h"
#include "SocatPair.h"
#include "sim/MeterModel.h"
#include "sim/SerialServer.h"

namespace {

constexpr int kBaud = 9600;

double Median(const std::vector<double>& v) { return benchplace::SpreadOf(v).median; }

}  // namespace

int main() {
    BusgateLib bg;
    if (!bg.Load()) {
        std::fprintf(stderr, "libbusgate.so loading failed: %s\n", bg.lib.LastError().c_str());
        return 1;
    }
    testsupport::SocatPair pair;
    if (!pair.ok()) {
        std::fprintf(stderr, "socat did not start\n");
        return 1;
    }
    auto model = std::make_shared<qmsim::MeterModel>(qmsim::MeterOptions{});
    qmsim::SerialOptions so;
    so.path = pair.B();
    so.baud = kBaud;
    qmsim::SerialServer server(model, so);
    if (!server.Start()) {
        std::fprintf(stderr, "the simulated meter did not start\n");
        return 1;
    }
    const std::string address = pair.A() + ",3,0,1";
    int id = -1;
    if (bg.Initialize(WireRs232, address.c_str(), &id) != 0) {
        std::fprintf(stderr, "open of %s failed\n", address.c_str());
        return 1;
    }
    const char* query = "*IDN?";
    std::vector<double> ratios;
    size_t bytes = 0;
    double lastMedian = 0;
    // Rounds of 15 until two medians in a row agree within 1 %.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 15; ++i) {
            char reply[256];
            int len = 0;
            const auto t0 = std::chrono::steady_clock::now();
            if (bg.Send(id, query) != 0 || bg.Receive(id, reply, sizeof reply - 1, &len) != 0) {
                std::fprintf(stderr, "query failed\n");
                return 1;
            }
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            bytes = std::strlen(query) + 1 + static_cast<size_t>(len);  // LF after the query
            const double lineUs = static_cast<double>(bytes) * 10 * 1e6 / kBaud;
            ratios.push_back(us / lineUs);
        }
        const double m = Median(ratios);
        if (round > 0 && std::abs(m - lastMedian) < 0.01 * m) break;
        lastMedian = m;
    }
    bg.Finish(id);
    const double ratio = Median(ratios);
    const double lineMs = static_cast<double>(bytes) * 10 * 1000 / kBaud;
    std::printf("query round trip / line time of its %zu bytes at %d baud (%.2f ms) = %.3f "
                "(median of %zu; target <= 1.2)\n",
                bytes, kBaud, lineMs, ratio, ratios.size());
    // Below 1 the line's pace was not kept: the figure would mean nothing.
    if (ratio < 0.98) return 3;
    return ratio <= 1.2 ? 0 : 2;
}
