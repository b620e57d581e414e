// The USB-TMC backends against simulated meters: over the maker's driver
// library (wire 7) and over the libusb layer (wire 12, with the stand-in
// host library), through the Lnk exports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "UsbSim.h"
#include "backends/cUSBTMCComm2.h"
#include "backends/cUSBTMCComm3.h"
#include "busgate.h"

using usbtest::Encoded;
using usbtest::StandIn;

namespace {

const char* LibraryOf(int wire) { return wire == WireUsbTmc2 ? "libKLVUSB.so" : "libusb-1.0.so.0"; }

class UsbTmc : public testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(sim.Ok()) << sim.Error(); }
    void TearDown() override {
        if (id >= 0) LnkFinish(id);
    }
    int Wire() const { return GetParam(); }
    // Opens the meter with this serial number; the Lnk result.
    int Open(const std::string& serial, int timeout100ms = 20) {
        return LnkInitializeEx(Wire(), Encoded(serial).c_str(), &id, timeout100ms);
    }
    std::string Query(const char* q, int* rc = nullptr) {
        int r = LnkSend(id, q);
        char buf[4096];
        int len = 0;
        if (r == 0) r = LnkReceive(id, buf, sizeof buf, &len);
        if (rc != nullptr) *rc = r;
        return r == 0 ? std::string(buf, static_cast<size_t>(len)) : std::string();
    }
    StandIn sim{LibraryOf(GetParam())};
    int id = -1;
};

TEST_P(UsbTmc, OpensBySerialAndAnswersQueries) {
    sim.Plug("tmc:serial=91Q100001,model=13");
    sim.Plug("tmc:serial=91Q100002,model=3");
    ASSERT_EQ(Open("91Q100002"), 0) << std::hex << LnkGetInitializeError();
    int wire = 0;
    EXPECT_EQ(LnkGetWireInfo(id, &wire), 0);
    EXPECT_EQ(wire, Wire());
    const std::string idn = Query("*IDN?");
    EXPECT_NE(idn.find("91Q100002"), std::string::npos) << idn;
    EXPECT_EQ(idn.back(), '\n');
    // One transfer: header (TransferSize 6, EOM), "*IDN?", one LF, padding.
    EXPECT_NE(sim.Log(1).find("out msg tag=1 size=6 eom=1 len=20"), std::string::npos) << sim.Log(1);
    // A raw serial number is not the address text.
    int other = -1;
    EXPECT_NE(LnkInitialize(Wire(), "91Q100001", &other), 0);
    EXPECT_EQ(LnkGetInitializeError(), ErrNoDevice);
}

TEST_P(UsbTmc, SendingTextWithItsLfPutsOneLfOnTheWire) {
    sim.Plug("tmc:serial=S1");
    ASSERT_EQ(Open("S1"), 0);
    char text[] = "*IDN?\n";
    ASSERT_EQ(LnkSend(id, text), 0);
    EXPECT_STREQ(text, "*IDN?\n");
    // Over WinUSB the caller's LF is dropped; over the maker driver it is
    // data and the message layer adds its own.
    const char* expected = Wire() == WireUsbTmc3 ? "size=6 eom=1" : "size=7 eom=1";
    EXPECT_NE(sim.Log(0).find(expected), std::string::npos) << sim.Log(0);
}

TEST_P(UsbTmc, TagsRunFrom1To255AndWrap) {
    sim.Plug("tmc:serial=S1");
    ASSERT_EQ(Open("S1"), 0);
    for (int k = 0; k < 255; ++k) ASSERT_EQ(LnkSend(id, "*CLS"), 0);
    ASSERT_EQ(LnkSend(id, "*CLS"), 0);
    const std::string log = sim.Log(0);
    EXPECT_NE(log.find("tag=255 size=5"), std::string::npos);
    EXPECT_EQ(log.find("tag=0 "), std::string::npos);
    EXPECT_NE(log.rfind("out msg tag=1 size=5"), log.find("out msg tag=1 size=5"));
}

// What the device reports is checked before it is used; after each fault the
// next exchange works.
TEST_P(UsbTmc, FaultyRepliesGiveClearErrorsAndTheLinkRecovers) {
    struct Case {
        std::vector<std::string> faults;
        int error;  // 0: the query still succeeds
    };
    const Case cases[] = {
        {{"short:5"}, ErrReceive},   // shorter than its header
        {{"wrongtag"}, ErrReceive},  // the tag of another request
        {{"empty"}, ErrReceive},     // a zero-length packet
        {{"liar"}, 0},               // claims more than it carries: only what arrived
        {{"late"}, ErrTimeout},      // arrives after the time-out: aborted and drained
        // The abort's answer comes after the whole cleaning-up margin (the
        // maker's driver waits for it): the short packet that ended the
        // aborted reply is still read off.
        {{"late", "slowabort:700"}, ErrTimeout},
    };
    sim.Plug("tmc:serial=S1");
    ASSERT_EQ(Open("S1"), 0);
    ASSERT_EQ(LnkSetTimeout(id, 3), 0);  // 300 ms
    const std::string clean = Query("*IDN?");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults.back());
        for (const std::string& f : c.faults) ASSERT_EQ(sim.Inject(0, f), 0);
        int rc = 0;
        const std::string reply = Query("*IDN?", &rc);
        if (c.error == 0) {
            EXPECT_EQ(rc, 0) << std::hex << LnkGetLastError(id);
            // Never more than arrived (at most the transfer's padding).
            EXPECT_EQ(reply.substr(0, clean.size()), clean);
            EXPECT_LE(reply.size(), clean.size() + 3);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(LnkGetLastError(id), c.error);
        }
        const std::string next = Query("*IDN?", &rc);
        EXPECT_EQ(rc, 0) << std::hex << LnkGetLastError(id);
        EXPECT_EQ(next.rfind("KELVARIN,", 0), 0u) << next;
    }
}

TEST_P(UsbTmc, ReplyLargerThanTheBufferIsDrained) {
    sim.Plug("tmc:serial=S1");
    ASSERT_EQ(Open("S1"), 0);
    ASSERT_EQ(sim.Inject(0, "oversize"), 0);
    ASSERT_EQ(LnkSend(id, "*IDN?"), 0);
    char small[8];
    int len = 0;
    EXPECT_NE(LnkReceive(id, small, sizeof small, &len), 0);
    EXPECT_EQ(LnkGetLastError(id), ErrBufferTooSmall);
    EXPECT_EQ(len, 8);
    int rc = 0;
    EXPECT_EQ(Query("*IDN?", &rc).rfind("KELVARIN,", 0), 0u);
    EXPECT_EQ(rc, 0);
}

// One time-out from the call on: the pieces of a reply, the wait for its end
// packet, the abort and the drain all fit in it, plus a small fixed margin.
TEST_P(UsbTmc, ASilentMeterHoldsTheCallerOnlyForItsTimeOut) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        int buffer;
        int error;         // wire 7; wire 12 the same unless noted
        int errorWire12;
        bool wire7Only;    // wire 12 asks for the whole reply at once
        int device = 0;    // 1: a meter whose replies are read ahead into a buffer
    };
    const Case cases[] = {
        // Sends nothing; its abort stays pending.
        {"silent", {"silent:0", "pending:100000000"}, 4096, ErrTimeout, ErrTimeout, false},
        // A 65-byte reply cut to one full packet after 1.5 s, then no end packet.
        {"no end packet", {"block:60", "oversize", "short:64", "delay:1500"}, 8, ErrBufferTooSmall,
         ErrBufferTooSmall, false},
        // A first piece after 1.5 s, then silence and a pending abort.
        {"a piece, then silence", {"block:100000", "delay:1500", "silent:1", "pending:100000000"}, 100001,
         ErrTimeout, 0, true},
        {"silent, read ahead", {"silent:0", "pending:100000000"}, 4096, ErrTimeout, ErrTimeout, false, 1},
    };
    sim.Plug("tmc:serial=S1");
    sim.Plug("tmc:serial=S2,product=0x4C52");
    int opened = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wire7Only && Wire() != WireUsbTmc2) continue;
        if (opened != c.device) {
            if (id >= 0) LnkFinish(id);
            ASSERT_EQ(Open(c.device == 0 ? "S1" : "S2"), 0);
            ASSERT_EQ(LnkSetTimeout(id, 20), 0);  // 2 s
            opened = c.device;
        }
        for (const std::string& f : c.faults) ASSERT_EQ(sim.Inject(c.device, f), 0);
        ASSERT_EQ(LnkSend(id, "*IDN?"), 0);
        std::vector<char> buf(static_cast<size_t>(c.buffer));
        int len = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const int r = LnkReceive(id, buf.data(), c.buffer, &len);
        const auto spent = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(spent, std::chrono::milliseconds(3500));
        EXPECT_EQ(r == 0 ? 0 : LnkGetLastError(id), Wire() == WireUsbTmc2 ? c.error : c.errorWire12);
        // The abort names the request that went unanswered: the meter turns
        // down another tag and goes on holding its reply.
        EXPECT_EQ(sim.Log(c.device).find("not in progress"), std::string::npos);
        int rc = 0;
        EXPECT_EQ(Query("*IDN?", &rc).rfind("KELVARIN,", 0), 0u);
        EXPECT_EQ(rc, 0) << std::hex << LnkGetLastError(id);
    }
}

TEST_P(UsbTmc, BlockRepliesThroughTheReadAheadBuffer) {
    sim.Plug("tmc:serial=S1");
    ASSERT_EQ(Open("S1"), 0);
    ASSERT_EQ(sim.Inject(0, "block:100000"), 0);
    ASSERT_EQ(LnkSend(id, "*IDN?"), 0);
    int length = 0;
    ASSERT_EQ(LnkReceiveBlockHeader(id, &length), 0);
    ASSERT_EQ(length, 100000);
    std::string data(100001, '\0');
    int got = 0, end = 0, total = 0;
    while (total < length + 1) {
        ASSERT_EQ(LnkReceiveBlockData(id, data.data() + total, 100001 - total, &got, &end), 0);
        total += got;
        if (end) break;
    }
    EXPECT_EQ(total, 100001);
    // Over the maker driver a block longer than the first receive takes a
    // second one into the read-ahead buffer, up to 65524 bytes behind the
    // 8-byte header.
    if (Wire() == WireUsbTmc2) {
        EXPECT_NE(sim.Log(0).find("size=32762\n"), std::string::npos) << sim.Log(0);
        EXPECT_NE(sim.Log(0).find("size=32770\n"), std::string::npos) << sim.Log(0);
    }
    EXPECT_EQ(data[0], '0');
    EXPECT_EQ(data[99999], '9');
    EXPECT_EQ(data[100000], '\n');
}

TEST_P(UsbTmc, StatusByteAndServiceRequests) {
    sim.Plug("tmc:serial=S1");
    ASSERT_EQ(Open("S1"), 0);
    sim.Inject(0, "stb:80");
    unsigned char stb = 0;
    ASSERT_EQ(LnkGetStatusByte(id, &stb), 0);
    EXPECT_EQ(stb, 80);
    // A notification that is already pending is returned at once and cleared.
    sim.Inject(0, "srq:65");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(LnkWaitSRQ(id, &stb, 1), 0);
    EXPECT_EQ(stb, 65);
    EXPECT_NE(LnkWaitSRQ(id, &stb, 1), 0);
    EXPECT_EQ(LnkGetLastError(id), ErrTimeout);

    static std::atomic<int> seen{-1};
    seen = -1;
    ASSERT_EQ(LnkSetCallback(id, [](int, int s, int, int) { seen = s; }, 1, 2), 0);
    sim.Inject(0, "srq:66");
    for (int k = 0; k < 100 && seen < 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen, 66);
    EXPECT_EQ(LnkResetCallback(id), 0);
}

TEST_P(UsbTmc, UnplugEndsTheExchangeWithAnError) {
    sim.Plug("tmc:serial=S1");
    ASSERT_EQ(Open("S1"), 0);
    int rc = 0;
    ASSERT_FALSE(Query("*IDN?", &rc).empty());
    sim.Unplug(0);
    const auto t0 = std::chrono::steady_clock::now();
    Query("*IDN?", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // A class request that fails is reported, never taken for success.
    unsigned char stb = 0xFF;
    EXPECT_NE(LnkGetStatusByte(id, &stb), 0);
    EXPECT_EQ(LnkGetLastError(id), ErrSystem);
    EXPECT_EQ(stb, 0);
    EXPECT_NE(LnkSetRen(id, 1), 0);
    EXPECT_EQ(LnkFinish(id), 0);
    id = -1;
}

TEST_P(UsbTmc, DevicesWithoutAUsableInterfaceAreRefused) {
    // No bulk-in endpoint: configuration, TMC interface, bulk-out, interrupt.
    sim.Plug("tmc:serial=S1,config=09022000010100C0320904000002FE0301000705010240000007058303020001");
    EXPECT_NE(Open("S1"), 0);
    // Wire 7 then falls back to wire 12, whose bus holds no meter.
    EXPECT_EQ(LnkGetInitializeError(), Wire() == WireUsbTmc3 ? ErrInterface : ErrNoDevice);
    if (Wire() == WireUsbTmc2) {
        EXPECT_NE(sim.Log(-1).find("WE_Close 0"), std::string::npos);
    }
}

TEST_P(UsbTmc, ClearThatStaysPendingIsBounded) {
    sim.Plug("tmc:serial=S1");
    ASSERT_EQ(Open("S1"), 0);
    ASSERT_EQ(LnkSetTimeout(id, 2), 0);
    sim.Inject(0, "pending:100000000");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(LnkDeviceClear(id), 0);
    EXPECT_EQ(LnkGetLastError(id), ErrTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_P(UsbTmc, SearchListsExactlyTheUsbTmcMetersWithEncodedSerials) {
    sim.Plug("tmc:serial=91Q100001");
    sim.Plug("maker:id=3");
    sim.Plug("tmc:serial=ABCDEFGHIJKL,product=0x4C52");  // listed cut to 9 characters
    sim.Plug("tmc:serial=OTHERVENDOR,vendor=0x1234");
    DeviceListEntryEx list[8] = {};
    int count = -1;
    ASSERT_EQ(LnkSearchDevicesEx(Wire(), list, 8, &count, nullptr), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0].address, Encoded("91Q100001").c_str());
    EXPECT_EQ(list[0].idVendor, 0x1F5C);
    EXPECT_STREQ(list[1].address, Encoded("ABCDEFGHI").c_str());
    EXPECT_EQ(list[1].idProduct, 0x4C52);
    // The buffered product opens by the first 9 characters of its serial,
    // reads its replies through one long request and takes no clear.
    ASSERT_EQ(Open("ABCDEFGHI"), 0);
    EXPECT_NE(Query("*IDN?").find("ABCDEFGHIJKL"), std::string::npos);
    EXPECT_NE(sim.Log(2).find("out request tag=2 size=268435456"), std::string::npos) << sim.Log(2);
    EXPECT_EQ(sim.Log(2).find("ctrl 0xA1 5"), std::string::npos);
    EXPECT_EQ(LnkDeviceClear(id), 0);
}

INSTANTIATE_TEST_SUITE_P(Wires, UsbTmc, testing::Values(WireUsbTmc2, WireUsbTmc3),
                         [](const testing::TestParamInfo<int>& i) {
                             return i.param == WireUsbTmc2 ? std::string("MakerDriver") : std::string("LibUsb");
                         });

// A backend used directly, with what the exports do not show.
template <class Backend>
struct Probe : Backend {
    using Backend::m_recvTimeout;
    int Detail() const { return this->m_detail; }
};

template <class Backend>
void ExpectAPendingClearToFailTheOpen(const char* library, int error) {
    SCOPED_TRACE(library);
    StandIn bus(library);
    bus.Plug("tmc:serial=S1");
    ASSERT_EQ(bus.Inject(0, "pending:100000000"), 0);
    Probe<Backend> c;
    c.m_recvTimeout = 300;
    EXPECT_NE(c.Initialize(Encoded("S1").c_str()), 0);
    EXPECT_EQ(c.GetLastError(), error);
}

TEST(UsbTmcOpen, AClearThatDoesNotFinishFailsTheOpen) {
    ExpectAPendingClearToFailTheOpen<cUSBTMCComm2>("libKLVUSB.so", ErrSystem);
    ExpectAPendingClearToFailTheOpen<cUSBTMCComm3>("libusb-1.0.so.0", ErrNoDevice);
}

// The maker's test message checks the device first, and every failure
// leaves its detail code.
TEST(UsbTmcTestMessages, SendTestDataChecksTheDeviceAndTellsWhatFailed) {
    StandIn klv("libKLVUSB.so");
    ASSERT_TRUE(klv.Ok()) << klv.Error();
    klv.Plug("tmc:serial=S1");
    Probe<cUSBTMCComm2> c;
    ASSERT_EQ(c.Initialize(Encoded("S1").c_str()), 0);
    struct Case {
        const char* failing;
        int error, detail;
    };
    const Case cases[] = {
        {"WE_Check", ErrSend, 7}, {"WE_WriteFile timeout", ErrTimeout, 12}, {"WE_WriteFile", ErrSend, 7}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.failing);
        klv.FailCall(k.failing);
        EXPECT_NE(c.SendTestData("abc", 3), 0);
        EXPECT_EQ(c.GetLastError(), k.error);
        EXPECT_EQ(c.Detail(), k.detail);
        klv.FailCall(nullptr);
    }
    // Nothing reached the device until the message could go.
    EXPECT_EQ(klv.Log(0).find("out "), std::string::npos) << klv.Log(0);
    EXPECT_EQ(c.SendTestData("abc", 3), 0);
    EXPECT_NE(klv.Log(0).find("out "), std::string::npos) << klv.Log(0);
}

TEST(UsbTmcSearch, NoMetersIsAnEmptySuccess) {
    StandIn klv("libKLVUSB.so"), host("libusb-1.0.so.0");
    ASSERT_TRUE(klv.Ok() && host.Ok());
    DeviceListEntry list[4];
    int count = -1;
    EXPECT_EQ(LnkSearchDevices(WireUsbTmc3, list, 4, &count, nullptr), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(LnkSearchDevices(WireUsbTmc2, list, 4, &count, nullptr), 0);
    EXPECT_EQ(count, 0);
}

}  // namespace
