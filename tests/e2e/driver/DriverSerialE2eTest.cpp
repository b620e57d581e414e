// The driver over a serial line: QMConnect binds libbusgate.so, busgate
// talks 9600 baud, 8N1, XON/XOFF to a simulated meter on the far end of a
// socat pty pair.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "RunHelpers.h"
#include "ScaledClock.h"
#include "SocatPair.h"
#include "core/QMConnect.h"
#include "sim/MeterModel.h"
#include "sim/SerialServer.h"

namespace {

using namespace std::chrono;

// Speed 0: the meter's clock moves only while the driver waits for an update,
// so every update is read exactly once however loaded the machine is.
constexpr double kStepped = 0;

struct SerialMeter {
    explicit SerialMeter(int code, double speed = 2.0) {
        qmsim::MeterOptions o;
        o.modelCode = code;
        o.stepped = speed == kStepped;
        if (!o.stepped) o.speed = speed;
        model = std::make_shared<qmsim::MeterModel>(o);
        qmsim::SerialOptions s;
        s.path = pair.B();
        server = std::make_unique<qmsim::SerialServer>(model, s);
        started = pair.ok() && server->Start();
    }
    // What the connection page builds for a port, with the device path in
    // place of the COM number.
    std::string Address() const { return pair.A() + ",3,0,1"; }
    testsupport::SocatPair pair;
    std::shared_ptr<qmsim::MeterModel> model;
    std::unique_ptr<qmsim::SerialServer> server;
    bool started = false;
};

bool ConnectTo(QMConnect& d, const SerialMeter& m) {
    d.wire = WireRs232;
    d.address = m.Address();
    d.SetSelectedModel(qmsim::FindModel(m.model->Model().code)->family);
    return d.Connect() == 1;
}

TEST(DriverSerialE2e, IdentifyConfigureAndMeasure) {
    drivertest::ScaledClock fast(10);
    SerialMeter m(3, kStepped);
    ASSERT_TRUE(m.started);
    QMConnect d;
    ASSERT_TRUE(ConnectTo(d, m)) << d.errorText;
    EXPECT_EQ(d.reportData.model, "531201");  // the QM640 answers with its model number

    // The port stays ours while connected.
    QMConnect other;
    EXPECT_FALSE(ConnectTo(other, m));
    EXPECT_EQ(other.IsConnected(), 0);

    ASSERT_EQ(d.StartMeasuer(drivertest::FixedPeriodRun(10)), 1) << d.GetMessageLog();
    ASSERT_TRUE(drivertest::WaitIdle(d, 60));
    EXPECT_EQ(d.reportData.GetStopFactorText(), "Measure Period") << d.GetMessageLog();
    drivertest::ExpectEveryUpdateOnce(d.reportData, 10);
    const auto t = m.model->Transcript();
    EXPECT_NE(std::find(t.begin(), t.end(), ":INPUT:VOLTAGE:RANGE:ELEMENT1 300V"), t.end());
    EXPECT_EQ(d.Disconnect(), 1);
    EXPECT_TRUE(ConnectTo(other, m)) << other.errorText;
}

TEST(DriverSerialE2e, PulledCableEndsTheRunAsACommunicationError) {
    drivertest::ScaledClock fast(10);
    SerialMeter m(3);
    ASSERT_TRUE(m.started);
    QMConnect d;
    ASSERT_TRUE(ConnectTo(d, m)) << d.errorText;
    ASSERT_EQ(d.StartMeasuer(drivertest::FixedPeriodRun(600)), 1);
    ASSERT_TRUE(drivertest::WaitSamples(d, 3, 30));
    const auto t0 = steady_clock::now();
    m.pair.Stop();
    // Well inside the exchange time-out of 4 s.
    ASSERT_TRUE(drivertest::WaitIdle(d, 10));
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 4000);
    EXPECT_EQ(d.reportData.resultBits.load() & 0x10000u, 0x10000u);
    EXPECT_EQ(d.reportData.GetStopFactorText(), "COMM Error");
    d.Disconnect();
}

}  // namespace
