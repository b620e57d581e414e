// Stand-in for the maker's class-driver USB library: maker-protocol meters
// opened by their USB ID. Entry point n is "kvlusb_ord_<n>".
#include <cstring>
#include <map>
#include <mutex>

#include "sim/usb/StandInCommon.h"

using namespace simusb;

const char* simusb::EnvironmentName() { return "OSTREL_SIM_KVLUSB"; }

namespace {

std::mutex g_mu;
// Receive timeout in milliseconds per bus slot, set at open and by kvlusb_ord_13.
std::map<int, int> g_timeouts;  // device -> receive time-out
thread_local int t_lastError = 0;

std::shared_ptr<Device> Open(intptr_t handle) {
    // Handles are slot+1, so slot 0 gets handle 1 and handle 0 is never valid.
    auto d = DeviceAt(static_cast<int>(handle) - 1);
    return d && d->Present() ? d : nullptr;
}

int Transfer(int r, int* n) {
    if (n) *n = r > 0 ? r : 0;
    if (r >= 0) return 1;
    t_lastError = r == kTimeout ? 258 : 31;
    return 0;
}

}  // namespace

SIMUSB_EXPORT intptr_t kvlusb_ord_2(int id) {
    Call("kvlusb open " + std::to_string(id));
    for (int k = 0; k < Bus::Instance().Count(); ++k) {
        auto d = DeviceAt(k);
        // Opens the first present maker-protocol device with that USB id and resets its timeout to
        // 10000 ms.
        if (d && d->Present() && d->Spec().kind == Kind::Maker && d->Spec().usbId == id) {
            std::lock_guard<std::mutex> g(g_mu);
            g_timeouts[k] = 10000;
            return k + 1;
        }
    }
    return -1;
}

SIMUSB_EXPORT void kvlusb_ord_3(intptr_t handle) {
    if (auto d = DeviceAt(static_cast<int>(handle) - 1)) d->Cancel();
}

SIMUSB_EXPORT intptr_t kvlusb_ord_4(intptr_t handle, int, int pipe) {
    return Open(handle) && pipe >= 0 && pipe <= 2 ? PipeHandle(static_cast<int>(handle) - 1, pipe) : -1;
}

SIMUSB_EXPORT int kvlusb_ord_5(intptr_t handle, unsigned char* buf, int len) {
    auto d = Open(handle);
    if (!d || len <= 0) return 0;
    const std::vector<uint8_t> c = d->ConfigDescriptor();
    std::memcpy(buf, c.data(), std::min(c.size(), static_cast<size_t>(len)));
    return 1;
}

SIMUSB_EXPORT int kvlusb_ord_7(intptr_t handle) { return Open(handle) ? 0 : 1; }

SIMUSB_EXPORT int kvlusb_ord_8() { return t_lastError; }

SIMUSB_EXPORT int kvlusb_ord_13(intptr_t handle, int which, int ms) {
    if (!Open(handle)) return 0;
    std::lock_guard<std::mutex> g(g_mu);
    // Only which == 0 sets the receive timeout; other values are accepted and still return 1.
    if (which == 0) g_timeouts[static_cast<int>(handle) - 1] = ms;
    return 1;
}

SIMUSB_EXPORT int kvlusb_ord_15(intptr_t pipe, void* buf, int len, int* got, int) {
    auto d = DeviceAt(PipeDevice(pipe));
    int timeout = 10000;
    {
        std::lock_guard<std::mutex> g(g_mu);
        // Uses the slot's stored receive timeout, not the caller's last argument.
        timeout = g_timeouts[PipeDevice(pipe)];
    }
    return d ? Transfer(d->BulkIn(static_cast<uint8_t*>(buf), len, timeout), got) : Transfer(kGone, got);
}

SIMUSB_EXPORT int kvlusb_ord_16(intptr_t pipe, const void* buf, int len, int* done, int) {
    auto d = DeviceAt(PipeDevice(pipe));
    return d ? Transfer(d->BulkOut(static_cast<const uint8_t*>(buf), len), done) : Transfer(kGone, done);
}
