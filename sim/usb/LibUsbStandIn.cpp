// Stand-in for the host's USB library (the part of libusb-1.0 the
// WinUSB-shaped layer calls), over the shared simulated bus: lets the
// wire-12 and wire-13 backends run where no USB meter is attached.
#include <libusb-1.0/libusb.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/usb/StandInCommon.h"

using namespace simusb;

const char* simusb::EnvironmentName() { return "OSTREL_SIM_LIBUSB"; }

// libusb.h only declares these types, so the library defines them here.
struct libusb_context {
    int dummy;
};
struct libusb_device {
    std::shared_ptr<Device> device;
    // Slot+1, fixed when the record is first made.
    uint8_t address;
};
struct libusb_device_handle {
    libusb_device* dev;
};

namespace {

std::mutex g_mu;
// Records live for the whole process, so pointers given to callers stay valid after
// libusb_free_device_list, and the same device always gets the same record.
std::map<Device*, std::unique_ptr<libusb_device>> g_devices;  // one record per simulated device, kept

struct Callback {
    int handle;
    int events;
    int vendor;
    libusb_hotplug_callback_fn fn;
    void* user;
};
std::vector<Callback> g_callbacks;
// Hotplug handles start at 1 and are never reused.
int g_nextHandle = 1;

// Made on first sight; a later call with another index returns the existing record unchanged.
libusb_device* Record(const std::shared_ptr<Device>& d, int index) {
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_devices.find(d.get());
    if (it != g_devices.end()) return it->second.get();
    auto& rec = g_devices[d.get()];
    rec.reset(new libusb_device{d, static_cast<uint8_t>(index + 1)});
    return rec.get();
}

int Code(int r) {
    // Non-negative results pass through, so control transfers return their byte counts.
    if (r >= 0) return r;
    if (r == kTimeout) return LIBUSB_ERROR_TIMEOUT;
    if (r == kGone) return LIBUSB_ERROR_NO_DEVICE;
    if (r == kStall) return LIBUSB_ERROR_PIPE;
    return LIBUSB_ERROR_OVERFLOW;
}

}  // namespace

SIMUSB_EXPORT int libusb_init(libusb_context** ctx) {
    Call("libusb_init");
    if (Bus::Instance().ShouldFail("libusb_init")) return LIBUSB_ERROR_OTHER;
    // One simulated host for every caller; libusb_exit does nothing to it.
    static libusb_context context{0};  // one simulated host for every caller
    if (ctx) *ctx = &context;
    return 0;
}

SIMUSB_EXPORT void libusb_exit(libusb_context*) {}

SIMUSB_EXPORT ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    std::vector<libusb_device*> out;
    for (int k = 0; k < Bus::Instance().Count(); ++k) {
        auto d = DeviceAt(k);
        if (d && d->Present()) out.push_back(Record(d, k));
    }
    // The array is null-terminated, and libusb_free_device_list deletes only the array, not the
    // records.
    auto** l = new libusb_device*[out.size() + 1];
    for (size_t k = 0; k < out.size(); ++k) l[k] = out[k];
    l[out.size()] = nullptr;
    *list = l;
    return static_cast<ssize_t>(out.size());
}

SIMUSB_EXPORT void libusb_free_device_list(libusb_device** list, int) { delete[] list; }

SIMUSB_EXPORT int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) {
    // The descriptor must hold at least 18 bytes; two-byte fields are assembled little-endian, so
    // d[8]=0x34 and d[9]=0x12 give idVendor 0x1234.
    const std::vector<uint8_t> d = dev->device->DeviceDescriptor();
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = d[0];
    desc->bDescriptorType = d[1];
    desc->bcdUSB = static_cast<uint16_t>(d[2] | (d[3] << 8));
    desc->bDeviceClass = d[4];
    desc->bDeviceSubClass = d[5];
    desc->bDeviceProtocol = d[6];
    desc->bMaxPacketSize0 = d[7];
    desc->idVendor = static_cast<uint16_t>(d[8] | (d[9] << 8));
    desc->idProduct = static_cast<uint16_t>(d[10] | (d[11] << 8));
    desc->bcdDevice = static_cast<uint16_t>(d[12] | (d[13] << 8));
    desc->iManufacturer = d[14];
    desc->iProduct = d[15];
    desc->iSerialNumber = d[16];
    desc->bNumConfigurations = d[17];
    return 0;
}

SIMUSB_EXPORT uint8_t libusb_get_bus_number(libusb_device*) { return 1; }
SIMUSB_EXPORT uint8_t libusb_get_device_address(libusb_device* dev) { return dev->address; }

SIMUSB_EXPORT int libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    Call("libusb_open");
    // An absent device is reported before any injected failure is checked.
    if (!dev->device->Present()) return LIBUSB_ERROR_NO_DEVICE;
    if (Bus::Instance().ShouldFail("libusb_open")) return LIBUSB_ERROR_ACCESS;
    *handle = new libusb_device_handle{dev};
    return 0;
}

SIMUSB_EXPORT void libusb_close(libusb_device_handle* h) {
    Call("libusb_close");
    delete h;
}

SIMUSB_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return 0; }

SIMUSB_EXPORT int libusb_claim_interface(libusb_device_handle*, int number) {
    Call("libusb_claim_interface " + std::to_string(number));
    // Only claiming can fail, and only through injection; releasing always succeeds.
    return Bus::Instance().ShouldFail("libusb_claim_interface") ? LIBUSB_ERROR_BUSY : 0;
}

SIMUSB_EXPORT int libusb_release_interface(libusb_device_handle*, int) { return 0; }

SIMUSB_EXPORT int libusb_control_transfer(libusb_device_handle* h, uint8_t type, uint8_t request, uint16_t value,
                                          uint16_t index, unsigned char* data, uint16_t length,
                                          unsigned int timeout) {
    return Code(h->dev->device->Control(type, request, value, index, data, length, static_cast<int>(timeout)));
}

SIMUSB_EXPORT int libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data,
                                       int length, int* transferred, unsigned int timeout) {
    Device& d = *h->dev->device;
    // Bit 0x80 of the endpoint address marks the IN direction; writes take no timeout.
    const int r = (endpoint & 0x80) ? d.BulkIn(data, length, static_cast<int>(timeout)) : d.BulkOut(data, length);
    if (transferred) *transferred = r > 0 ? r : 0;
    // Success gives 0 with the count in *transferred, the way libusb reports bulk transfers.
    return r >= 0 ? 0 : Code(r);
}

SIMUSB_EXPORT int libusb_interrupt_transfer(libusb_device_handle* h, unsigned char, unsigned char* data, int length,
                                            int* transferred, unsigned int timeout) {
    // The endpoint is ignored, since each device has one interrupt IN source.
    const int r = h->dev->device->InterruptIn(data, length, static_cast<int>(timeout));
    if (transferred) *transferred = r > 0 ? r : 0;
    return r >= 0 ? 0 : Code(r);
}

SIMUSB_EXPORT int libusb_clear_halt(libusb_device_handle*, unsigned char) { return 0; }

// Hotplug is the only capability reported.
SIMUSB_EXPORT int libusb_has_capability(uint32_t capability) { return capability == LIBUSB_CAP_HAS_HOTPLUG; }

SIMUSB_EXPORT int libusb_hotplug_register_callback(libusb_context*, int events, int, int vendor, int, int,
                                                   libusb_hotplug_callback_fn fn, void* user,
                                                   libusb_hotplug_callback_handle* handle) {
    // Drains queued bus events, so a new callback sees only changes after it registers; devices
    // already present are not reported.
    Bus::Event skipped;
    while (Bus::Instance().NextEvent(skipped)) {
    }
    std::lock_guard<std::mutex> g(g_mu);
    g_callbacks.push_back({g_nextHandle, events, vendor, fn, user});
    if (handle) *handle = g_nextHandle;
    ++g_nextHandle;
    return 0;
}

SIMUSB_EXPORT void libusb_hotplug_deregister_callback(libusb_context*, libusb_hotplug_callback_handle handle) {
    std::lock_guard<std::mutex> g(g_mu);
    for (auto it = g_callbacks.begin(); it != g_callbacks.end(); ++it)
        if (it->handle == handle) {
            // Removes the first callback with that handle; an unknown handle is ignored.
            g_callbacks.erase(it);
            break;
        }
}

SIMUSB_EXPORT int libusb_handle_events_timeout_completed(libusb_context*, struct timeval* tv, int*) {
    // A null tv makes the end time now, so the call checks once and returns.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(tv ? tv->tv_sec : 0) +
                     std::chrono::microseconds(tv ? tv->tv_usec : 0);
    // Handles at most one bus event per call, polling every 5 ms until the time is up.
    for (;;) {
        Bus::Event e;
        if (Bus::Instance().NextEvent(e)) {
            int index = 0;
            for (int k = 0; k < Bus::Instance().Count(); ++k)
                if (DeviceAt(k) == e.device) index = k;
            libusb_device* rec = Record(e.device, index);
            std::vector<Callback> cbs;
            {
                std::lock_guard<std::mutex> g(g_mu);
                // A copy, so user callbacks run without g_mu and may register or deregister.
                cbs = g_callbacks;
            }
            const int kind = e.arrived ? LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED : LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
            for (const Callback& c : cbs)
                if ((c.events & kind) && (c.vendor == LIBUSB_HOTPLUG_MATCH_ANY || c.vendor == e.device->Spec().vendor))
                    c.fn(nullptr, rec, static_cast<libusb_hotplug_event>(kind), c.user);
            return 0;
        }
        if (std::chrono::steady_clock::now() >= end) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
