// Stand-in for the maker's USB-TMC access library, which frames USB-TMC
// itself. Entry point n is "UCLSAPI_ord_<n>"; the address is the encoded
// serial number (the raw one is accepted too).
#include <cstring>
#include <map>
#include <mutex>

#include "sim/usb/StandInCommon.h"

using namespace simusb;

const char* simusb::EnvironmentName() { return "OSTREL_SIM_UCLSAPI"; }

namespace {

// Per-handle state kept between calls: the next bulk tag and the read time-out in milliseconds. A
// handle is the device number plus one, so handle 0 never names a device.
struct Session {
    uint8_t tag = 1;
    int timeout = 10000;
};
std::mutex g_mu;
std::map<intptr_t, Session> g_sessions;

// Turns a handle back into its device by subtracting one. It yields null for a device that is no
// longer present, so every entry point fails cleanly once the device is gone.
std::shared_ptr<Device> Dev(intptr_t h) {
    auto d = DeviceAt(static_cast<int>(h) - 1);
    return d && d->Present() ? d : nullptr;
}

// Hands out the session's current tag and then advances it, wrapping 255 to 1 so that 0 is never
// used: 1, 2, ..., 255, 1. The map's operator[] gives a handle that was never opened a fresh
// session starting at tag 1.
uint8_t NextTag(intptr_t h) {
    std::lock_guard<std::mutex> g(g_mu);
    uint8_t& t = g_sessions[h].tag;
    const uint8_t now = t;
    t = t == 255 ? 1 : static_cast<uint8_t>(t + 1);
    return now;
}

// Builds the 12-byte bulk header: the id, the tag, the inverted tag, a zero byte, the transfer
// size little-endian in bytes 4 to 7, the attribute byte, then three zero bytes. For example, size
// 6 gives bytes 06 00 00 00.
std::vector<uint8_t> Header(uint8_t id, uint8_t tag, uint32_t size, uint8_t attr) {
    std::vector<uint8_t> h(12, 0);
    h[0] = id;
    h[1] = tag;
    h[2] = static_cast<uint8_t>(~tag);
    for (int k = 0; k < 4; ++k) h[4 + k] = static_cast<uint8_t>(size >> (8 * k));
    h[8] = attr;
    return h;
}

}  // namespace

SIMUSB_EXPORT int UCLSAPI_ord_1(const char* address, intptr_t* handle) {
    Call(std::string("UCLSAPI open ") + (address ? address : ""));
    if (!address || !handle || Bus::Instance().ShouldFail("UCLSAPI_open")) return 0;
    // Scans bus positions in order, so the first present TMC device whose serial matches, encoded
    // or raw, wins.
    for (int k = 0; k < Bus::Instance().Count(); ++k) {
        auto d = DeviceAt(k);
        if (!d || !d->Present() || d->Spec().kind != Kind::Tmc) continue;
        if (Encoded(d->Spec().serial) == address || d->Spec().serial == address) {
            *handle = k + 1;
            std::lock_guard<std::mutex> g(g_mu);
            // Opening the same device again resets its tag and time-out.
            g_sessions[*handle] = Session{};
            return 1;
        }
    }
    return 0;
}

SIMUSB_EXPORT int UCLSAPI_ord_2(intptr_t h, const char* data, int len, int, int end) {
    auto d = Dev(h);
    if (!d || len < 0) return 0;
    // With end set, both the announced size and the payload include the appended newline, and
    // attribute bit 1 is set. For example, 5 bytes with end give size 6 and 12 + 6 = 18 bytes,
    // padded with zeros to 20. Success needs all 20 bytes accepted.
    std::vector<uint8_t> t = Header(1, NextTag(h), static_cast<uint32_t>(len + (end ? 1 : 0)), end ? 1 : 0);
    t.insert(t.end(), data, data + len);
    if (end) t.push_back('\n');
    while (t.size() % 4) t.push_back(0);
    return d->BulkOut(t.data(), static_cast<int>(t.size())) == static_cast<int>(t.size()) ? 1 : 0;
}

SIMUSB_EXPORT int UCLSAPI_ord_3(intptr_t h, char* buf, int size, int, int* got, int* flags) {
    auto d = Dev(h);
    if (got) *got = 0;
    if (flags) *flags = 0;
    if (!d || size <= 0) return 0;
    const uint8_t tag = NextTag(h);
    std::vector<uint8_t> req = Header(2, tag, static_cast<uint32_t>(size), 0);
    if (d->BulkOut(req.data(), 12) != 12) return 0;
    int timeout;
    {
        std::lock_guard<std::mutex> g(g_mu);
        timeout = g_sessions[h].timeout;
    }
    // The in-buffer holds the header plus the requested size, rounded up to whole 64-byte packets:
    // size 100 gives 112, which becomes 128.
    std::vector<uint8_t> in(static_cast<size_t>((size + 12 + 63) / 64 * 64));
    const int n = d->BulkIn(in.data(), static_cast<int>(in.size()), timeout);
    // A reply shorter than a header, with another id, or with a stale tag fails the call.
    if (n < 12 || in[0] != 2 || in[1] != tag) return 0;
    const uint32_t ts = in[4] | (in[5] << 8) | (in[6] << 16) | (static_cast<uint32_t>(in[7]) << 24);
    // Copies the least of three sizes: the size the reply announces, the payload actually
    // received, and the caller's buffer.
    const int data = static_cast<int>(std::min<uint32_t>({ts, static_cast<uint32_t>(n - 12), static_cast<uint32_t>(size)}));
    std::memcpy(buf, in.data() + 12, static_cast<size_t>(data));
    if (got) *got = data;
    // Bit 0 reports the reply's end attribute; the bit with value 2 is always set.
    if (flags) *flags = (in[8] & 1) | 2;
    return 1;
}

SIMUSB_EXPORT void UCLSAPI_ord_6(intptr_t h) {
    std::lock_guard<std::mutex> g(g_mu);
    g_sessions.erase(h);
}

SIMUSB_EXPORT void UCLSAPI_ord_7(intptr_t h, int ms) {
    std::lock_guard<std::mutex> g(g_mu);
    g_sessions[h].timeout = ms;
}

SIMUSB_EXPORT int UCLSAPI_ord_13(intptr_t h, int* status) {
    auto d = Dev(h);
    uint8_t r[2] = {};
    // Control request 5 must answer 1 in its first byte. Request 6 is then polled up to 100 times
    // while it answers 2, and only a final 1 counts as success.
    if (!d || d->Control(0xA1, 5, 0, 0, r, 1) < 1 || r[0] != 1) return 0;
    for (int k = 0; k < 100; ++k)
        if (d->Control(0xA1, 6, 0, 0, r, 2) >= 1 && r[0] != 2) break;
    if (status) *status = r[0];
    return r[0] == 1 ? 1 : 0;
}

SIMUSB_EXPORT int UCLSAPI_ord_17(intptr_t h, unsigned char* status) {
    auto d = Dev(h);
    uint8_t r[3] = {};
    // Needs all three reply bytes and a first byte of 1; the status handed back is the third byte.
    if (!d || d->Control(0xA1, 128, 2, 0, r, 3) < 3 || r[0] != 1) return 0;
    if (status) *status = r[2];
    return 1;
}

SIMUSB_EXPORT int UCLSAPI_ord_18(intptr_t h, int on, int* status) {
    auto d = Dev(h);
    uint8_t r[1] = {};
    // wValue carries on as 1 or 0; a first reply byte of 1 means success.
    if (!d || d->Control(0xA1, 160, on ? 1 : 0, 0, r, 1) < 1) return 0;
    if (status) *status = r[0];
    return r[0] == 1 ? 1 : 0;
}
