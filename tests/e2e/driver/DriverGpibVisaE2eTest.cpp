// The driver over GPIB and VISA: QMConnect binds libbusgate.so, busgate loads
// the driver libraries by their own names and finds the stand-ins that
// simulate meters (standin/ on the loader's path).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RunHelpers.h"
#include "ScaledClock.h"
#include "StandInControl.h"
#include "busgate.h"
#include "core/DeviceSearch.h"
#include "core/QMConnect.h"
#include "platform/DynamicLibrary.h"

namespace {

using namespace std::chrono;

// Opens the simulated GPIB library and resolves its control functions. Reset runs only if it was
// found, and clears meters added by earlier tests.
struct GpibBus {
    GpibBus() : lib("libgpib.so.0") {
        reset = lib.Get<void (*)()>("gpibsim_Reset");
        add = lib.Get<int (*)(int, int, const char*)>("gpibsim_AddMeter");
        request = lib.Get<int (*)(int, int, int)>("gpibsim_RequestService");
        if (reset) reset();
    }
    // All three functions must resolve, or the tests cannot set up the bus.
    bool ok() const { return reset && add && request; }
    testsupport::StandIn lib;
    void (*reset)() = nullptr;
    int (*add)(int, int, const char*) = nullptr;
    int (*request)(int, int, int) = nullptr;
};

// The VISA counterpart of GpibBus: resources are added by resource string, not by board and
// address.
struct VisaLib {
    VisaLib() : lib("libvisa.so") {
        reset = lib.Get<void (*)()>("visasim_Reset");
        add = lib.Get<int (*)(const char*, const char*)>("visasim_AddResource");
        request = lib.Get<int (*)(const char*, int)>("visasim_RequestService");
        if (reset) reset();
    }
    bool ok() const { return reset && add && request; }
    testsupport::StandIn lib;
    void (*reset)() = nullptr;
    int (*add)(const char*, const char*) = nullptr;
    int (*request)(const char*, int) = nullptr;
};

// Sets the wire, the address and the family before Connect reads them; true only when Connect
// returns 1.
bool Connect(QMConnect& d, int wire, const std::string& address, int family) {
    d.wire = wire;
    d.address = address;
    d.SetSelectedModel(family);
    return d.Connect() == 1;
}

// Runs a fixed 10-second period. Because this is a void helper, a failed ASSERT returns from the
// helper only, not from the calling test.
void MeasureTenSeconds(QMConnect& d) {
    ASSERT_EQ(d.StartMeasuer(drivertest::FixedPeriodRun(10)), 1) << d.GetMessageLog();
    ASSERT_TRUE(drivertest::WaitIdle(d, 60));
    EXPECT_EQ(d.reportData.GetStopFactorText(), "Measure Period") << d.GetMessageLog();
    // Updates come once a second (five times over GPIB); the meters' stepped
    // clocks let the driver read every one, once, on a machine of any load.
    drivertest::ExpectEveryUpdateOnce(d.reportData, 10);
}

TEST(DriverGpibE2e, MetersAtChosenAddressesAndAShortRun) {
    drivertest::ScaledClock fast(20);
    GpibBus bus;
    ASSERT_TRUE(bus.ok()) << "stand-in libgpib.so.0 not on the loader's path";
    // Arguments are board, primary address and meter options. 0 means the meter was added.
    ASSERT_EQ(bus.add(0, 5, "model=3;stepped"), 0);
    ASSERT_EQ(bus.add(1, 12, "model=13;speed=20"), 0);
    QMConnect d;
    // "1,12" names board 1, address 12. The next connect's "5" reaches the meter on board 0.
    ASSERT_TRUE(Connect(d, WireGpib, "1,12", 13)) << d.errorText;
    EXPECT_EQ(d.GetModelCode(), 13);
    EXPECT_EQ(d.Disconnect(), 1);
    ASSERT_TRUE(Connect(d, WireGpib, "5", 3)) << d.errorText;
    MeasureTenSeconds(d);
    const std::string sent = bus.lib.Text("gpibsim_CallLog");
    // 12 in the logged send is the length of ":INTEG:START".
    EXPECT_NE(sent.find("Send(0,5,:INTEG:START,12,2)"), std::string::npos);
    EXPECT_EQ(d.Disconnect(), 1);
    // Nothing at this address: the identification finds no listener.
    EXPECT_FALSE(Connect(d, WireGpib, "9", 3));
}

TEST(DriverGpibE2e, ScanFindsExactlyTheMetersOfTheFamily) {
    GpibBus bus;
    ASSERT_TRUE(bus.ok());
    // Only board 0 is scanned, so the board-1 meter never appears in the results.
    ASSERT_EQ(bus.add(0, 1, "model=0"), 0);   // QM140
    ASSERT_EQ(bus.add(0, 5, "model=3"), 0);   // QM640
    ASSERT_EQ(bus.add(0, 30, "model=4"), 0);  // QM640 as well
    ASSERT_EQ(bus.add(1, 7, "model=3"), 0);   // another board: not scanned
    QMConnect d;
    d.wire = WireGpib;
    const struct {
        int family;
        std::vector<std::string> found;
    } cases[] = {{3, {"5", "30"}}, {0, {"1"}}, {13, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        d.SetSelectedModel(c.family);
        DeviceSearch search(d);
        DeviceListEntry out[DeviceSearch::kMaxEntries];
        // Starts at -1, so a count that Search never set would show up as a mismatch.
        int count = -1;
        ASSERT_TRUE(search.Search(out, &count));
        std::vector<std::string> found;
        for (int i = 0; i < count; ++i) found.push_back(out[i].address);
        EXPECT_EQ(found, c.found);
        // A search leaves the driver unconnected.
        EXPECT_EQ(d.IsConnected(), 0);
    }
}

TEST(DriverVisaE2e, ResourceAndSerialNumberAndAShortRun) {
    drivertest::ScaledClock fast(20);
    VisaLib visa;
    ASSERT_TRUE(visa.ok()) << "stand-in libvisa.so not on the loader's path";
    ASSERT_EQ(visa.add("USB0::0x1F5C::0x0123::91Q100001::INSTR", "model=3;stepped"), 0);
    ASSERT_EQ(visa.add("TCPIP0::10.0.0.9::inst0::INSTR", "model=17;speed=20"), 0);
    QMConnect d;
    ASSERT_TRUE(Connect(d, WireVisa, "TCPIP0::10.0.0.9::inst0::INSTR", 17)) << d.errorText;
    EXPECT_EQ(d.Disconnect(), 1);
    // The serial-number field of the USB resource alone is enough for the driver to reach that
    // resource.
    ASSERT_TRUE(Connect(d, WireVisa, "91Q100001", 3)) << d.errorText;
    MeasureTenSeconds(d);
    EXPECT_EQ(d.Disconnect(), 1);
}

// ---- service requests through the exports to the caller's sink ----------

struct Sink {
    // Called by busgate with the Sink as context. It records the post under the lock and wakes any
    // waiter.
    static void Post(void* context, unsigned msg, intptr_t w, intptr_t l) {
        auto* s = static_cast<Sink*>(context);
        std::lock_guard<std::mutex> g(s->mu);
        s->posts.push_back({msg, w, l});
        s->cv.notify_all();
    }
    struct Entry {
        unsigned msg;
        intptr_t w, l;
    };
    // The predicate guards against spurious wakeups. Returns false if fewer than n posts arrive
    // within ms milliseconds.
    bool WaitFor(size_t n, int ms) {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, milliseconds(ms), [&] { return posts.size() >= n; });
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Entry> posts;
};

// Opens libbusgate.so directly and resolves four of its exports. Their types come from the
// declarations in busgate.h.
struct Exports {
    Exports() {
        lib.Load("libbusgate.so");
        init = lib.Function<decltype(init)>("xLnkInitialize");
        finish = lib.Function<decltype(finish)>("xLnkFinish");
        create = lib.Function<decltype(create)>("xLnkCreateSRQHandler");
        remove = lib.Function<decltype(remove)>("xLnkDleateSRQHandler");
    }
    bool ok() const { return init && finish && create && remove; }
    platform::DynamicLibrary lib;
    decltype(&xLnkInitialize) init = nullptr;
    decltype(&xLnkFinish) finish = nullptr;
    decltype(&xLnkCreateSRQHandler) create = nullptr;
    decltype(&xLnkDleateSRQHandler) remove = nullptr;
};

// Initializes a link and installs a handler that posts message 0x8001 to the sink. It then waits
// 50 ms before raising the request, so the handler is already waiting. Finally it checks the first
// post's values.
void ExpectServiceRequestPosted(Exports& x, int wire, const char* address, const std::function<void()>& raise) {
    int id = -1;
    ASSERT_EQ(x.init(wire, address, &id), 0);
    Sink sink;
    BusgateMessageSink window{Sink::Post, &sink};
    ASSERT_EQ(x.create(id, 0x8001, &window), 0);
    std::this_thread::sleep_for(milliseconds(50));
    raise();
    // Allows up to 5 s for the handler thread to deliver the post.
    ASSERT_TRUE(sink.WaitFor(1, 5000));
    {
        std::lock_guard<std::mutex> g(sink.mu);
        EXPECT_EQ(sink.posts[0].msg, 0x8001u);
        EXPECT_EQ(sink.posts[0].w, 0x41);
        EXPECT_EQ(sink.posts[0].l, 0);
    }
    // Back in its wait, so the abort finds a wait to end.
    std::this_thread::sleep_for(milliseconds(100));
    const auto t0 = steady_clock::now();
    // Removing the handler and then finishing the link must both succeed, and together stay under
    // the 3-second bound.
    EXPECT_EQ(x.remove(id), 0);
    EXPECT_EQ(x.finish(id), 0);
    // The handler thread was stopped without waiting out its 10-s wait.
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 3000);
}

TEST(DriverGpibE2e, ServiceRequestReachesTheCallersSink) {
    GpibBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_EQ(bus.add(0, 5, "model=3"), 0);
    Exports x;
    ASSERT_TRUE(x.ok());
    // Raises a service request from board 0, address 5 with status 0x01.
    ExpectServiceRequestPosted(x, WireGpib, "5", [&] { bus.request(0, 5, 0x01); });
}

TEST(DriverVisaE2e, ServiceRequestReachesTheCallersSink) {
    VisaLib visa;
    ASSERT_TRUE(visa.ok());
    ASSERT_EQ(visa.add("GPIB0::5::INSTR", "model=3"), 0);
    Exports x;
    ASSERT_TRUE(x.ok());
    // The same check through VISA, using a GPIB-style resource string as both the address and the
    // request target.
    ExpectServiceRequestPosted(x, WireVisa, "GPIB0::5::INSTR", [&] { visa.request("GPIB0::5::INSTR", 0x01); });
}

}  // namespace
