// The maker's USB protocol over its three drivers (wires 3, 9, 13), the
// USB-TMC library that frames for itself (wire 5), the fallback chains and
// the device-change notification, against the stand-in libraries.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UsbSim.h"
#include "backends/BackendFactory.h"
#include "busgate.h"
#include "cCOMMBASE.h"

using usbtest::Encoded;
using usbtest::StandIn;

namespace {

const char* LibraryOf(int wire) {
    return wire == WireUsb ? "libkvlusb.so" : wire == WireUsb2 ? "libKLVUSB.so" : "libusb-1.0.so.0";
}

class MakerUsb : public testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(sim.Ok()) << sim.Error(); }
    void TearDown() override {
        if (id >= 0) LnkFinish(id);
    }
    int Wire() const { return GetParam(); }
    StandIn sim{LibraryOf(GetParam())};
    int id = -1;
};

TEST_P(MakerUsb, OpensTheInstrumentWithThatUsbId) {
    sim.Plug("maker:id=1,serial=A1");
    sim.Plug("maker:id=3,serial=A3");
    ASSERT_EQ(LnkInitialize(Wire(), "3", &id), 0) << std::hex << LnkGetInitializeError();
    int wire = 0;
    ASSERT_EQ(LnkGetWireInfo(id, &wire), 0);
    EXPECT_EQ(wire, Wire());
    ASSERT_EQ(LnkSend(id, "*IDN?"), 0);
    char buf[256];
    int len = 0;
    ASSERT_EQ(LnkReceive(id, buf, sizeof buf, &len), 0);
    EXPECT_NE(std::string(buf, static_cast<size_t>(len)).find("A3"), std::string::npos);
    EXPECT_EQ(LnkCheckEnd(id), 0);
}

TEST_P(MakerUsb, AMessageFillingItsLastPacketEndsWithAZeroLengthTransfer) {
    sim.Plug("maker:id=1,packet=64");
    ASSERT_EQ(LnkInitialize(Wire(), "1", &id), 0);
    const std::string msg(63, 'A');  // 64 bytes with the LF
    ASSERT_EQ(LnkSend(id, msg.c_str()), 0);
    EXPECT_NE(sim.Log(0).find("out 64\nout 0\n"), std::string::npos) << sim.Log(0);
    // The multi-part send ends the same way.
    ASSERT_EQ(LnkSendSetup(id), 0);
    ASSERT_EQ(LnkSendOnly(id, msg.c_str(), 40, 0), 0);
    ASSERT_EQ(LnkSendOnly(id, msg.c_str(), 23, 1), 0);
    const std::string log = sim.Log(0);
    const size_t first = log.find("out 64\nout 0\n");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("out 64\nout 0\n", first + 1), std::string::npos) << log;
}

TEST_P(MakerUsb, PiecesOfAReply) {
    sim.Plug("maker:id=1");
    ASSERT_EQ(LnkInitialize(Wire(), "1", &id), 0);
    ASSERT_EQ(LnkSend(id, "*IDN?"), 0);
    ASSERT_EQ(LnkReceiveSetup(id), 0);
    char two[2];
    int len = 0;
    ASSERT_EQ(LnkReceiveOnly(id, two, 2, &len), 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(LnkCheckEnd(id), 1);
    char rest[512];
    ASSERT_EQ(LnkReceiveOnly(id, rest, sizeof rest, &len), 0);
    EXPECT_EQ(rest[len - 1], '\n');
    EXPECT_EQ(LnkCheckEnd(id), 0);
    // A reply of exactly 4096 bytes ends with a zero-length packet, which
    // ends the message.
    ASSERT_EQ(sim.Inject(0, "block:4089"), 0);  // "#44089" + 4089 bytes + LF
    ASSERT_EQ(LnkSend(id, "*IDN?"), 0);
    std::vector<char> big(8192);
    ASSERT_EQ(LnkReceive(id, big.data(), static_cast<int>(big.size()), &len), 0);
    EXPECT_EQ(len, 4096);
    EXPECT_EQ(LnkCheckEnd(id), 0);
}

// Nothing of a reply that did not fit reaches the next exchange.
TEST_P(MakerUsb, AReplyLongerThanTheBufferIsReadToItsEnd) {
    struct Case {
        int block;  // "#" block of this many bytes: header and LF come on top
        int reply, buffer, result;
    };
    const Case cases[] = {
        {1493, 1500, 1000, ErrBufferTooSmall},
        {19992, 20000, 1000, ErrBufferTooSmall},
        {8185, 8192, 4096, ErrBufferTooSmall},  // fills the buffer, then more pieces
        {4089, 4096, 4096, 0},                  // fills it exactly, then its zero-length end
    };
    sim.Plug("maker:id=1");
    ASSERT_EQ(LnkInitialize(Wire(), "1", &id), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ASSERT_EQ(sim.Inject(0, "block:" + std::to_string(c.block)), 0);
        ASSERT_EQ(LnkSend(id, "*IDN?"), 0);
        std::vector<char> buf(static_cast<size_t>(c.buffer));
        int len = 0;
        const int r = LnkReceive(id, buf.data(), c.buffer, &len);
        EXPECT_EQ(r == 0 ? 0 : LnkGetLastError(id), c.result);
        EXPECT_EQ(len, c.buffer);
        EXPECT_EQ(std::string(buf.data(), 2), "#" + std::to_string(std::to_string(c.block).size()));
        if (c.result == 0) {
            EXPECT_EQ(LnkCheckEnd(id), 0);
        }
        ASSERT_EQ(LnkSend(id, "*IDN?"), 0);
        char next[256];
        ASSERT_EQ(LnkReceive(id, next, sizeof next, &len), 0);
        EXPECT_EQ(std::string(next, static_cast<size_t>(len)).rfind("KELVARIN,", 0), 0u);
    }
}

// A meter that never stops sending holds the caller only for its time-out.
// Reading such a reply to its end would never return: the watchdog, at a
// hundred time-outs, then unplugs the meter to end the call.
TEST_P(MakerUsb, AReplyThatNeverEndsIsGivenUpAtTheTimeOut) {
    sim.Plug("maker:id=1");
    ASSERT_EQ(LnkInitialize(Wire(), "1", &id), 0);
    ASSERT_EQ(LnkSetTimeout(id, 1), 0);  // 100 ms
    ASSERT_EQ(sim.Inject(0, "endless"), 0);
    ASSERT_EQ(LnkSend(id, "*IDN?"), 0);
    std::vector<char> buf(1000);
    int len = 0;
    auto call = std::async(std::launch::async, [&] { return LnkReceive(id, buf.data(), 1000, &len); });
    const bool returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) sim.Unplug(0);
    const int r = call.get();
    ASSERT_TRUE(returned) << "the call was still reading after 100 time-outs";
    EXPECT_EQ(r, 1);
    EXPECT_EQ(LnkGetLastError(id), ErrTimeout);
}

// Devices passed over in a search by USB ID leave the step that failed on
// them as the detail when none matched.
TEST_P(MakerUsb, ASearchThatMatchesNothingTellsTheStepThatFailed) {
    if (Wire() == WireUsb) GTEST_SKIP() << "the class driver opens by ID itself";
    struct Case {
        const char* spec;
        const char* fault;
        int detail, error;
    };
    const Case cases[] = {
        {"maker:id=2,config=09031200010100C032", "", 16, ErrInterface},  // not a configuration
        {"maker:id=2,config=09021200010100C032092100000000000000", "", 17, ErrInterface},  // no interface
        {"maker:id=2", "idshort", 18, ErrInterface},
        {"maker:id=2", "", 25, ErrNoDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec + std::string(" ") + c.fault);
        StandIn bus(LibraryOf(Wire()));
        bus.Plug(c.spec);
        if (*c.fault) bus.Inject(0, c.fault);
        std::unique_ptr<cCOMMBASE> backend(CreateBackend(Wire()));
        ASSERT_NE(backend->InitializeById(7), 0);
        EXPECT_EQ(backend->GetLastError(), c.error);
        EXPECT_EQ(backend->GetDetailLastError(), c.detail);
        // The meter asked for is still found behind a device passed over.
        bus.Plug("maker:id=7");
        if (*c.fault) bus.Inject(0, c.fault);
        std::unique_ptr<cCOMMBASE> again(CreateBackend(Wire()));
        EXPECT_EQ(again->InitializeById(7), 0);
    }
}

TEST_P(MakerUsb, UnknownIdAndUnplug) {
    sim.Plug("maker:id=1");
    EXPECT_NE(LnkInitialize(Wire(), "7", &id), 0);
    EXPECT_EQ(LnkGetInitializeError(), ErrNoDevice);
    ASSERT_EQ(LnkInitialize(Wire(), "1", &id), 0);
    ASSERT_EQ(LnkSetTimeout(id, 3), 0);
    sim.Unplug(0);
    EXPECT_NE(LnkSend(id, "*IDN?"), 0);
}

// Pipe numbers and pipe control where the wire offers them (not over the
// class driver, wire 3).
TEST_P(MakerUsb, PipeExports) {
    sim.Plug("maker:id=1");
    ASSERT_EQ(LnkInitialize(Wire(), "1", &id), 0);
    struct Case {
        int kind, pipe, result;
    };
    const Case offered[] = {{0, 1, 0}, {1, 0, 0}, {2, 2, 0}, {3, -1, 1}};
    for (const Case& c : offered) {
        int pipe = 99;
        const int r = LnkGetPipeNo(id, c.kind, &pipe);
        if (Wire() == WireUsb) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(LnkGetLastError(id), ErrNotSupported);
            continue;
        }
        EXPECT_EQ(r, c.result) << c.kind;
        EXPECT_EQ(pipe, c.pipe) << c.kind;
    }
    if (Wire() == WireUsb) return;
    EXPECT_EQ(LnkAbortPipe(id, 1), 0);
    EXPECT_EQ(LnkResetPipe(id, 0), 0);
    EXPECT_NE(LnkResetPipe(id, 7), 0);
    EXPECT_EQ(LnkGetLastError(id), ErrParameter);
    if (Wire() == WireUsb2) {
        EXPECT_EQ(LnkCheckUSB(id), 0);
        sim.Unplug(0);
        EXPECT_NE(LnkCheckUSB(id), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Wires, MakerUsb, testing::Values(WireUsb, WireUsb2, WireUsb3),
                         [](const testing::TestParamInfo<int>& i) { return "Wire" + std::to_string(i.param); });

TEST(MakerUsbIdentification, AShortIdentificationReplyMatchesNothing) {
    StandIn klv("libKLVUSB.so"), host("libusb-1.0.so.0"), kvl("libkvlusb.so");
    klv.Plug("maker:id=0");
    klv.Inject(0, "idshort");  // two bytes: the ID bytes never arrived
    int id = -1;
    EXPECT_NE(LnkInitialize(WireUsb2, "0", &id), 0);
}

TEST(MakerUsbIdentification, APipeThatCannotBeOpenedClosesTheDeviceAgain) {
    StandIn klv("libKLVUSB.so");
    klv.Plug("maker:id=6");
    klv.FailCall("WE_OpenPipe_Overlapped");
    int id = -1;
    EXPECT_NE(LnkInitialize(WireUsb2, "6", &id), 0);
    EXPECT_EQ(LnkGetInitializeError(), ErrInterface);
    const std::string calls = klv.Log(-1);
    EXPECT_EQ(calls.substr(calls.size() - 11), "WE_Close 0\n") << calls;
}

TEST(MakerUsbSearch, Wire13ListsUsbIds) {
    StandIn host("libusb-1.0.so.0");
    host.Plug("maker:id=4");
    host.Plug("tmc:serial=S1");
    host.Plug("maker:id=12");
    DeviceListEntryEx list[4] = {};
    int count = 0;
    ASSERT_EQ(LnkSearchDevicesEx(WireUsb3, list, 4, &count, nullptr), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0].address, "4");
    EXPECT_STREQ(list[1].address, "12");
    EXPECT_EQ(list[1].idVendor, 0x1F5C);
}

TEST(UsbTmcLibrary, Wire5QueriesAndStatusByte) {
    StandIn ucl("libUCLSAPI.so");
    ucl.Plug("tmc:serial=91Q1");
    int id = -1;
    ASSERT_EQ(LnkInitialize(WireUsbTmc, Encoded("91Q1").c_str(), &id), 0);
    ASSERT_EQ(LnkSend(id, "*IDN?"), 0);
    char buf[256];
    int len = 0;
    ASSERT_EQ(LnkReceive(id, buf, sizeof buf, &len), 0);
    EXPECT_NE(std::string(buf, static_cast<size_t>(len)).find("91Q1"), std::string::npos);
    ucl.Inject(0, "stb:72");
    unsigned char stb = 0;
    ASSERT_EQ(LnkGetStatusByte(id, &stb), 0);
    EXPECT_EQ(stb, 72);
    // A read that fails after bytes arrived hands them out; the message has
    // not ended. A read that brings nothing is an error.
    ASSERT_EQ(LnkSetTimeout(id, 3), 0);
    for (const char* f : {"block:5000", "silent:1"}) ASSERT_EQ(ucl.Inject(0, f), 0);
    ASSERT_EQ(LnkSend(id, "*IDN?"), 0);
    std::vector<char> big(8192);
    ASSERT_EQ(LnkReceive(id, big.data(), static_cast<int>(big.size()), &len), 0) << LnkGetLastError(id);
    EXPECT_EQ(len, 4096);
    EXPECT_EQ(LnkCheckEnd(id), 1);
    EXPECT_NE(LnkReceive(id, buf, sizeof buf, &len), 0);
    EXPECT_EQ(LnkGetLastError(id), ErrReceive);
    EXPECT_EQ(LnkGetDetailLastError(id), 8);
    // A failed request reports a cause instead of passing for success.
    ucl.Unplug(0);
    EXPECT_NE(LnkGetStatusByte(id, &stb), 0);
    EXPECT_EQ(LnkGetLastError(id), ErrSystem);
    EXPECT_EQ(LnkFinish(id), 0);
}

// Each chain is walked to its end: only the last driver has the meter.
TEST(UsbFallback, ChainsEndOnTheWireThatOpened) {
    struct Case {
        int wire;
        const char* library;  // where the meter sits
        const char* spec;
        std::string address;
        int opened;
    };
    const Case cases[] = {
        {WireUsb, "libusb-1.0.so.0", "maker:id=5", "5", WireUsb3},
        {WireUsb, "libKLVUSB.so", "maker:id=5", "5", WireUsb2},
        {WireUsbTmc, "libusb-1.0.so.0", "tmc:serial=T5", Encoded("T5"), WireUsbTmc3},
        {WireUsbTmc, "libKLVUSB.so", "tmc:serial=T5", Encoded("T5"), WireUsbTmc2},
        {WireUsbTmc2, "libusb-1.0.so.0", "tmc:serial=T5", Encoded("T5"), WireUsbTmc3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wire) + " via " + c.library);
        StandIn all[] = {StandIn("libkvlusb.so"), StandIn("libKLVUSB.so"), StandIn("libUCLSAPI.so"),
                         StandIn("libusb-1.0.so.0")};
        StandIn meter(c.library);
        meter.Plug(c.spec);
        int id = -1;
        ASSERT_EQ(LnkInitialize(c.wire, c.address.c_str(), &id), 0) << std::hex << LnkGetInitializeError();
        int wire = 0;
        EXPECT_EQ(LnkGetWireInfo(id, &wire), 0);
        EXPECT_EQ(wire, c.opened);
        EXPECT_EQ(LnkFinish(id), 0);
    }
}

// A USB-TMC meter that only the VISA library reaches: wire 7 lists it in
// the form it opens by, the encoded serial number.
TEST(UsbFallback, AMeterOnlyVisaReachesOpensByItsSearchEntry) {
    StandIn all[] = {StandIn("libKLVUSB.so"), StandIn("libusb-1.0.so.0")};
    testsupport::StandIn visa("libvisa.so");
    auto reset = visa.Get<void (*)()>("visasim_Reset");
    auto add = visa.Get<int (*)(const char*, const char*)>("visasim_AddResource");
    ASSERT_TRUE(reset && add) << "stand-in libvisa.so not on the loader's path";
    reset();
    ASSERT_EQ(add("USB0::0x1F5C::0x4C01::91Q7::INSTR", "model=13"), 0);
    DeviceListEntry list[4] = {};
    int count = 0;
    ASSERT_EQ(LnkSearchDevices(WireUsbTmc2, list, 4, &count, nullptr), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0].address, Encoded("91Q7").c_str());
    int id = -1;
    ASSERT_EQ(LnkInitialize(WireUsbTmc2, list[0].address, &id), 0) << LnkGetInitializeError();
    int wire = 0;
    EXPECT_EQ(LnkGetWireInfo(id, &wire), 0);
    EXPECT_EQ(wire, WireVisa);
    EXPECT_EQ(LnkFinish(id), 0);
    // A full resource name still opens as it is.
    ASSERT_EQ(LnkInitialize(WireUsbTmc2, "USB0::0x1F5C::0x4C01::91Q7::INSTR", &id), 0);
    EXPECT_EQ(LnkFinish(id), 0);
    reset();
}

struct Posts {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<intptr_t, std::string>> events;  // wParam, device name
    std::vector<int> guidChecks;
    bool stopInside = false;  // the sink stops the notification from inside the event
    int stopResult = -1;
    static void Post(void* ctx, unsigned int msg, intptr_t w, intptr_t l) {
        auto* p = static_cast<Posts*>(ctx);
        if (msg != BUSGATE_DEVICE_CHANGE_MSG) return;
        if (p->stopInside) p->stopResult = LnkDeviceChangeNotify(nullptr, 0);
        const auto* h = reinterpret_cast<const BusgateDeviceInterfaceHeader*>(l);
        std::lock_guard<std::mutex> g(p->m);
        p->events.emplace_back(w, h->name);
        p->guidChecks.push_back(LnkCheckGUID(h));
        p->cv.notify_all();
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(5), [&] { return events.size() >= n; });
    }
};

TEST(UsbDeviceChange, ArrivalAndRemovalReachTheSink) {
    StandIn host("libusb-1.0.so.0");
    Posts posts;
    BusgateMessageSink sink{Posts::Post, &posts};
    ASSERT_EQ(LnkDeviceChangeNotify(&sink, 1), 0);
    const int index = host.Plug("tmc:serial=HOT1");
    ASSERT_TRUE(posts.WaitFor(1));
    host.Unplug(index);
    ASSERT_TRUE(posts.WaitFor(2));
    ASSERT_EQ(LnkDeviceChangeNotify(&sink, 0), 0);
    std::lock_guard<std::mutex> g(posts.m);
    EXPECT_EQ(posts.events[0].first, 0x8000);
    EXPECT_EQ(posts.events[1].first, 0x8004);
    EXPECT_EQ(posts.events[0].second, posts.events[1].second);
    EXPECT_EQ(posts.guidChecks, (std::vector<int>{0, 0}));
    // Started and stopped again, it still works.
    EXPECT_EQ(LnkDeviceChangeNotify(&sink, 1), 0);
    EXPECT_EQ(LnkDeviceChangeNotify(&sink, 0), 0);
}

// The hot-plug event runs on the notification thread: stopping from inside
// it answers at once, and the notification starts again afterwards.
TEST(UsbDeviceChange, StopFromInsideAHotPlugEvent) {
    StandIn host("libusb-1.0.so.0");
    Posts posts;
    posts.stopInside = true;
    BusgateMessageSink sink{Posts::Post, &posts};
    ASSERT_EQ(LnkDeviceChangeNotify(&sink, 1), 0);
    host.Plug("tmc:serial=HOT2");
    ASSERT_TRUE(posts.WaitFor(1));
    EXPECT_EQ(posts.stopResult, 0);
    Posts again;
    BusgateMessageSink other{Posts::Post, &again};
    ASSERT_EQ(LnkDeviceChangeNotify(&other, 1), 0);
    const int index = host.Plug("tmc:serial=HOT3");
    ASSERT_TRUE(again.WaitFor(1));
    host.Unplug(index);
    ASSERT_TRUE(again.WaitFor(2));
    EXPECT_EQ(LnkDeviceChangeNotify(&other, 0), 0);
    std::lock_guard<std::mutex> g(posts.m);
    EXPECT_EQ(posts.events.size(), 1u);  // nothing after the stop
}

}  // namespace
