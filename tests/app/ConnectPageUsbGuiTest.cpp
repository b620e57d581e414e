// The Connection page's USB choice under Xvfb, with the real settings,
// driver and busgate, against meters in the stand-in USB libraries.
#include <wx/choice.h>
#include <wx/textctrl.h>

#include "../comm/usb/UsbSim.h"
#include "ConnectPageFixture.h"
#include "PageShots.h"

namespace {

using ConnectPageUsb = ConnectPageWire;

TEST_F(ConnectPageUsb, UsbTmcBySerialNumberShowsTheMeter) {
    usbtest::StandIn klv("libKLVUSB.so");
    ASSERT_TRUE(klv.Ok()) << klv.Error();
    klv.Plug("tmc:model=3,serial=91Q100031");
    Open();
    page->SelectModel(3);
    page->SelectInterface(2);
    page->UsbSerialEdit()->ChangeValue("91Q100031");
    page->OnBnClickedConnect();
    ExpectConnectedTo(3);
    pagetest::Shoot(frame, "connection-usb-connected.png");
    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 0);
}

TEST_F(ConnectPageUsb, MakerUsbByIdShowsTheMeter) {
    usbtest::StandIn kvl("libkvlusb.so");
    ASSERT_TRUE(kvl.Ok()) << kvl.Error();
    kvl.Plug("maker:model=13,id=5");
    Open();
    page->SelectModel(13);
    page->SelectInterface(2);
    page->UsbPortList()->SetSelection(4);  // USB ID 5
    page->OnBnClickedConnect();
    ExpectConnectedTo(13);
    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 0);
}

// No maker library has a meter: both kinds are reached through the host USB
// library, as on a Linux machine (the meters of the README's example).
TEST_F(ConnectPageUsb, BothKindsThroughTheHostLibrary) {
    usbtest::StandIn host("libusb-1.0.so.0");
    ASSERT_TRUE(host.Ok()) << host.Error();
    host.Plug("tmc:serial=91Q100001,model=3");
    host.Plug("maker:id=3,model=13");
    Open();
    page->SelectModel(3);
    page->SelectInterface(2);
    page->UsbSerialEdit()->ChangeValue("91Q100001");
    page->OnBnClickedConnect();
    ExpectConnectedTo(3);
    page->OnBnClickedConnect();
    ASSERT_EQ(app->meter->IsConnected(), 0);

    page->SelectModel(13);
    page->SelectInterface(2);
    page->UsbPortList()->SetSelection(2);  // USB ID 3
    page->OnBnClickedConnect();
    ExpectConnectedTo(13);
    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 0);
}

}  // namespace
