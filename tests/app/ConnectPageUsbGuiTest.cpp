// The Connection page's USB choice under Xvfb, with the real settings,
// driver and busgate, against meters in the stand-in USB libraries.
#include <wx/choice.h>
#include <wx/textctrl.h>

#include "../comm/usb/UsbSim.h"
#include "ConnectPageFixture.h"
#include "PageShots.h"

namespace {

class ConnectPageUsb : public ConnectPageWire {
protected:
    // USB-TMC meters are addressed by serial number, the maker's by USB ID.
    void ConnectBySerial(int model, const char* serial) {
        page->SelectModel(model);
        page->SelectInterface(2);
        page->UsbSerialEdit()->ChangeValue(serial);
        page->OnBnClickedConnect();
        ExpectConnectedTo(model);
    }
    void ConnectById(int model, int usbId) {
        page->SelectModel(model);
        page->SelectInterface(2);
        page->UsbPortList()->SetSelection(usbId - 1);
        page->OnBnClickedConnect();
        ExpectConnectedTo(model);
    }
    void Disconnect() {
        page->OnBnClickedConnect();
        EXPECT_EQ(app->meter->IsConnected(), 0);
    }
};

TEST_F(ConnectPageUsb, UsbTmcBySerialNumberShowsTheMeter) {
    usbtest::StandIn klv("libKLVUSB.so");
    ASSERT_TRUE(klv.Ok()) << klv.Error();
    klv.Plug("tmc:model=3,serial=91Q100031");
    Open();
    ConnectBySerial(3, "91Q100031");
    pagetest::Shoot(frame, "connection-usb-connected.png");
    Disconnect();
}

TEST_F(ConnectPageUsb, MakerUsbByIdShowsTheMeter) {
    usbtest::StandIn kvl("libkvlusb.so");
    ASSERT_TRUE(kvl.Ok()) << kvl.Error();
    kvl.Plug("maker:model=13,id=5");
    Open();
    ConnectById(13, 5);
    Disconnect();
}

// No maker library has a meter: both kinds are reached through the host USB
// library, as on a Linux machine.
TEST_F(ConnectPageUsb, BothKindsThroughTheHostLibrary) {
    usbtest::StandIn host("libusb-1.0.so.0");
    ASSERT_TRUE(host.Ok()) << host.Error();
    host.Plug("tmc:serial=91Q100001,model=3");
    host.Plug("maker:id=3,model=13");
    Open();
    ConnectBySerial(3, "91Q100001");
    Disconnect();
    ConnectById(13, 3);
    Disconnect();
}

}  // namespace
