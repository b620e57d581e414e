// The Connection page's GPIB and RS-232 choices under Xvfb, with the real
// settings, driver and busgate: GPIB against a meter in the stand-in driver
// library, RS-232 against the simulated meter on a socat pty pair that takes
// the place of COM1 in this test's own mount namespace.
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <wx/choice.h>
#include <wx/textctrl.h>

#include "ConnectPageFixture.h"
#include "PageShots.h"
#include "SocatPair.h"
#include "StandInControl.h"
#include "sim/MeterModel.h"
#include "sim/SerialServer.h"

namespace {

constexpr int kGpib = 0, kRs232 = 3;


TEST_F(ConnectPageWire, GpibAddressShowsTheMeter) {
    testsupport::StandIn gpib("libgpib.so.0");
    auto reset = gpib.Get<void (*)()>("gpibsim_Reset");
    auto add = gpib.Get<int (*)(int, int, const char*)>("gpibsim_AddMeter");
    ASSERT_TRUE(reset && add) << "stand-in libgpib.so.0 not on the loader's path";
    reset();
    ASSERT_EQ(add(0, 7, "model=9"), 0);
    Open();
    page->SelectModel(9);
    page->SelectInterface(kGpib);
    page->GpibEdit()->ChangeValue("7");
    page->OnBnClickedConnect();
    ExpectConnectedTo(9);
    pagetest::Shoot(frame, "connection-gpib-connected.png");
    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 0);
}

TEST_F(ConnectPageWire, Rs232PortShowsTheMeter) {
    struct stat st{};
    if (::stat("/dev/ttyS0", &st) != 0) GTEST_SKIP() << "no /dev/ttyS0 to stand in for";
    testsupport::SocatPair pair;
    ASSERT_TRUE(pair.ok());
    qmsim::MeterOptions o;
    o.modelCode = 5;  // the families with a serial port: QM140, QM2900, QM6700
    auto model = std::make_shared<qmsim::MeterModel>(o);
    qmsim::SerialOptions so;
    so.path = pair.B();
    qmsim::SerialServer meter(model, so);
    ASSERT_TRUE(meter.Start());
    // COM1 is /dev/ttyS0: in a mount namespace of this thread alone (the UI
    // thread, which connects), the pty takes its place.
    char pty[PATH_MAX];
    ASSERT_NE(::realpath(pair.A().c_str(), pty), nullptr);
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "needs root";
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount(pty, "/dev/ttyS0", nullptr, MS_BIND, nullptr), 0);

    Open();
    page->SelectModel(5);
    page->SelectInterface(kRs232);
    page->ComPortList()->SetStringSelection("COM1");
    page->OnBnClickedConnect();
    ExpectConnectedTo(5);
    EXPECT_EQ(app->meter->address, "1,3,0,1");
    pagetest::Shoot(frame, "connection-rs232-connected.png");
    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 0);
    ::umount("/dev/ttyS0");
}

}  // namespace
