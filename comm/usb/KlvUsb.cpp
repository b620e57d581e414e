/*
 * Loads the driver library once per process under a mutex and binds its entry points into one
 * process-wide table; descriptor reads and pipe transfers then call through that table. LoadKlvUsb
 * must have returned 0 before KlvUsb, ReadSerialNumber, ReadConfigSet or any KlvPipes method runs,
 * since they call the bound pointers directly. A transfer's nonzero or zero library result becomes
 * a UsbStatus, with WE_GetLastError telling a time-out from a failure. KlvPipes holds three pipe
 * handles, -1 while not open.
 */
#include "usb/KlvUsb.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

#include "platform/DynamicLibrary.h"
#include "usb/UsbDescriptors.h"

namespace busgate::usb {

namespace {

// Nothing here is destroyed or freed when the library unloads: the binding
// stays valid for threads that outlive static destruction, and the driver
// library stays loaded.
struct Binding {
    std::mutex mu;
    void* lib = nullptr;
    KlvUsbApi api{};
    bool bound = false;
};
// The assert keeps the promise above: with a trivial destructor, static destruction runs no code
// on the mutex or the table.
static_assert(std::is_trivially_destructible_v<Binding>);
Binding g_binding;

Binding& B() { return g_binding; }

// The dlsym result is stored even when null, so an optional entry point that is absent stays null
// and must be checked before use; false comes only from a needed name that is missing.
template <typename F> bool Bind(void* lib, F& f, const char* name, bool needed) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr || !needed;
}

}  // namespace

int LoadKlvUsb() {
    Binding& b = B();
    std::lock_guard<std::mutex> g(b.mu);
    if (b.bound) return 0;
    // A handle from an earlier call whose binding failed is kept, so a retry binds again without
    // opening the library a second time; bound stays false until every needed name is found.
    if (b.lib == nullptr) b.lib = dlopen(platform::PlatformLibraryName("KLVUSB.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (b.lib == nullptr) return -1;
    KlvUsbApi& a = b.api;
    bool ok = true;
    ok &= Bind(b.lib, a.WE_Open_mask, "WE_Open_mask", true);
    ok &= Bind(b.lib, a.WE_Open, "WE_Open", true);
    ok &= Bind(b.lib, a.WE_Close, "WE_Close", true);
    ok &= Bind(b.lib, a.WE_OpenPipe, "WE_OpenPipe", false);
    ok &= Bind(b.lib, a.WE_OpenPipe_Overlapped, "WE_OpenPipe_Overlapped", true);
    ok &= Bind(b.lib, a.WE_Check, "WE_Check", true);
    ok &= Bind(b.lib, a.WE_AbortPipe, "WE_AbortPipe", true);
    ok &= Bind(b.lib, a.WE_ResetPipe, "WE_ResetPipe", true);
    ok &= Bind(b.lib, a.WE_ResetDevice, "WE_ResetDevice", false);
    ok &= Bind(b.lib, a.WE_GetDeviceDescriptor, "WE_GetDeviceDescriptor", true);
    ok &= Bind(b.lib, a.WE_GetDeviceQualifierDescriptor, "WE_GetDeviceQualifierDescriptor", false);
    ok &= Bind(b.lib, a.WE_GetConfigurationDescriptor, "WE_GetConfigurationDescriptor", true);
    ok &= Bind(b.lib, a.WE_GetStringDescriptor, "WE_GetStringDescriptor", true);
    ok &= Bind(b.lib, a.WE_GetOtherSpeedConfigurationDescriptor, "WE_GetOtherSpeedConfigurationDescriptor", false);
    ok &= Bind(b.lib, a.WE_GetStatusEndpoint, "WE_GetStatusEndpoint", false);
    ok &= Bind(b.lib, a.WE_FeatureRequest, "WE_FeatureRequest", false);
    ok &= Bind(b.lib, a.WE_ClassRequest, "WE_ClassRequest", true);
    ok &= Bind(b.lib, a.WE_VendorRequest, "WE_VendorRequest", true);
    ok &= Bind(b.lib, a.WE_ReadFile, "WE_ReadFile", true);
    ok &= Bind(b.lib, a.WE_WriteFile, "WE_WriteFile", true);
    ok &= Bind(b.lib, a.WE_GetLastError, "WE_GetLastError", true);
    // A library without an entry point the backends call is not usable.
    if (!ok) return -1;
    b.bound = true;
    return 0;
}

const KlvUsbApi& KlvUsb() { return B().api; }

int ReadSerialNumber(int dev, std::string* text) {
    const KlvUsbApi& a = KlvUsb();
    uint8_t d[kDeviceDescriptorSize] = {};
    DeviceDescriptor dd;
    // A failed read and a descriptor that does not parse both give 1, and text is left untouched.
    if (a.WE_GetDeviceDescriptor(dev, d) == 0 || !ParseDeviceDescriptor(d, sizeof d, &dd)) return 1;
    uint8_t s[128] = {};
    // The same length of 64 bounds both the request and the text parsing below.
    if (a.WE_GetStringDescriptor(dev, dd.serialIndex, s, 64) == 0) return 1;
    return StringDescriptorText(s, 64, text) ? 0 : 1;
}

bool ReadConfigSet(int dev, std::vector<uint8_t>* cfg) {
    uint8_t head[kConfigHeaderSize] = {};
    // Two steps: the header alone gives the set's total length, and a second read of exactly that
    // many bytes fills cfg.
    if (KlvUsb().WE_GetConfigurationDescriptor(dev, head, kConfigHeaderSize) == 0) return false;
    const int total = ConfigTotalLength(head, kConfigHeaderSize);
    // A total of 0 is refused before cfg is resized.
    if (total == 0) return false;
    cfg->assign(static_cast<size_t>(total), 0);
    return KlvUsb().WE_GetConfigurationDescriptor(dev, cfg->data(), total) != 0;
}

namespace {

int StatusOf(int ok) {
    if (ok != 0) return kUsbOk;
    // Only the library's time-out code 258 maps to kUsbTimeout; any other error is kUsbFailed.
    return KlvUsb().WE_GetLastError() == kKlvTimeoutError ? kUsbTimeout : kUsbFailed;
}

int Transfer(intptr_t pipe, int ok) {
    const int st = StatusOf(ok);
    // Only a time-out aborts the pipe; a plain failure leaves it as it is.
    if (st == kUsbTimeout) KlvUsb().WE_AbortPipe(pipe);
    return st;
}

}  // namespace

int KlvPipes::Open(int dev, int iface, const UsbPipeInfo& in, const UsbPipeInfo& out, const UsbPipeInfo* interrupt) {
    const KlvUsbApi& a = KlvUsb();
    recv = a.WE_OpenPipe_Overlapped(dev, iface, in.pipe);
    // On failure the handles opened before stay in their fields, so a failing send pipe returns 20
    // with recv still open and send -1.
    if (recv == -1) return 19;
    send = a.WE_OpenPipe_Overlapped(dev, iface, out.pipe);
    if (send == -1) return 20;
    // Without a wanted, existing interrupt record, status keeps its value, -1 on a fresh KlvPipes.
    if (interrupt != nullptr && interrupt->Exists()) {
        status = a.WE_OpenPipe_Overlapped(dev, iface, interrupt->pipe);
        if (status == -1) return 21;
    }
    return 0;
}

int KlvPipes::Read(uint8_t* buf, int len, int* got, int timeoutMs) const {
    return Transfer(recv, KlvUsb().WE_ReadFile(recv, buf, len, got, timeoutMs));
}

int KlvPipes::Write(const uint8_t* data, int len, int* done, int timeoutMs) const {
    return Transfer(send, KlvUsb().WE_WriteFile(send, data, len, done, timeoutMs));
}

// The interrupt reader polls in short reads: a time-out there aborts nothing.
int KlvPipes::ReadInterrupt(uint8_t* buf, int len, int* got, int timeoutMs) const {
    return StatusOf(KlvUsb().WE_ReadFile(status, buf, len, got, timeoutMs));
}

const intptr_t* KlvPipes::ByIndex(int pipe, const UsbPipeInfo& in, const UsbPipeInfo& out,
                                  const UsbPipeInfo& interrupt) const {
    // The interrupt record is tried first, so it wins when it shares an index with a bulk record;
    // Exists keeps an absent record from matching.
    if (interrupt.Exists() && pipe == interrupt.pipe) return &status;
    if (pipe == in.pipe) return &recv;
    if (pipe == out.pipe) return &send;
    return nullptr;
}

bool KlvPipes::Abort(int pipe, const UsbPipeInfo& in, const UsbPipeInfo& out, const UsbPipeInfo& interrupt) const {
    const intptr_t* h = ByIndex(pipe, in, out, interrupt);
    // The stored handle is passed as it is, -1 included when that pipe was never opened.
    return h != nullptr && KlvUsb().WE_AbortPipe(*h) != 0;
}

bool KlvPipes::Reset(int pipe, const UsbPipeInfo& in, const UsbPipeInfo& out, const UsbPipeInfo& interrupt) const {
    const intptr_t* h = ByIndex(pipe, in, out, interrupt);
    return h != nullptr && KlvUsb().WE_ResetPipe(*h) != 0;
}

}  // namespace busgate::usb
