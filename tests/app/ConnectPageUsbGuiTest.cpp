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

}  // namespace
