// The Connection page's USB choice under Xvfb, with the real settings,
// driver and busgate, against meters in the stand-in USB libraries.
#include <wx/choice.h>
#include <wx/textctrl.h>

#include "../comm/usb/UsbSim.h"
#include "GuiTestMain.h"
#include "PageShots.h"
#include "app/ConnectDialog.h"
#include "app/ConnectMainDialog.h"
#include "app/MainFrame.h"
#include "app/ScrollPrintView.h"
#include "app/StepMenuFrame.h"

namespace {

class ConnectPageUsb : public AppFixture {
protected:
    void Open() {
        Make();
        ASSERT_TRUE(Start());
        frame = app->GetMainFrame();
        frame->Move(0, 0);
        page = dynamic_cast<ConnectDialog*>(frame->GetStepMenuFrame()->GetPage(0));
        ASSERT_NE(page, nullptr);
        view = dynamic_cast<ConnectMainDialog*>(frame->GetView()->GetFaceWindow(ViewFace::Connection));
        ASSERT_NE(view, nullptr);
        ClearMessages();
    }
    void ExpectConnectedTo(int modelCode) {
        ASSERT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;
        EXPECT_TRUE(notifier->Entries().empty());
        EXPECT_EQ(view->FieldText(0), "Successfully Connected");
        EXPECT_EQ(view->FieldText(2), "KELVARIN");
        EXPECT_EQ(app->meter->GetModelCode(), modelCode);
        EXPECT_EQ(view->FieldText(3), app->meter->GetReportData().model);
        EXPECT_FALSE(view->FieldText(3).empty());
        EXPECT_EQ(view->FieldText(4), "F1.01");
    }
    CMainFrame* frame = nullptr;
    ConnectDialog* page = nullptr;
    ConnectMainDialog* view = nullptr;
};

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
