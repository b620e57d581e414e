// Stand-in for the maker's USB driver access library, simulating USB-TMC
// and maker-protocol meters on the shared simulated bus.
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "sim/usb/StandInCommon.h"

using namespace simusb;

const char* simusb::EnvironmentName() { return "OSTREL_SIM_KLVUSB"; }

namespace {

std::mutex g_mu;
// Bus slots opened through this library, guarded by g_mu; the last error is kept per thread.
std::set<int> g_open;
thread_local int t_lastError = 0;

bool Failing(const char* name) {
    // Logs the call, then asks the bus whether an injected failure is due for this name.
    Call(name);
    return Bus::Instance().ShouldFail(name);
}

int Usable(int dev) {
    std::lock_guard<std::mutex> g(g_mu);
    auto d = DeviceAt(dev);
    // 1 only when the slot holds a present device opened here; closed or unplugged slots give 0.
    return d && d->Present() && g_open.count(dev) ? 1 : 0;
}

// Takes the lowest free slot whose device fits; with fitting meters in slots 0 and 2, successive
// opens return 0, then 2, then -1.
int OpenNext(const std::function<bool(const Device&)>& fits) {
    std::lock_guard<std::mutex> g(g_mu);
    for (int k = 0; k < Bus::Instance().Count(); ++k) {
        auto d = DeviceAt(k);
        if (!d || !d->Present() || g_open.count(k) || !fits(*d)) continue;
        g_open.insert(k);
        return k;
    }
    // Running out of devices leaves the last error at 0.
    t_lastError = 0;  // no more devices
    return -1;
}

// A non-negative result is a byte count and gives 1; each negative kind (timeout, gone, other)
// sets its own last-error value and gives 0.
int Transfer(int r, int* done) {
    if (r >= 0) {
        if (done) *done = r;
        return 1;
    }
    if (done) *done = 0;
    t_lastError = r == kTimeout ? 258 : r == kGone ? 1167 : 31;
    return 0;
}

int Copy(const std::vector<uint8_t>& v, unsigned char* buf, int len) {
    // Copying a truncated descriptor still returns 1; an empty descriptor returns 0.
    if (v.empty() || buf == nullptr || len <= 0) return 0;
    const size_t n = std::min(v.size(), static_cast<size_t>(len));
    std::memcpy(buf, v.data(), n);
    return 1;
}

}  // namespace

SIMUSB_EXPORT int WE_Open_mask(int, int cls, int, int vendor, int, int) {
    if (Failing("WE_Open_mask")) return -1;
    // When cls is 0xFE, only TMC-kind devices with the vendor fit; otherwise any kind with that
    // vendor fits.
    const bool tmc = cls == 0xFE;
    return OpenNext([&](const Device& d) { return d.Spec().vendor == vendor && (!tmc || d.Spec().kind == Kind::Tmc); });
}

SIMUSB_EXPORT int WE_Open() {
    if (Failing("WE_Open")) return -1;
    return OpenNext([](const Device&) { return true; });
}

SIMUSB_EXPORT int WE_Close(int dev) {
    Call("WE_Close " + std::to_string(dev));
    std::lock_guard<std::mutex> g(g_mu);
    // Cancels the device's pending work before forgetting the slot; returns 1 even for an unknown
    // slot.
    if (auto d = DeviceAt(dev)) d->Cancel();
    g_open.erase(dev);
    return 1;
}

// Unlike the overlapped variant, there is no failure injection and no pipe range check.
SIMUSB_EXPORT intptr_t WE_OpenPipe(int dev, int, int pipe) { return Usable(dev) ? PipeHandle(dev, pipe) : -1; }

SIMUSB_EXPORT intptr_t WE_OpenPipe_Overlapped(int dev, int, int pipe) {
    if (Failing("WE_OpenPipe_Overlapped")) return -1;
    return Usable(dev) && pipe >= 0 && pipe <= 2 ? PipeHandle(dev, pipe) : -1;
}

// Not logged: the opens and searches ask it for every slot.
SIMUSB_EXPORT int WE_Check(int dev) { return Usable(dev) && !Bus::Instance().ShouldFail("WE_Check") ? 0 : 1; }

SIMUSB_EXPORT int WE_AbortPipe(intptr_t pipe) {
    Call("WE_AbortPipe");
    // Aborting any pipe cancels the whole device.
    if (auto d = DeviceAt(PipeDevice(pipe))) d->Cancel();
    return 1;
}

SIMUSB_EXPORT int WE_ResetPipe(intptr_t) {
    Call("WE_ResetPipe");
    return 1;
}

SIMUSB_EXPORT int WE_ResetDevice(int) { return 1; }

SIMUSB_EXPORT int WE_GetDeviceDescriptor(int dev, unsigned char* buf) {
    if (Failing("WE_GetDeviceDescriptor") || !Usable(dev)) return 0;
    // The device descriptor is copied at a fixed 18 bytes.
    return Copy(DeviceAt(dev)->DeviceDescriptor(), buf, 18);
}

SIMUSB_EXPORT int WE_GetDeviceQualifierDescriptor(int, unsigned char*) { return 0; }

SIMUSB_EXPORT int WE_GetConfigurationDescriptor(int dev, unsigned char* buf, int len) {
    if (Failing("WE_GetConfigurationDescriptor") || !Usable(dev)) return 0;
    return Copy(DeviceAt(dev)->ConfigDescriptor(), buf, len);
}

SIMUSB_EXPORT int WE_GetStringDescriptor(int dev, int index, unsigned char* buf, int len) {
    if (Failing("WE_GetStringDescriptor") || !Usable(dev)) return 0;
    return Copy(DeviceAt(dev)->StringDescriptor(index), buf, len);
}

SIMUSB_EXPORT int WE_GetOtherSpeedConfigurationDescriptor(int, unsigned char*, int) { return 0; }
SIMUSB_EXPORT int WE_GetStatusEndpoint(int, int, unsigned char*) { return 0; }
SIMUSB_EXPORT int WE_FeatureRequest(int, int, int, int, int, int) { return 0; }

static int Request(int dev, int type, int request, int value, int index, int length, unsigned char* buf) {
    auto d = DeviceAt(dev);
    if (!d || !Usable(dev)) return 0;
    // The request type byte arrives with the recipient ORed into its low bits by the callers; a
    // zero or negative result becomes 0.
    const int n = d->Control(static_cast<uint8_t>(type), static_cast<uint8_t>(request), static_cast<uint16_t>(value),
                             static_cast<uint16_t>(index), buf, static_cast<uint16_t>(length));
    return n > 0 ? n : 0;
}

SIMUSB_EXPORT int WE_ClassRequest(int dev, int, int recipient, int request, int value, int index, int length,
                                  unsigned char* buf) {
    if (Failing("WE_ClassRequest")) return 0;
    return Request(dev, 0xA0 | recipient, request, value, index, length, buf);
}

SIMUSB_EXPORT int WE_VendorRequest(int dev, int, int recipient, int request, int value, int index, int length,
                                   unsigned char* buf) {
    if (Failing("WE_VendorRequest")) return 0;
    return Request(dev, 0xC0 | recipient, request, value, index, length, buf);
}

SIMUSB_EXPORT int WE_ReadFile(intptr_t pipe, void* buf, int len, int* done, int timeoutMs) {
    auto d = DeviceAt(PipeDevice(pipe));
    // A missing device and an injected failure both report the device as gone.
    if (!d || Bus::Instance().ShouldFail("WE_ReadFile")) return Transfer(kGone, done);
    auto* b = static_cast<uint8_t*>(buf);
    // Pipe index 2 reads the interrupt endpoint; other pipes read bulk data.
    return Transfer(PipeIndex(pipe) == 2 ? d->InterruptIn(b, len, timeoutMs) : d->BulkIn(b, len, timeoutMs), done);
}

SIMUSB_EXPORT int WE_WriteFile(intptr_t pipe, const void* buf, int len, int* done, int) {
    auto d = DeviceAt(PipeDevice(pipe));
    if (!d || Bus::Instance().ShouldFail("WE_WriteFile")) return Transfer(kGone, done);
    // A separately named failure injects a timeout instead.
    if (Bus::Instance().ShouldFail("WE_WriteFile timeout")) return Transfer(kTimeout, done);
    return Transfer(d->BulkOut(static_cast<const uint8_t*>(buf), len), done);
}

SIMUSB_EXPORT int WE_GetLastError() { return t_lastError; }
