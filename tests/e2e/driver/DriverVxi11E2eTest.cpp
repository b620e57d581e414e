// The driver over VXI-11: libbusgate.so loaded by name, the RPC transport,
// vxi11sim behind a private portmapper; and the device search across a LAN
// of namespace hosts. Runs inside the network namespaces its wrapper makes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ModelCodes.h"
#include "RunHelpers.h"
#include "ScaledClock.h"
#include "SimProcess.h"
#include "StallChecks.h"
#include "core/DeviceSearch.h"
#include "core/QMConnect.h"

namespace {

bool InNamespace() { return std::getenv("OSTREL_NETNS") != nullptr; }

// A family 3 meter on the simulator.
bool ConnectFamily3(QMConnect& d) {
    d.wire = 8;
    d.address = "127.0.0.1";
    d.SetSelectedModel(3);
    return d.Connect() == 1;
}

class DriverVxi11E2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InNamespace()) GTEST_SKIP() << "needs the namespace wrapper";
    }
};

TEST_F(DriverVxi11E2e, IdentifyConfigureAndMeasureAtTheFastestRate) {
    drivertest::ScaledClock fast(20);
    // Stepped: the meter updates only while the driver waits, so every update
    // is read once however loaded the machine is.
    vxitest::SimProcess sim({"--model", "31", "--stepped"});
    ASSERT_TRUE(sim.Ready());
    QMConnect d;
    d.wire = 8;
    d.address = "127.0.0.1";
    d.SetSelectedModel(31);
    ASSERT_EQ(d.Connect(), 1) << d.errorText;
    EXPECT_EQ(d.reportData.maker, "KELVARIN");
    EXPECT_EQ(d.reportData.updateRate, "200MS");
    EXPECT_EQ(d.GetModelCode(), 33);
    ReportData& r = d.reportData;
    ASSERT_EQ(d.StartMeasuer({.ratedVoltage = "100", .standard = 0, .period = 20, .range = "1A"}), 1)
        << d.GetMessageLog();
    ASSERT_TRUE(drivertest::WaitIdle(d));
    // Five updates a second, each read once, timed by its place in the second.
    EXPECT_DOUBLE_EQ(r.updateInterval, 0.2);
    drivertest::ExpectEveryUpdateOnce(r, 20);
    EXPECT_EQ(r.GetStopFactorText(), "Measure Period");
    EXPECT_EQ(d.GetMessageLog(),
              "[Starting]\r\nInitializing QM\r\n00:00:00 Starting Measurement\r\n"
              "00:00:20 Finishing Measurement (Measure Period)\r\n");
    EXPECT_EQ(d.Disconnect(), 1);
}

// The identification table over the second transport: every model code
// leads to the code the identification rules give (see the Ethernet test).
TEST_F(DriverVxi11E2e, EveryModelCodeIsIdentified) {
    drivertest::ScaledClock fast(100);
    const int family[drivertest::kModelCodes] = {0,  0,  0,  3,  3,  5,  5,  5,  5,  9,  9,  9,
                                                 9,  13, 13, 13, 13, 17, 17, 17, 13, 13, 13, 13,
                                                 17, 17, 17, 9,  9,  9,  9,  31, 31, 31, 31};
    QMConnect d;
    d.wire = 8;
    d.address = "127.0.0.1";
    for (int code = 0; code < drivertest::kModelCodes; ++code) {
        SCOPED_TRACE("model code " + std::to_string(code));
        vxitest::SimProcess sim({"--model", std::to_string(code)});
        ASSERT_TRUE(sim.Ready());
        d.SetSelectedModel(family[code]);
        EXPECT_EQ(d.Connect(), 1) << d.errorText;
        EXPECT_EQ(d.GetModelCode(), drivertest::kIdentifiedCode[code]);
        EXPECT_EQ(d.Disconnect(), 1);
    }
}

TEST_F(DriverVxi11E2e, UserStopWhileReading) {
    drivertest::ScaledClock fast(10);
    vxitest::SimProcess sim({"--model", "3", "--speed", "10"});
    ASSERT_TRUE(sim.Ready());
    QMConnect d;
    ASSERT_TRUE(ConnectFamily3(d)) << d.errorText;
    ASSERT_EQ(d.StartMeasuer({.ratedVoltage = "230", .standard = 1, .range = "1A"}), 1);
    drivertest::WaitSamples(d, 10, 10);
    d.StopMeasure();
    ASSERT_TRUE(drivertest::WaitIdle(d));
    EXPECT_EQ(d.reportData.GetStopFactorText(), "User Stop");
    EXPECT_GE(d.reportData.SampleCount(), 10u);
    EXPECT_EQ(d.Disconnect(), 1);
}

// A meter whose link starts to stall mid-run (each device_read answered
// with one byte, 200 ms apart): the first reply that cannot finish within
// the driver's time-out (and the reply margin) ends the run as a
// communication error; the closing exchanges are each held to it too.
TEST_F(DriverVxi11E2e, StallingMeterEndsTheRunAsCommError) {
    drivertest::ScaledClock fast(10);
    vxitest::SimProcess sim({"--model", "3", "--speed", "10", "--fault", "trickle@5"});
    ASSERT_TRUE(sim.Ready());
    QMConnect d;
    ASSERT_TRUE(ConnectFamily3(d)) << d.errorText;
    ASSERT_EQ(d.StartMeasuer({.ratedVoltage = "230", .standard = 0, .period = 600, .range = "1A"}), 1)
        << d.GetMessageLog();
    // One sample a meter second: the fifth one comes as the link stalls.
    ASSERT_TRUE(drivertest::WaitSamples(d, 5, 30));
    drivertest::ExpectStallEndsTheRun(d, std::chrono::steady_clock::now(),
                                      4000 + 2000);  // the driver's time-out and the reply margin
}

TEST_F(DriverVxi11E2e, SearchFindsTheSelectedFamilyOnTheLan) {
    const char* lan = std::getenv("OSTREL_LAN_BROADCAST");
    if (!lan) GTEST_SKIP() << "needs the LAN of namespace hosts";
    drivertest::ScaledClock fast(10);
    QMConnect d;
    d.wire = 8;
    DeviceSearch s(d);
    EXPECT_EQ(s.GetBroadcastAddress(), lan);
    struct Case { int family; std::vector<std::string> found; };
    const Case cases[] = {{31, {"10.77.0.2"}}, {3, {"10.77.0.3"}}, {17, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        d.SetSelectedModel(c.family);
        DeviceListEntry out[127];
        int n = -1;
        ASSERT_TRUE(s.Search(out, &n));
        ASSERT_EQ(n, static_cast<int>(c.found.size()));
        for (int i = 0; i < n; ++i) EXPECT_EQ(out[i].address, c.found[i]);
        EXPECT_EQ(d.deviceId.load(), -1);
    }
}

// Searches whose backends this platform does not have fail cleanly.
TEST(DriverSearchBackends, GpibAndUsbTmcWithoutBackends) {
    drivertest::ScaledClock fast(100);
    QMConnect d;
    d.SetSelectedModel(3);
    for (int wire : {1, 7}) {
        d.wire = wire;
        DeviceSearch s(d);
        DeviceListEntry out[127];
        int n = -1;
        EXPECT_TRUE(s.Search(out, &n)) << wire;
        EXPECT_EQ(n, 0);
        EXPECT_EQ(d.deviceId.load(), -1);
    }
}

}  // namespace
