// USB device-change notification: one process-wide notification thread that
// forwards device-interface events of the maker's class to the caller's sink
// as message 0x1400, one event at a time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <string>
#include <vector>

#include "DeviceChange.h"
#include "busgate.h"
#include "usb/WinUsb.h"

namespace {

constexpr BusgateGuid kMakerClass = {0x5D1B8A24, 0x93E7, 0x4C06,
                                     {0xA1, 0xF8, 0xD2, 0x6B, 0x0E, 0x97, 0xC4, 0x35}};
constexpr uint32_t kDeviceTypeInterface = 5;
constexpr auto kStartStopLimit = std::chrono::milliseconds(60000);

struct Notification {
    std::mutex m;
    std::condition_variable cv;
    std::thread thread;
    bool running = false;   // the thread has its loop up
    bool stop = false;
    BusgateMessageSink target{};
    std::mutex forwardLock;  // one event at a time; a stop waits for it
    std::atomic<std::thread::id> forwarder{};  // the thread inside a forward
};

Notification& N() {
    static Notification n;
    return n;
}

constexpr intptr_t kDeviceArrival = 0x8000;
constexpr intptr_t kDeviceRemoveComplete = 0x8004;

// A hot-plug event as the device-interface record of the maker's class.
void OnUsbChange(void*, bool arrived, const char* path) {
    const std::string name = path != nullptr ? path : "";
    std::vector<char> record(sizeof(BusgateDeviceInterfaceHeader) + name.size(), 0);
    auto* h = reinterpret_cast<BusgateDeviceInterfaceHeader*>(record.data());
    h->size = static_cast<uint32_t>(record.size());
    h->deviceType = kDeviceTypeInterface;
    h->classGuid = kMakerClass;
    std::memcpy(h->name, name.c_str(), name.size() + 1);
    busgate::ForwardDeviceChange(arrived ? kDeviceArrival : kDeviceRemoveComplete, reinterpret_cast<intptr_t>(h));
}

void NotificationThread() {
    Notification& n = N();
    // Without a USB library or subsystem there is simply nothing to report.
    busgate::usb::UsbHotplug hotplug;
    hotplug.Start(OnUsbChange, nullptr);
    {
        std::lock_guard<std::mutex> g(n.m);
        n.running = true;
    }
    n.cv.notify_all();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(n.m);
            if (n.stop) break;
        }
        hotplug.Poll(50);
    }
    hotplug.Stop();
    {
        std::lock_guard<std::mutex> g(n.m);
        n.running = false;
    }
    n.cv.notify_all();
}

// Stops the thread at unload so that no thread outlives the library.
struct StopAtUnload {
    ~StopAtUnload() {
        Notification& n = N();
        {
            std::lock_guard<std::mutex> g(n.m);
            n.stop = true;
        }
        n.cv.notify_all();
        if (n.thread.joinable()) n.thread.join();
    }
} g_stopAtUnload;

}  // namespace

namespace busgate {

// Called by a hot-plug source with the event and its device-broadcast header.
void ForwardDeviceChange(intptr_t wParam, intptr_t lParam) {
    Notification& n = N();
    std::lock_guard<std::mutex> one(n.forwardLock);
    BusgateMessageSink target;
    {
        std::lock_guard<std::mutex> g(n.m);
        if (!n.running || n.stop) return;
        target = n.target;
    }
    if (target.post == nullptr) return;
    n.forwarder = std::this_thread::get_id();
    target.post(target.context, BUSGATE_DEVICE_CHANGE_MSG, wParam, lParam);
    n.forwarder = std::thread::id();
}

}  // namespace busgate

extern "C" {

BUSGATE_API int LnkDeviceChangeNotify(BusgateWindow hwnd, int on) {
    Notification& n = N();
    std::unique_lock<std::mutex> g(n.m);
    if (on != 0) {
        if (hwnd == nullptr || hwnd->post == nullptr) return ErrParameter;
        if (n.thread.joinable()) {
            // A second start keeps the first target and answers at once.
            if (!n.stop || n.thread.get_id() == std::this_thread::get_id()) return 1;
            // Stopped from inside its own event: the thread ends once that event returns.
            if (!n.cv.wait_for(g, kStartStopLimit, [&] { return !n.running; })) return 1;
            n.thread.join();  // it has let go of the lock already
        }
        n.stop = false;
        n.target = *hwnd;
        try {
            n.thread = std::thread(NotificationThread);
        } catch (...) {
            return ErrSystem;
        }
        return n.cv.wait_for(g, kStartStopLimit, [&] { return n.running; }) ? 0 : 1;
    }
    if (!n.thread.joinable()) return ErrSystem;
    n.stop = true;
    n.cv.notify_all();
    // From inside a hot-plug event on the thread itself: it cannot wait for
    // itself; it ends when the event returns and is joined by the next start.
    if (n.thread.get_id() == std::this_thread::get_id()) return 0;
    const bool ended = n.cv.wait_for(g, kStartStopLimit, [&] { return !n.running; });
    if (!ended) return 1;
    n.thread.join();  // it has let go of the lock already
    g.unlock();
    // Once this returns the caller may free its sink: let a forward that is
    // under way finish first (unless it is the caller itself, stopping from
    // inside the event).
    if (n.forwarder.load() != std::this_thread::get_id()) {
        std::lock_guard<std::mutex> wait(n.forwardLock);
    }
    return 0;
}

BUSGATE_API int LnkCheckGUID(const BusgateDeviceInterfaceHeader* header) {
    if (header == nullptr) return 1;
    if (header->deviceType != kDeviceTypeInterface) return 1;
    const BusgateGuid& g = header->classGuid;
    const bool same = g.data1 == kMakerClass.data1 && g.data2 == kMakerClass.data2 &&
                      g.data3 == kMakerClass.data3 &&
                      std::memcmp(g.data4, kMakerClass.data4, sizeof g.data4) == 0;
    return same ? 0 : 1;
}

}  // extern "C"
