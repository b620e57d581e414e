// The libusb layer on the real libusb-1.0, driven by umockdev against
// simulated meters: USB-TMC on wire 12 and the maker's protocol on wire 13,
// as on a machine with the meters plugged in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "UmockdevMeter.h"
#include "busgate.h"
#include "sim/usb/StandInCommon.h"

using simusb::Encoded;

namespace {

// The meters are on the bus before libusb first looks.
usbtest::UmockdevBus* g_bus;
simusb::Device* g_tmc;
simusb::Device* g_maker;

class UmockdevUsb : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!usbtest::UmockdevBus::InMockEnvironment()) return;
        g_bus = new usbtest::UmockdevBus;
        g_tmc = g_bus->Add("tmc:serial=91Q100041,model=13");
        g_maker = g_bus->Add("maker:id=3,model=5");
    }
    // The testbed removes its folder in the temporary folder when it goes.
    static void TearDownTestSuite() {
        delete g_bus;
        g_bus = nullptr;
    }
    void SetUp() override {
        if (g_bus == nullptr) GTEST_SKIP() << "run under umockdev-wrapper";
        ASSERT_NE(g_tmc, nullptr);
        ASSERT_NE(g_maker, nullptr);
    }
    void TearDown() override {
        if (id >= 0) LnkFinish(id);
    }
    std::string Query(const char* q, int* rc = nullptr) {
        int r = LnkSend(id, q);
        char buf[1024];
        int len = 0;
        if (r == 0) r = LnkReceive(id, buf, sizeof buf, &len);
        if (rc != nullptr) *rc = r;
        return r == 0 ? std::string(buf, static_cast<size_t>(len)) : std::string();
    }
    int id = -1;
};

TEST_F(UmockdevUsb, UsbTmcSearchOpenAndQuery) {
    DeviceListEntry list[4] = {};
    int count = 0;
    ASSERT_EQ(LnkSearchDevices(WireUsbTmc3, list, 4, &count, nullptr), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0].address, Encoded("91Q100041").c_str());
    // Wire 7 ends on wire 12 here: the maker's libraries are not installed.
    ASSERT_EQ(LnkInitialize(WireUsbTmc2, list[0].address, &id), 0) << std::hex << LnkGetInitializeError();
    int wire = 0;
    ASSERT_EQ(LnkGetWireInfo(id, &wire), 0);
    EXPECT_EQ(wire, WireUsbTmc3);
    EXPECT_NE(Query("*IDN?").find("91Q100041"), std::string::npos);
}

TEST_F(UmockdevUsb, TimeOutAbortsAtTheEndpointAndTheNextQueryWorks) {
    ASSERT_EQ(LnkInitialize(WireUsbTmc3, Encoded("91Q100041").c_str(), &id), 0);
    ASSERT_EQ(LnkSetTimeout(id, 3), 0);
    g_tmc->ClearLog();
    g_tmc->Inject("late");
    int rc = 0;
    Query("*IDN?", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(LnkGetLastError(id), ErrTimeout);
    // INITIATE_ABORT_BULK_IN names the bulk-in endpoint by its address.
    bool aborted = false;
    for (const std::string& line : g_tmc->Log())
        aborted = aborted || (line.rfind("ctrl 0xA2 3 ", 0) == 0 && line.find("i=0x82") != std::string::npos);
    EXPECT_TRUE(aborted);
    EXPECT_NE(Query("*IDN?", &rc).find("91Q100041"), std::string::npos);
    EXPECT_EQ(rc, 0);
}

TEST_F(UmockdevUsb, ServiceRequestThroughTheInterruptEndpoint) {
    ASSERT_EQ(LnkInitialize(WireUsbTmc3, Encoded("91Q100041").c_str(), &id), 0);
    g_tmc->Inject("srq:65");
    unsigned char stb = 0;
    ASSERT_EQ(LnkWaitSRQ(id, &stb, 50), 0);
    EXPECT_EQ(stb, 65);
}

TEST_F(UmockdevUsb, MakerProtocolById) {
    ASSERT_EQ(LnkInitialize(WireUsb3, "3", &id), 0) << std::hex << LnkGetInitializeError();
    EXPECT_EQ(Query("*IDN?").rfind("KELVARIN,", 0), 0u);
}

}  // namespace
