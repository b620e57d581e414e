/*
 * Lets the real libusb reach simulated meters: each meter gets a umockdev testbed USB device and
 * an ioctl handler on its device node, and the handler answers usbfs requests from a
 * simusb::Device. Add parses a spec, registers sysfs attributes and a descriptors blob, creates
 * the empty node file, then attaches the handler with that meter's Node as user data. A submitted
 * URB only queues. Each reap either carries out the first pending URB that can finish or returns
 * one that a discard completed. Handlers are attached under a private GMainContext, which a thread
 * started in the constructor iterates until the destructor stops it.
 */
#include "UmockdevMeter.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

const char* simusb::EnvironmentName() { return "OSTREL_SIM_UMOCKDEV"; }

namespace usbtest {

namespace {

// One device node: its simulated device and the URBs it has not completed.
struct Node {
    std::unique_ptr<simusb::Device> device;
    std::deque<UMockdevIoctlData*> pending;  // submitted, not yet carried out
    std::deque<UMockdevIoctlData*> done;     // discarded, waiting to be reaped
};

// Writes status and actual_length into the client's usbdevfs_urb, 4 bytes each; a 10-byte bulk-in
// read ends as status 0, actual 10.
void Complete(UMockdevIoctlData* urbData, int status, int actual) {
    umockdev_ioctl_data_update(urbData, offsetof(usbdevfs_urb, status), reinterpret_cast<guint8*>(&status), 4);
    umockdev_ioctl_data_update(urbData, offsetof(usbdevfs_urb, actual_length), reinterpret_cast<guint8*>(&actual), 4);
}

// Carries out the first pending URB that can complete now (an IN transfer
// waits for data); nullptr when none can.
UMockdevIoctlData* CarryOut(Node& n) {
    for (auto it = n.pending.begin(); it != n.pending.end(); ++it) {
        // Resolving the transfer buffer at buffer_length lets writes into buf->data reach the
        // client's buffer; a URB whose buffer cannot be resolved is skipped and stays pending.
        auto* urb = reinterpret_cast<usbdevfs_urb*>((*it)->data);
        UMockdevIoctlData* buf =
            umockdev_ioctl_data_resolve(*it, offsetof(usbdevfs_urb, buffer), urb->buffer_length, nullptr);
        if (buf == nullptr) continue;
        simusb::Device& d = *n.device;
        int r;
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            uint8_t* s = buf->data;
            // Setup packet layout: byte 0 bmRequestType, byte 1 bRequest, bytes 2–3 wValue, 4–5
            // wIndex and 6–7 wLength, all little-endian, with the data stage from byte 8;
            // s[2]=0x01, s[3]=0x02 gives wValue 0x0201.
            r = d.Control(s[0], s[1], static_cast<uint16_t>(s[2] | (s[3] << 8)), static_cast<uint16_t>(s[4] | (s[5] << 8)),
                          s + 8, static_cast<uint16_t>(s[6] | (s[7] << 8)));
        } else if (urb->endpoint & 0x80) {
            // Bit 7 of the endpoint address (0x82, 0x83) marks IN; with a time-out of 0, kTimeout
            // means no data yet, so the URB stays queued and the next one is tried.
            r = urb->type == USBDEVFS_URB_TYPE_INTERRUPT ? d.InterruptIn(buf->data, urb->buffer_length, 0)
                                                         : d.BulkIn(buf->data, urb->buffer_length, 0);
            if (r == simusb::kTimeout) continue;
        } else {
            r = d.BulkOut(buf->data, urb->buffer_length);
        }
        // Any non-negative result completes with status 0 and actual r; kGone becomes -ENODEV and
        // any other negative result -EPIPE, both with actual 0.
        Complete(*it, r >= 0 ? 0 : r == simusb::kGone ? -ENODEV : -EPIPE, r > 0 ? r : 0);
        // The pointer is copied before erase invalidates the iterator; the reference taken at
        // submit passes to the reaper, which drops it.
        UMockdevIoctlData* ready = *it;
        n.pending.erase(it);
        return ready;
    }
    return nullptr;
}

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer user) {
    Node& n = *static_cast<Node*>(user);
    const gulong req = umockdev_ioctl_client_get_request(c);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
    if (req == USBDEVFS_GET_CAPABILITIES) {
        uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        if (UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, 4, nullptr))
            umockdev_ioctl_data_update(d, 0, reinterpret_cast<guint8*>(&caps), 4);
        umockdev_ioctl_client_complete(c, 0, 0);
    } else if (req == USBDEVFS_SUBMITURB) {
        // The URB is resolved at its full size so CarryOut can read its fields; a client address
        // that cannot be read answers EFAULT.
        UMockdevIoctlData* urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        if (urb == nullptr) {
            umockdev_ioctl_client_complete(c, -1, EFAULT);
            return TRUE;
        }
        // The extra reference keeps the URB data alive after this ioctl returns, until a reap
        // hands it back and unrefs it.
        g_object_ref(urb);
        n.pending.push_back(urb);  // carried out when reaped
        umockdev_ioctl_client_complete(c, 0, 0);
    } else if (req == USBDEVFS_REAPURBNDELAY || req == USBDEVFS_REAPURB) {
        // Both reap forms are non-blocking here, returning EAGAIN when nothing is ready; a URB
        // that can finish now is returned before a discarded one.
        UMockdevIoctlData* ready = CarryOut(n);
        if (ready == nullptr && !n.done.empty()) {
            ready = n.done.front();
            n.done.pop_front();
        }
        // The argument is the client's pointer slot; set_ptr stores the URB's client address in
        // it, as usbfs returns the submitted URB.
        UMockdevIoctlData* slot = ready ? umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr) : nullptr;
        if (slot == nullptr) {
            umockdev_ioctl_client_complete(c, -1, EAGAIN);
        } else {
            umockdev_ioctl_data_set_ptr(slot, 0, ready);
            umockdev_ioctl_client_complete(c, 0, 0);
        }
        if (ready != nullptr) g_object_unref(ready);
    } else if (req == USBDEVFS_DISCARDURB) {
        // The argument value itself is the client address of the URB to discard, compared with
        // each pending URB's client_addr.
        const gulong target = *reinterpret_cast<gulong*>(arg->data);
        int result = -1;
        for (auto it = n.pending.begin(); it != n.pending.end(); ++it)
            if ((*it)->client_addr == target) {
                // A discarded URB completes with -ENOENT, the device's transfer is cancelled, and
                // the URB moves to done so that a later reap returns it; an unknown address
                // answers EINVAL.
                Complete(*it, -ENOENT, 0);
                n.device->Cancel();
                n.done.push_back(*it);
                n.pending.erase(it);
                result = 0;
                break;
            }
        umockdev_ioctl_client_complete(c, result, result == 0 ? 0 : EINVAL);
    } else if (req == USBDEVFS_GETDRIVER || req == USBDEVFS_IOCTL) {
        umockdev_ioctl_client_complete(c, -1, ENODATA);  // no kernel driver holds the interface
    } else {
        umockdev_ioctl_client_complete(c, 0, 0);  // claim, release, clear halt, reset
    }
    return TRUE;
}

}  // namespace

// Owns the testbed, the context that handlers run on, the thread iterating it, the Nodes the
// handlers point into, and one handler reference per Add call.
struct UmockdevBus::State {
    UMockdevTestbed* testbed = nullptr;
    GMainContext* context = nullptr;
    std::thread loop;
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<UMockdevIoctlBase*> handlers;
};

UmockdevBus::UmockdevBus() : s_(std::make_unique<State>()) {
    s_->testbed = umockdev_testbed_new();
    s_->context = g_main_context_new();
    s_->loop = std::thread([s = s_.get()] {
        while (!s->stop) g_main_context_iteration(s->context, TRUE);
    });
}

UmockdevBus::~UmockdevBus() {
    s_->stop = true;
    // g_main_context_iteration blocks while there is nothing to dispatch; without the wakeup the
    // loop would not see stop and join would hang.
    g_main_context_wakeup(s_->context);
    s_->loop.join();
    for (UMockdevIoctlBase* h : s_->handlers) g_object_unref(h);
    g_object_unref(s_->testbed);
    g_main_context_unref(s_->context);
}

bool UmockdevBus::InMockEnvironment() {
    const char* preload = std::getenv("LD_PRELOAD");
    // True when LD_PRELOAD names something containing "umockdev", as it does under
    // umockdev-wrapper.
    return preload != nullptr && std::strstr(preload, "umockdev") != nullptr;
}

simusb::Device* UmockdevBus::Add(const std::string& spec) {
    simusb::DeviceSpec ds;
    std::string error;
    if (!simusb::ParseSpec(spec, ds, error)) return nullptr;
    auto node = std::make_unique<Node>();
    node->device = std::make_unique<simusb::Device>(ds);
    // Numbers start at 2 and grow with each added node: the first meter is "1-1", devnum 2,
    // /dev/bus/usb/001/002 and dev "189:1"; the second is "1-2", devnum 3, .../003 and "189:2".
    const int number = static_cast<int>(s_->nodes.size()) + 2;
    char name[24], devnum[16], devnode[40], dev[24];
    std::snprintf(name, sizeof name, "1-%d", number - 1);
    std::snprintf(devnum, sizeof devnum, "%d", number);
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", number);
    std::snprintf(dev, sizeof dev, "189:%d", number - 1);
    // The first nullptr ends the sysfs attributes and the second ends the udev properties.
    gchar* sys = umockdev_testbed_add_device(s_->testbed, "usb", name, nullptr, "busnum", "1", "devnum", devnum,
                                             "speed", "480", "bConfigurationValue", "1", "dev", dev, nullptr,
                                             "DEVNAME", devnode, "DEVTYPE", "usb_device", nullptr);
    if (sys == nullptr) return nullptr;
    std::vector<uint8_t> d = node->device->DeviceDescriptor();
    const std::vector<uint8_t> cfg = node->device->ConfigDescriptor();
    // The descriptors attribute is the device descriptor followed directly by the configuration
    // descriptor.
    d.insert(d.end(), cfg.begin(), cfg.end());
    umockdev_testbed_set_attribute_binary(s_->testbed, sys, "descriptors", d.data(), static_cast<int>(d.size()));
    g_free(sys);
    // The node must exist before its requests can be handled.
    gchar* root = umockdev_testbed_get_root_dir(s_->testbed);
    // Skipping the leading '/' makes the path relative, so operator/ appends it under the testbed
    // root instead of replacing the root.
    const std::filesystem::path path = std::filesystem::path(root) / (devnode + 1);
    g_free(root);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path.string()).close();
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), node.get());
    // Making the bus's context the thread default while attaching ties the handler to the context
    // that the loop thread iterates.
    g_main_context_push_thread_default(s_->context);
    const gboolean attached = umockdev_testbed_attach_ioctl(s_->testbed, devnode, handler, nullptr);
    g_main_context_pop_thread_default(s_->context);
    s_->handlers.push_back(handler);
    if (!attached) return nullptr;
    simusb::Device* raw = node->device.get();
    // Nodes sit behind unique_ptr, so growing the vector never moves the Node whose address the
    // handler holds.
    s_->nodes.push_back(std::move(node));
    return raw;
}

}  // namespace usbtest
