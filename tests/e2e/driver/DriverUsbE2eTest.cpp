// The driver over every USB wire: libbusgate.so loaded by name, each backend
// against a simulated meter in its stand-in driver library (found, like the
// real ones would be, on the library path).
#include <gtest/gtest.h>

#include <string>

#include "../../comm/usb/UsbSim.h"
#include "RunHelpers.h"
#include "ScaledClock.h"
#include "core/DeviceSearch.h"
#include "core/QMConnect.h"

using usbtest::StandIn;

namespace {

struct Wire {
    const char* name;
    int wire;
    const char* library;    // where the meter sits
    const char* kind;       // "tmc" or "maker"
    const char* address;    // maker: the USB ID; USB-TMC: the serial (encoded by the driver)
};

// Wires 12 and 13 are not opened directly by the program: they are the
// last fallbacks of wires 7 and 3.
const Wire kWires[] = {
    {"Wire3", 3, "libkvlusb.so", "maker", "2"},
    {"Wire9", 9, "libKLVUSB.so", "maker", "2"},
    {"Wire3To13", 3, "libusb-1.0.so.0", "maker", "2"},
    {"Wire5", 5, "libUCLSAPI.so", "tmc", "91Q100007"},
    {"Wire7", 7, "libKLVUSB.so", "tmc", "91Q100007"},
    {"Wire7To12", 7, "libusb-1.0.so.0", "tmc", "91Q100007"},
};

class DriverUsbE2e : public testing::TestWithParam<Wire> {
protected:
    void SetUp() override { ASSERT_TRUE(sim.Ok()) << sim.Error(); }
    void Plug(int model, const char* extra = "") {
        const Wire& w = GetParam();
        sim.Plug(std::string(w.kind) + ":model=" + std::to_string(model) + ",speed=4,id=2,serial=91Q100007" + extra);
    }
    void Prepare(QMConnect& d, int family) {
        d.wire = GetParam().wire;
        d.address = GetParam().address;
        if (std::string(GetParam().kind) == "tmc") d.EncodeUsbAddress();
        d.SetSelectedModel(family);
    }
    StandIn sim{GetParam().library};
};

TEST_P(DriverUsbE2e, IdentifyConfigureAndMeasure) {
    drivertest::ScaledClock fast(20);
    // Stepped: the meter updates only while the driver waits, so every update
    // is read once however loaded the machine is.
    Plug(13, ",stepped");
    QMConnect d;
    Prepare(d, 13);
    ASSERT_EQ(d.Connect(), 1) << d.errorText;
    EXPECT_EQ(d.reportData.maker, "KELVARIN");
    EXPECT_EQ(d.GetModelCode(), 13);
    ReportData& r = d.reportData;
    ASSERT_EQ(d.StartMeasuer({.ratedVoltage = "100", .standard = 0, .period = 10, .range = "1A"}), 1)
        << d.GetMessageLog();
    ASSERT_TRUE(drivertest::WaitIdle(d));
    EXPECT_EQ(r.GetStopFactorText(), "Measure Period");
    drivertest::ExpectEveryUpdateOnce(r, 10);
    EXPECT_EQ(d.Disconnect(), 1);
}

TEST_P(DriverUsbE2e, UnplugMidRunEndsWithACommunicationError) {
    drivertest::ScaledClock fast(10);
    Plug(13);
    QMConnect d;
    Prepare(d, 13);
    ASSERT_EQ(d.Connect(), 1) << d.errorText;
    ASSERT_EQ(d.StartMeasuer({.ratedVoltage = "100", .standard = 1, .range = "1A"}), 1);
    ASSERT_TRUE(drivertest::WaitSamples(d, 3));
    sim.Unplug(0);
    ASSERT_TRUE(drivertest::WaitIdle(d));
    EXPECT_EQ(d.reportData.GetStopFactorText(), "COMM Error");
    d.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Wires, DriverUsbE2e, testing::ValuesIn(kWires),
                         [](const testing::TestParamInfo<Wire>& i) { return std::string(i.param.name); });

// The connection page's USB search: the library lists the USB-TMC meters,
// the driver keeps those of the selected family and shows their serials.
TEST(DriverUsbSearch, FindsExactlyTheSelectedFamily) {
    drivertest::ScaledClock fast(10);
    StandIn klv("libKLVUSB.so"), host("libusb-1.0.so.0");
    ASSERT_TRUE(klv.Ok() && host.Ok());
    klv.Plug("tmc:model=13,serial=91Q100011");
    klv.Plug("tmc:model=3,serial=91Q100012");
    klv.Plug("maker:id=4");
    host.Plug("tmc:model=13,serial=91Q100013");
    QMConnect d;
    d.wire = 7;
    d.SetSelectedModel(13);
    DeviceSearch s(d);
    DeviceListEntry out[DeviceSearch::kMaxEntries];
    int count = -1;
    ASSERT_TRUE(s.Search(out, &count));
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(out[0].address, "91Q100011");
    EXPECT_STREQ(out[1].address, "91Q100013");
}

}  // namespace
