// A 1 MiB "#" block read over USB-TMC (wire 12: the libusb layer, with the
// stand-in host library and its simulated meter) through the Lnk exports,
// against the same transfer written by hand on the host library: one
// message out, one request, bulk reads to the end. Pinned to one core; a
// round is the median of nine back-to-back pairs, repeated until five rounds
// agree within 10 %. Exits 1 when a read failed or the ratio is impossible
// (0.3 or less), 2 above the bound 1.2, 3 when the rounds do not settle.
#include <dlfcn.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchPlacement.h"
#include "BenchVerdict.h"
#include "busgate.h"
#include "platform/UserFolders.h"

namespace {

constexpr int kBlock = 1 << 20;
constexpr double kBound = 1.2;
const char kSerial[] = "91Q1BENCH";

struct Host {
    void* lib = nullptr;
    int (*plug)(const char*) = nullptr;
    int (*inject)(int, const char*) = nullptr;
    decltype(&libusb_init) init = nullptr;
    decltype(&libusb_get_device_list) list = nullptr;
    decltype(&libusb_open) open = nullptr;
    decltype(&libusb_bulk_transfer) bulk = nullptr;
    bool Load(const std::string& path) {
        // Loaded first by path: busgate's load by name then finds this one.
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!lib) return false;
        plug = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "SimUsb_Plug"));
        inject = reinterpret_cast<int (*)(int, const char*)>(dlsym(lib, "SimUsb_Inject"));
        init = reinterpret_cast<decltype(init)>(dlsym(lib, "libusb_init"));
        list = reinterpret_cast<decltype(list)>(dlsym(lib, "libusb_get_device_list"));
        open = reinterpret_cast<decltype(open)>(dlsym(lib, "libusb_open"));
        bulk = reinterpret_cast<decltype(bulk)>(dlsym(lib, "libusb_bulk_transfer"));
        return plug && inject && init && list && open && bulk;
    }
};

std::string Hex(const char* s) {
    std::string out;
    char b[3];
    for (; *s; ++s) {
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(*s));
        out += b;
    }
    return out;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Through the exports: the query, the block header, the data to its end.
bool ThroughBusgate(Host& h, int id, std::vector<char>& buf) {
    h.inject(0, "block:1048576");
    if (LnkSend(id, "*IDN?") != 0) return false;
    int length = 0;
    if (LnkReceiveBlockHeader(id, &length) != 0 || length != kBlock) return false;
    int total = 0, got = 0, end = 0;
    while (!end && total < static_cast<int>(buf.size())) {
        if (LnkReceiveBlockData(id, buf.data() + total, static_cast<int>(buf.size()) - total, &got, &end) != 0)
            return false;
        total += got;
    }
    return total == kBlock + 1;
}

void Header(uint8_t* t, uint8_t id, uint8_t tag, uint32_t size, uint8_t attr) {
    std::memset(t, 0, 12);
    t[0] = id;
    t[1] = tag;
    t[2] = static_cast<uint8_t>(~tag);
    for (int k = 0; k < 4; ++k) t[4 + k] = static_cast<uint8_t>(size >> (8 * k));
    t[8] = attr;
}

// By hand on the host library.
bool ByHand(Host& h, libusb_device_handle* dev, std::vector<uint8_t>& buf, uint8_t& tag) {
    h.inject(0, "block:1048576");
    uint8_t out[20];
    Header(out, 1, tag, 6, 1);
    std::memcpy(out + 12, "*IDN?\n\0\0", 8);
    tag = tag == 255 ? 1 : tag + 1;
    int n = 0;
    if (h.bulk(dev, 0x01, out, 20, &n, 5000) != 0) return false;
    uint8_t req[12];
    Header(req, 2, tag, kBlock + 64, 0);
    tag = tag == 255 ? 1 : tag + 1;
    if (h.bulk(dev, 0x01, req, 12, &n, 5000) != 0) return false;
    int total = 0;
    for (;;) {
        if (h.bulk(dev, 0x82, buf.data() + total, static_cast<int>(buf.size()) - total, &n, 5000) != 0) return false;
        total += n;
        if (n == 0 || n % 64 != 0) break;
    }
    return total >= 12 + kBlock;
}

}  // namespace

int main() {
    const int cpu = benchplace::PinToOneCore("bench_usb");
    if (cpu < 0) return benchverdict::Failed;
    Host h;
    if (!h.Load(platform::ExecutableFolder() + "../usbsim/libusb-1.0.so.0")) {
        std::fprintf(stderr, "stand-in host library not found (build target usb_standins)\n");
        return benchverdict::Failed;
    }
    h.plug((std::string("tmc:serial=") + kSerial).c_str());
    int id = -1;
    if (LnkInitialize(WireUsbTmc3, Hex(kSerial).c_str(), &id) != 0) {
        std::fprintf(stderr, "open failed: 0x%x\n", LnkGetInitializeError());
        return benchverdict::Failed;
    }
    libusb_context* ctx = nullptr;
    libusb_device** list = nullptr;
    libusb_device_handle* dev = nullptr;
    if (h.init(&ctx) != 0 || h.list(ctx, &list) < 1 || h.open(list[0], &dev) != 0) return benchverdict::Failed;
    std::vector<char> buf(kBlock + 1);
    std::vector<uint8_t> raw(kBlock + 4096);
    uint8_t tag = 1;
    double libMs = 0, handMs = 0;
    // The first pair warms both paths up.
    if (!ThroughBusgate(h, id, buf) || !ByHand(h, dev, raw, tag)) return std::fprintf(stderr, "a read failed\n"), benchverdict::Failed;
    const benchplace::Series ratio = benchplace::RepeatUntilStable(
        [&] {
            std::vector<double> lib, hand, pairs;
            for (int k = 0; k < 9; ++k) {
                const auto t0 = std::chrono::steady_clock::now();
                if (!ThroughBusgate(h, id, buf)) return -1.0;
                const auto t1 = std::chrono::steady_clock::now();
                if (!ByHand(h, dev, raw, tag)) return -1.0;
                const auto t2 = std::chrono::steady_clock::now();
                lib.push_back(Seconds(t1 - t0));
                hand.push_back(Seconds(t2 - t1));
                pairs.push_back(lib.back() / hand.back());
            }
            libMs = 1000 * benchplace::SpreadOf(lib).median;
            handMs = 1000 * benchplace::SpreadOf(hand).median;
            return benchplace::SpreadOf(pairs).median;
        },
        5, 30, 0.10);
    LnkFinish(id);
    std::printf("1 MiB block over USB-TMC on cpu %d: busgate %.2f ms, by hand %.2f ms\n", cpu, libMs, handMs);
    benchplace::PrintSeries("ratio busgate/hand", ratio);
    if (ratio.failed) return std::fprintf(stderr, "a read failed\n"), benchverdict::Failed;
    if (ratio.last.median <= 0.3) return std::fprintf(stderr, "impossible ratio\n"), benchverdict::Failed;
    const int rc = benchplace::Judge(ratio, [](double r) { return r <= kBound; });
    std::printf("bound <= %.1f: %s\n", kBound, benchverdict::Text(rc));
    return rc;
}
