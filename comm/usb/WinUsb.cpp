/*
 * Provides device paths and pipe access on libusb-1.0, loaded with dlopen and bound by symbol name
 * into one process-wide table and context. LoadWinUsb binds and initialises at most once;
 * enumeration, Open and hot-plug start call it first, and the other calls need a handle or started
 * state that only exists after it. Devices are named by bus and address as text, so
 * GetWinUsbDevicePath, Open and the hot-plug callback all build the same path and match on it.
 * WinUsbDevice keeps the open handle, the claimed interface, packet sizes per endpoint and bytes
 * read beyond a caller's buffer.
 */
#include "usb/WinUsb.h"

#include <dlfcn.h>
#include <libusb-1.0/libusb.h>

#include <type_traits>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "usb/UsbDescriptors.h"

namespace busgate::usb {

namespace {

// Pointer types come from the libusb declarations, so each symbol bound by name is called with the
// prototype the header gives.
struct Api {
    decltype(&libusb_init) init;
    decltype(&libusb_get_device_list) get_device_list;
    decltype(&libusb_free_device_list) free_device_list;
    decltype(&libusb_get_device_descriptor) get_device_descriptor;
    decltype(&libusb_get_bus_number) get_bus_number;
    decltype(&libusb_get_device_address) get_device_address;
    decltype(&libusb_open) open;
    decltype(&libusb_close) close;
    decltype(&libusb_set_auto_detach_kernel_driver) set_auto_detach_kernel_driver;
    decltype(&libusb_claim_interface) claim_interface;
    decltype(&libusb_release_interface) release_interface;
    decltype(&libusb_control_transfer) control_transfer;
    decltype(&libusb_bulk_transfer) bulk_transfer;
    decltype(&libusb_interrupt_transfer) interrupt_transfer;
    decltype(&libusb_clear_halt) clear_halt;
    // Hot-plug entries are optional.
    decltype(&libusb_has_capability) has_capability;
    decltype(&libusb_hotplug_register_callback) hotplug_register_callback;
    decltype(&libusb_hotplug_deregister_callback) hotplug_deregister_callback;
    decltype(&libusb_handle_events_timeout_completed) handle_events_timeout_completed;
};

// Nothing here is destroyed or freed when busgate unloads: the binding
// stays valid for threads that outlive static destruction, and libusb stays
// loaded with its context.
struct Binding {
    std::mutex mu;
    void* lib = nullptr;
    Api api{};
    libusb_context* ctx = nullptr;
    // bound and failed make loading one-shot: once either is set, later calls return that outcome
    // without trying again.
    bool bound = false;
    bool failed = false;
};
static_assert(std::is_trivially_destructible_v<Binding>);
Binding g_binding;

Binding& B() { return g_binding; }

const Api& A() { return B().api; }

// dlsym yields an untyped pointer that is cast to the table entry's type; false when the symbol is
// absent.
template <typename F> bool Bind(void* lib, F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

std::string PathOf(libusb_device* d) {
    char text[32];
    // Bus and address are zero-padded to three digits, e.g. bus 1 device 7 gives "usb:001:007";
    // the fixed width makes sorting the text sort the numbers.
    std::snprintf(text, sizeof text, "usb:%03u:%03u", A().get_bus_number(d), A().get_device_address(d));
    return text;
}

int StatusOf(int r) {
    if (r == 0) return kUsbOk;
    // Every other nonzero libusb code becomes kUsbFailed.
    if (r == LIBUSB_ERROR_TIMEOUT) return kUsbTimeout;
    if (r == LIBUSB_ERROR_NO_DEVICE) return kUsbGone;
    return kUsbFailed;
}

}  // namespace

int LoadWinUsb() {
    Binding& b = B();
    std::lock_guard<std::mutex> g(b.mu);
    if (b.bound) return 0;
    if (b.failed) return 1;
    // failed is set before the work, so every early return below leaves the binding marked failed
    // for good.
    b.failed = true;
    b.lib = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (b.lib == nullptr) return 1;
    Api& a = b.api;
    bool ok = Bind(b.lib, a.init, "libusb_init") && Bind(b.lib, a.get_device_list, "libusb_get_device_list") &&
              Bind(b.lib, a.free_device_list, "libusb_free_device_list") &&
              Bind(b.lib, a.get_device_descriptor, "libusb_get_device_descriptor") &&
              Bind(b.lib, a.get_bus_number, "libusb_get_bus_number") &&
              Bind(b.lib, a.get_device_address, "libusb_get_device_address") && Bind(b.lib, a.open, "libusb_open") &&
              Bind(b.lib, a.close, "libusb_close") &&
              Bind(b.lib, a.set_auto_detach_kernel_driver, "libusb_set_auto_detach_kernel_driver") &&
              Bind(b.lib, a.claim_interface, "libusb_claim_interface") &&
              Bind(b.lib, a.release_interface, "libusb_release_interface") &&
              Bind(b.lib, a.control_transfer, "libusb_control_transfer") &&
              Bind(b.lib, a.bulk_transfer, "libusb_bulk_transfer") &&
              Bind(b.lib, a.interrupt_transfer, "libusb_interrupt_transfer") &&
              Bind(b.lib, a.clear_halt, "libusb_clear_halt");
    if (!ok) return 1;
    // The hot-plug symbols may be absent; these results are ignored and UsbHotplug::Start checks
    // the pointers itself.
    Bind(b.lib, a.has_capability, "libusb_has_capability");
    Bind(b.lib, a.hotplug_register_callback, "libusb_hotplug_register_callback");
    Bind(b.lib, a.hotplug_deregister_callback, "libusb_hotplug_deregister_callback");
    Bind(b.lib, a.handle_events_timeout_completed, "libusb_handle_events_timeout_completed");
    // No USB subsystem (no /dev/bus/usb, a container): init fails, and so
    // does every open and search, cleanly.
    if (a.init(&b.ctx) != 0) return 1;
    // Only a full bind and a working context clear failed and set bound.
    b.failed = false;
    b.bound = true;
    return 0;
}

bool GetWinUsbDevicePath(int index, std::string* path) {
    if (LoadWinUsb() != 0 || index < 0) return false;
    libusb_device** list = nullptr;
    const ssize_t n = A().get_device_list(B().ctx, &list);
    if (n < 0) return false;
    std::vector<std::string> paths;
    for (ssize_t k = 0; k < n; ++k) {
        libusb_device_descriptor d{};
        if (A().get_device_descriptor(list[k], &d) == 0 && d.idVendor == kMakerVendor)
            paths.push_back(PathOf(list[k]));
    }
    // Passing 1 unreferences the devices; the paths were already copied out as text.
    A().free_device_list(list, 1);
    // Sorting gives an index order that does not depend on the order libusb lists devices in.
    std::sort(paths.begin(), paths.end());
    if (index >= static_cast<int>(paths.size())) return false;
    *path = paths[static_cast<size_t>(index)];
    return true;
}

bool WinUsbDevice::Open(const std::string& path) {
    Free();
    if (LoadWinUsb() != 0) return false;
    libusb_device** list = nullptr;
    const ssize_t n = A().get_device_list(B().ctx, &list);
    if (n < 0) return false;
    for (ssize_t k = 0; k < n && handle_ == nullptr; ++k) {
        if (PathOf(list[k]) != path) continue;
        // A failed open resets handle_, so the loop goes on; the first success ends it.
        if (A().open(list[k], &handle_) != 0) handle_ = nullptr;
    }
    A().free_device_list(list, 1);
    // With auto-detach set, ClaimInterface can take an interface a kernel driver holds.
    if (handle_ != nullptr) A().set_auto_detach_kernel_driver(handle_, 1);
    return handle_ != nullptr;
}

bool WinUsbDevice::ClaimInterface(uint8_t number) {
    if (handle_ == nullptr) return false;
    if (A().claim_interface(handle_, number) != 0) return false;
    // Free releases this interface before closing the handle.
    claimed_ = number;
    return true;
}

int WinUsbDevice::GetDescriptor(uint8_t type, uint8_t index, uint16_t langId, uint8_t* buf, int len) {
    // bmRequestType 0x80 is device-to-host standard to the device, request 6 is GET_DESCRIPTOR,
    // and wValue carries the type in the high byte: type 2 index 0 gives 0x0200. len is clamped to
    // the 16-bit wLength.
    const int r = ControlTransfer(0x80, 6, static_cast<uint16_t>((type << 8) | index), langId, buf,
                                  static_cast<uint16_t>(std::clamp(len, 0, 0xFFFF)), 5000);
    // A gone device (-2) is reported as -1 here.
    return r < 0 ? -1 : r;
}

int WinUsbDevice::ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                  uint8_t* data, uint16_t length, int timeoutMs) {
    if (handle_ == nullptr) return -1;
    const int r = A().control_transfer(handle_, requestType, request, value, index, data, length,
                                       static_cast<unsigned>(std::max(timeoutMs, 1)));
    if (r == LIBUSB_ERROR_NO_DEVICE) return -2;
    return r < 0 ? -1 : r;
}

void WinUsbDevice::SetMaxPacket(uint8_t endpoint, int size) { maxPacket_[endpoint] = size; }

int WinUsbDevice::ReadPipe(uint8_t endpoint, uint8_t* buf, int len, int* got, int timeoutMs) {
    *got = 0;
    if (handle_ == nullptr || len < 0) return kUsbFailed;
    // Bytes held from an earlier over-long packet are served first without touching the device, at
    // most len of them; the rest stays held.
    std::vector<uint8_t>& held = held_[endpoint];
    if (!held.empty()) {
        const int n = std::min(len, static_cast<int>(held.size()));
        std::memcpy(buf, held.data(), static_cast<size_t>(n));
        held.erase(held.begin(), held.begin() + n);
        *got = n;
        return kUsbOk;
    }
    // Without SetMaxPacket 64 is assumed; the floor of 1 keeps the modulo below from dividing by
    // zero.
    const int mps = std::max(maxPacket_.count(endpoint) ? maxPacket_[endpoint] : 64, 1);
    const unsigned t = static_cast<unsigned>(std::max(timeoutMs, 1));
    // A whole number of packets can go straight into the caller's buffer.
    if (len % mps == 0) return StatusOf(A().bulk_transfer(handle_, endpoint, buf, len, got, t));
    // A packet never lands in a buffer shorter than itself.
    std::vector<uint8_t> scratch(static_cast<size_t>((len / mps + 1) * mps));
    // E.g. len 100 and packet size 64 give a 128-byte scratch; if 128 bytes arrive, 100 are copied
    // and 28 held for the next read of this endpoint.
    int n = 0;
    const int st = StatusOf(A().bulk_transfer(handle_, endpoint, scratch.data(), static_cast<int>(scratch.size()), &n, t));
    const int take = std::min(n, len);
    std::memcpy(buf, scratch.data(), static_cast<size_t>(take));
    if (n > take) held.assign(scratch.begin() + take, scratch.begin() + n);
    *got = take;
    // The transfer status is returned even on a time-out, with the bytes that did arrive already
    // copied and counted in got.
    return st;
}

int WinUsbDevice::WritePipe(uint8_t endpoint, const uint8_t* buf, int len, int* got, int timeoutMs) {
    *got = 0;
    if (handle_ == nullptr || len < 0) return kUsbFailed;
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    return StatusOf(A().bulk_transfer(handle_, endpoint, const_cast<uint8_t*>(buf), len, got,
                                      static_cast<unsigned>(std::max(timeoutMs, 1))));
}

int WinUsbDevice::ReadInterrupt(uint8_t endpoint, uint8_t* buf, int len, int* got, int timeoutMs) {
    *got = 0;
    if (handle_ == nullptr) return kUsbFailed;
    return StatusOf(A().interrupt_transfer(handle_, endpoint, buf, len, got,
                                           static_cast<unsigned>(std::max(timeoutMs, 1))));
}

bool WinUsbDevice::AbortPipe(uint8_t endpoint) {
    held_[endpoint].clear();
    return handle_ != nullptr;
}

bool WinUsbDevice::ResetPipe(uint8_t endpoint) {
    held_[endpoint].clear();
    // The held bytes belong to the transfer before the reset, so they are dropped too.
    return handle_ != nullptr && A().clear_halt(handle_, endpoint) == 0;
}

void WinUsbDevice::Free() {
    if (handle_ == nullptr) return;
    // The interface is released before the handle closes; held bytes are dropped, while the packet
    // sizes in maxPacket_ are kept.
    if (claimed_ >= 0) A().release_interface(handle_, claimed_);
    A().close(handle_);
    handle_ = nullptr;
    claimed_ = -1;
    held_.clear();
}

namespace {

// One process-wide target; its address is the user data libusb hands back to OnHotplug.
struct HotplugTarget {
    UsbHotplug::Fn fn;
    void* context;
};

int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user) {
    auto* t = static_cast<HotplugTarget*>(user);
    // Built the same way as during enumeration, so the reported path matches what
    // GetWinUsbDevicePath and Open use.
    const std::string path = PathOf(dev);
    t->fn(t->context, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, path.c_str());
    // Returning 0 keeps the callback registered.
    return 0;
}

HotplugTarget g_target{};

}  // namespace

bool UsbHotplug::Start(Fn fn, void* context) {
    if (LoadWinUsb() != 0) return false;
    const Api& a = A();
    // Each of the four optional symbols must be bound and the library must report hot-plug
    // support.
    if (!a.has_capability || !a.hotplug_register_callback || !a.handle_events_timeout_completed ||
        !a.hotplug_deregister_callback || !a.has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return false;
    // Filled before the callback that reads it is registered.
    g_target = {fn, context};
    // Devices already present are not announced: only changes are.
    if (a.hotplug_register_callback(B().ctx,
                                    static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                                      LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                                    static_cast<libusb_hotplug_flag>(0), kMakerVendor, LIBUSB_HOTPLUG_MATCH_ANY,
                                    LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, &g_target, &handle_) != 0)
        return false;
    started_ = true;
    return true;
}

void UsbHotplug::Poll(int timeoutMs) {
    if (!started_) {
        // Without hot-plug Poll only sleeps, so a caller's polling loop keeps its pace.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return;
    }
    // Splits the time-out into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Registered callbacks run on this thread, inside this call.
    A().handle_events_timeout_completed(B().ctx, &tv, nullptr);
}

void UsbHotplug::Stop() {
    // Stop without a successful Start does nothing, so handle_ is deregistered only when it was
    // registered.
    if (!started_) return;
    A().hotplug_deregister_callback(B().ctx, handle_);
    started_ = false;
}

}  // namespace busgate::usb
