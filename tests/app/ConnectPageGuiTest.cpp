// The Connection page, the search result dialog and the connection view under
// Xvfb, with the real settings, driver and busgate. The network cases run
// inside the namespaces their registrations make: qmsim and vxi11sim on a
// private loopback, and a LAN of namespace hosts for the broadcast search.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "BoxKeys.h"
#include "ConnectPageFixture.h"
#include "GuiTestMain.h"
#include "PageShots.h"
#include "SimProcess.h"
#include "LoopbackPeer.h"
#include "app/BusyWait.h"
#include "app/ConnectDialog.h"
#include "app/ConnectMainDialog.h"
#include "app/DeviceSearchResultDialog.h"
#include "app/IpAddressCtrl.h"
#include "app/MainFrame.h"
#include "app/ScrollPrintView.h"
#include "app/StepMenuDialog.h"
#include "app/StepMenuFrame.h"
#include "sim/MeterModel.h"
#include "sim/QmsimServer.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

class ConnectPage : public ConnectPageWire {
protected:
    void Choose(int code, int interfaceIndex) {
        page->SelectModel(code);
        page->SelectInterface(interfaceIndex);
    }
    void KillFocus(wxWindow* w) {
        wxFocusEvent e(wxEVT_KILL_FOCUS, w->GetId());
        e.SetEventObject(w);
        w->GetEventHandler()->ProcessEvent(e);
    }
    // Every log file's text.
    std::string Logs() {
        std::string all;
        for (const auto& e : fs::directory_iterator(AppData() + "LOG")) all += ReadFile(e.path().string());
        return all;
    }
};

bool InNamespace() { return std::getenv("OSTREL_NETNS") != nullptr; }

}  // namespace

// ---- model, interface and parameters ----

TEST_F(ConnectPage, ModelAndInterfaceChooseControlsWireAndAddress) {
    Open();
    page->GpibEdit()->ChangeValue("7");
    page->IpEdit()->SetText("192.168.0.5");
    page->UserEdit()->ChangeValue("op");
    page->PasswordEdit()->ChangeValue("pw");
    page->UsbSerialEdit()->ChangeValue("ABC123");
    page->UsbPortList()->SetSelection(4);
    page->ComPortList()->SetSelection(2);
    enum { G = 1, I = 2, U = 4, P = 8, S = 16, N = 32, C = 64 };  // enabled parameter controls
    struct Case {
        int code, lastDevice, shownInterface;
        int enabled;
        int disabledRadios;  // bit per interface radio
        bool search;
        int wire;
        const char* address;
    };
    const Case cases[] = {
        {0, 2, 0, G, 0b0110, true, 1, "7"},                           // QM140: USB not offered, GPIB taken
        {0, 3, 3, C, 0b0110, false, 2, "3,3,0,1"},                    // QM140 keeps RS-232
        {13, 1, 1, I | U | P, 0, false, 4, "192.168.0.5,op,pw"},      // QM6700: maker's Ethernet with login
        {13, 2, 2, N, 0, false, 3, "5"},                              // QM6700: maker's USB by port
        {5, 1, 1, I | U | P, 0b0100, false, 4, "192.168.0.5,op,pw"},  // QM2900
        {5, 2, 0, G, 0b0100, true, 1, "7"},                           // QM2900 has no USB
        {3, 1, 1, I, 0b1000, true, 8, "192.168.0.5"},                 // QM640: VXI-11
        {3, 2, 2, S, 0b1000, true, 7, nullptr},                       // QM640: USB-TMC by serial
        {9, 1, 1, I, 0b1000, true, 8, "192.168.0.5"},                 // QM4300
        {17, 0, 0, G, 0b1000, true, 1, "7"},                          // QM520
        {31, 3, 0, G, 0b1000, true, 1, "7"},                          // QM8400 has no RS-232
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.code) + " interface " + std::to_string(c.lastDevice));
        app->settings->SetLastDeviceIndex(c.lastDevice);
        page->SelectModel(c.code);
        EXPECT_EQ(page->GetModelCode(), c.code);
        EXPECT_EQ(page->GetInterfaceIndex(), c.shownInterface);
        EXPECT_TRUE(page->InterfaceRadio(c.shownInterface)->GetValue());
        EXPECT_TRUE(page->ModelRadio(ConnectDialog::ColumnOf(c.code))->GetValue());
        EXPECT_EQ(app->settings->GetLastDeviceIndex(), c.shownInterface);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(page->InterfaceRadio(i)->IsEnabled(), !((c.disabledRadios >> i) & 1)) << i;
        wxWindow* const controls[7] = {page->GpibEdit(),      page->IpEdit(),      page->UserEdit(), page->PasswordEdit(),
                                       page->UsbSerialEdit(), page->UsbPortList(), page->ComPortList()};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(controls[i]->IsEnabled(), ((c.enabled >> i) & 1) != 0) << i;
        EXPECT_EQ(page->SearchButton()->IsEnabled(), c.search);
        const int wire = ConnectDialog::WireFor(page->GetInterfaceIndex(), ConnectDialog::ColumnOf(c.code));
        EXPECT_EQ(wire, c.wire);
        if (c.address) {
            EXPECT_EQ(page->BuildAddress(wire, false), c.address);
        }
    }
    // The log's form of a login address hides the password.
    EXPECT_EQ(page->BuildAddress(4, true), "192.168.0.5,op,****");
    // The model choice is stored as the model-name index.
    page->SelectModel(13);
    EXPECT_EQ(app->settings->GetLastQMIndex(), 4);
    page->SelectModel(31);
    EXPECT_EQ(app->settings->GetLastQMIndex(), 9);
    EXPECT_EQ(view->ShownModelPicture(), 1231);
    page->SelectModel(17);
    EXPECT_EQ(view->ShownModelPicture(), 1073);
}

TEST_F(ConnectPage, EditsPutDefaultsBackAndStoreWhatTheOperatorEnters) {
    Open();
    Choose(3, 0);
    page->GpibEdit()->ChangeValue("");
    KillFocus(page->GpibEdit());
    EXPECT_EQ(page->GpibEdit()->GetValue(), "1");
    EXPECT_EQ(app->settings->GetGPIB(), "1");
    page->UserEdit()->ChangeValue("");
    KillFocus(page->UserEdit());
    EXPECT_EQ(page->UserEdit()->GetValue(), "anonymous");
    EXPECT_EQ(app->settings->GetUserName(), "anonymous");
    page->UsbSerialEdit()->ChangeValue(" SN 7 ");
    KillFocus(page->UsbSerialEdit());
    EXPECT_EQ(app->settings->GetUsbSerial(), " SN 7 ");  // as typed

    // The address fields: digits only, at most 255, and every change stored.
    IpAddressCtrl* ip = page->IpEdit();
    ip->SetText("10.0.0.1");
    ip->Field(3)->SetValue("999");
    EXPECT_EQ(ip->Field(3)->GetValue(), "255");
    EXPECT_EQ(app->settings->GetIP(), "10.0.0.255");
    ip->Field(2)->SetValue("4x");
    EXPECT_EQ(ip->Field(2)->GetValue(), "4");
    ip->Field(1)->SetValue("");
    EXPECT_EQ(ip->GetText(), "10.0.4.255");

    // The password is never stored.
    page->PasswordEdit()->ChangeValue("hunter2");
    KillFocus(page->PasswordEdit());
    page->ComPortList()->SetSelection(3);
    wxCommandEvent pick(wxEVT_CHOICE, page->ComPortList()->GetId());
    pick.SetEventObject(page->ComPortList());
    pick.SetInt(3);
    page->ComPortList()->GetEventHandler()->ProcessEvent(pick);
    EXPECT_EQ(app->settings->GetRS232(), "COM4");
    ASSERT_EQ(app->settings->Save(), 1);
    EXPECT_EQ(ReadFile(app->settings->GetSettingsFilePath()).find("hunter2"), std::string::npos);
    EXPECT_TRUE(page->PasswordEdit()->HasFlag(wxTE_PASSWORD));
}

// One key as the toolkit delivers it: the char event to the field that has
// the focus, then, unless the control swallowed it, the native insertion
// over the selection.
void TypeKeys(IpAddressCtrl* ip, const std::string& keys) {
    for (char c : keys) {
        wxTextCtrl* f = ip->Field(ip->CurrentField());
        wxKeyEvent k(wxEVT_CHAR);
        k.m_keyCode = c;
        k.m_uniChar = static_cast<wxChar>(c);
        k.SetId(f->GetId());
        k.SetEventObject(f);
        if (f->GetEventHandler()->ProcessEvent(k)) continue;
        long from = 0, to = 0;
        f->GetSelection(&from, &to);
        if (from != to) f->Remove(from, to);
        if (f->GetValue().length() < 3) f->WriteText(wxString(c));
    }
}

// The clipboard's text pasted as the operator does it, into one field.
void PasteInto(wxTextCtrl* field, const char* text) {
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
    wxClipboardTextEvent paste(wxEVT_TEXT_PASTE, field->GetId());
    paste.SetEventObject(field);
    field->GetEventHandler()->ProcessEvent(paste);
}

TEST_F(ConnectPage, TypedAndPastedAddressesArriveAsWritten) {
    Open();
    Choose(13, 1);
    IpAddressCtrl* ip = page->IpEdit();
    // A dot after the automatic move confirms it; a dot after fewer digits moves on.
    const struct { const char* old; const char* keys; const char* want; } kCases[] = {
        {"10.20.30.40", "192.168.1.10", "192.168.1.10"},
        {"10.20.30.40", "10.0.0.254", "10.0.0.254"},
        {"1.2.3.4", "192168110", "192.168.110.4"},
        {"1.2.3.4", "172.16.254.1", "172.16.254.1"},
        {"1.2.3.4", "1.x2.3.4", "1.2.3.4"},
    };
    for (const auto& c : kCases) {
        ip->SetText(c.old);
        ip->Field(0)->SetFocus();
        ip->Field(0)->SelectAll();
        // The focus event may not arrive without a window manager.
        wxFocusEvent focus(wxEVT_SET_FOCUS, ip->Field(0)->GetId());
        focus.SetEventObject(ip->Field(0));
        ip->Field(0)->GetEventHandler()->ProcessEvent(focus);
        TypeKeys(ip, c.keys);
        EXPECT_EQ(ip->GetText(), c.want) << c.keys;
        EXPECT_EQ(app->settings->GetIP(), c.want) << c.keys;
    }

    // A whole address pasted into any field fills all four; other dotted text is refused.
    for (const auto& [pasted, want] :
         {std::pair{"192.168.1.10", "192.168.1.10"}, {" 10.0.0.7 \n", "10.0.0.7"}, {"255.255.255.255", "255.255.255.255"},
          {"1.2.3", "9.9.9.9"}, {"192.168.1.", "9.9.9.9"}, {".1.2.3", "9.9.9.9"}, {"a.b.c.d", "9.9.9.9"},
          {"300.1.1.1", "9.9.9.9"}, {"1.2.3.256", "9.9.9.9"}, {"1.2.3.4.5", "9.9.9.9"}, {"1..3.4", "9.9.9.9"}}) {
        ip->SetText("9.9.9.9");
        PasteInto(ip->Field(2), pasted);
        EXPECT_EQ(ip->GetText(), want) << pasted;
    }
    // Text without a dot goes into the field when the field can hold the
    // number it makes; anything else leaves the field as it was.
    for (const auto& [pasted, want] :
         {std::pair{"42", "9.9.42.9"}, {"255", "9.9.255.9"}, {"7x", "9.9.9.9"}, {"256", "9.9.9.9"}}) {
        ip->SetText("9.9.9.9");
        ip->Field(2)->SelectAll();
        PasteInto(ip->Field(2), pasted);
        EXPECT_EQ(ip->GetText(), want) << pasted;
    }
}

// Real clicks left and right of a field's 0, then real keys: the address
// reads back as typed, whether the click enters the field or lands in the
// field that has the focus already.
TEST_F(ConnectPage, ClickingAnAddressFieldThenTypingGivesWhatWasTyped) {
    Open();
    Choose(13, 1);
    frame->Raise();
    Pump();
    IpAddressCtrl* ip = page->IpEdit();
    // Typed from the clicked field on; the fields before it keep their 0.
    const char* const kKeys[4] = {"127.0.0.1", "45.6.89", "203.7", "254"};
    const char* const kWant[4] = {"127.0.0.1", "0.45.6.89", "0.0.203.7", "0.0.0.254"};
    wxUIActionSimulator sim;
    for (int field = 0; field < 4; ++field) {
        for (bool right : {false, true}) {
            for (bool focused : {false, true}) {
                SCOPED_TRACE(std::string("field ") + std::to_string(field) + (right ? " right" : " left") +
                             (focused ? " of the focused 0" : " of the 0"));
                ip->SetText("0.0.0.0");
                ASSERT_EQ(ip->Field(field)->GetValue(), "0");
                (focused ? static_cast<wxWindow*>(ip->Field(field)) : page->UserEdit())->SetFocus();
                Pump();
                const wxRect r = ip->Field(field)->GetScreenRect();
                ClickAt(ip->Field(field), right ? r.GetRight() - 2 : r.GetLeft() + 2);
                ASSERT_TRUE(sim.Text(kKeys[field]));
                PumpUntil([&] { return ip->GetText() == kWant[field]; }, 10);
                EXPECT_EQ(ip->GetText(), kWant[field]);
                EXPECT_EQ(app->settings->GetIP(), kWant[field]);
            }
        }
    }
    // A number no field can hold is refused with a notice, never made into
    // another; the field keeps what it had, selected for typing again.
    ip->SetText("0.0.0.0");
    page->UserEdit()->SetFocus();
    Pump();
    ClickAt(ip->Field(0), ip->Field(0)->GetScreenRect().GetLeft() + 2);
    ASSERT_TRUE(sim.Text("256"));
    PumpUntil([&] { return !notifier->Entries().empty(); }, 10);
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_EQ(notifier->Entries()[0].text, "256 is not a valid entry. Please specify a value between 0 and 255.");
    EXPECT_EQ(ip->GetText(), "25.0.0.0");
    Pump();
    ASSERT_TRUE(sim.Text("10.1.2.3"));
    PumpUntil([&] { return ip->GetText() == "10.1.2.3"; }, 10);
    EXPECT_EQ(ip->GetText(), "10.1.2.3");
}

// Real clicks into fields that hold other numbers, and real double clicks
// on a number: the next keys replace the number, as in any text field.
TEST_F(ConnectPage, ClickingOrDoubleClickingANumberThenTypingReplacesIt) {
    Open();
    Choose(13, 1);
    frame->Raise();
    Pump();
    IpAddressCtrl* ip = page->IpEdit();
    wxUIActionSimulator sim;
    const struct {
        const char* old;
        int field, clicks;
        const char* keys;
        const char* want;
    } kCases[] = {
        {"10.0.0.5", 3, 2, "1", "10.0.0.1"},
        {"10.0.0.5", 3, 2, "15", "10.0.0.15"},
        {"127.0.0.1", 0, 2, "10", "10.0.0.1"},
        {"192.168.45.7", 2, 2, "3", "192.168.3.7"},
        {"192.168.45.7", 2, 1, "3", "192.168.3.7"},
        {"127.0.0.1", 0, 1, "10", "10.0.0.1"},
        {"10.20.30.40", 1, 1, "5", "10.5.30.40"},
    };
    // On a loaded machine the toolkit may take the two clicks for two single
    // ones (its double-click time passed between them): such a try says
    // nothing and is made again.
    int doubleClicks = 0;
    for (int i = 0; i < 4; ++i)
        ip->Field(i)->Bind(wxEVT_LEFT_DCLICK, [&](wxMouseEvent& e) {
            ++doubleClicks;
            e.Skip();
        });
    for (const auto& c : kCases) {
        for (int at : {-1, 0, 1}) {  // left of, on and right of the number's middle
            for (bool focused : {false, true}) {
                SCOPED_TRACE(std::string(c.old) + " field " + std::to_string(c.field) + " clicks " +
                             std::to_string(c.clicks) + " at " + std::to_string(at) + (focused ? " focused" : ""));
                // A field that has the focus takes a single click as a caret.
                if (focused && c.clicks == 1) continue;
                for (int tries = 0;; ++tries) {
                    // Clicks within the double-click time of the last ones
                    // would make a triple click.
                    wxMilliSleep(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC) + 100);
                    ip->SetText(c.old);
                    ClearMessages();
                    (focused ? static_cast<wxWindow*>(ip->Field(c.field)) : page->UserEdit())->SetFocus();
                    Pump();
                    const wxRect r = ip->Field(c.field)->GetScreenRect();
                    const int middle = r.GetLeft() + r.GetWidth() / 2;
                    doubleClicks = 0;
                    ClickAt(ip->Field(c.field), middle + at * 4, c.clicks);
                    if (c.clicks == 2) PumpUntil([&] { return doubleClicks > 0; }, 2);
                    if (doubleClicks != c.clicks - 1 && tries < 10) continue;
                    ASSERT_EQ(doubleClicks, c.clicks - 1);
                    ASSERT_TRUE(sim.Text(c.keys));
                    PumpUntil([&] { return ip->GetText() == c.want; }, 10);
                    EXPECT_EQ(ip->GetText(), c.want);
                    EXPECT_TRUE(notifier->Entries().empty());
                    break;
                }
            }
        }
    }
}

TEST_F(ConnectPage, LoadingSettingsFillsTheControls) {
    Open();
    SettingData& s = *app->settings;
    s.SetIP("10.1.2.3");
    s.SetGPIB(" 12 ");
    s.SetUserName("tech");
    s.SetUsbPort("12");
    s.SetRS232("COM4");
    s.SetLastQMIndex(4);
    s.SetLastDeviceIndex(2);
    EXPECT_TRUE(page->TransferDataToWindow());
    EXPECT_EQ(page->IpEdit()->GetText(), "10.1.2.3");
    EXPECT_EQ(page->GpibEdit()->GetValue(), "12");
    EXPECT_EQ(page->UserEdit()->GetValue(), "tech");
    EXPECT_EQ(page->UsbPortList()->GetSelection(), 11);
    EXPECT_EQ(page->ComPortList()->GetSelection(), 3);
    EXPECT_EQ(page->GetModelCode(), 13);
    EXPECT_EQ(page->GetInterfaceIndex(), 2);
    EXPECT_TRUE(page->UsbPortList()->IsEnabled());

    // A port out of range or a name of another letter case takes the first item.
    s.SetUsbPort("200");
    s.SetRS232("com4");
    EXPECT_TRUE(page->TransferDataToWindow());
    EXPECT_EQ(page->UsbPortList()->GetSelection(), 0);
    EXPECT_EQ(page->ComPortList()->GetSelection(), 0);
    // A model index of an "E" variant is not one the page loads.
    s.SetLastQMIndex(7);
    EXPECT_FALSE(page->TransferDataToWindow());
}

// GPIB and USB are addressed as the page gives them and end in the library's
// own error while no driver library or device is there. (RS-232 is left out:
// COM1 is a real port of this machine.)
TEST_F(ConnectPage, GpibAndUsbWithoutDriverEndInTheLibrarysError) {
    Open();
    ASSERT_EQ(app->meter->IsLibraryLoaded(), 1);
    struct Case { int code, interfaceIndex, wire; };
    const Case cases[] = {{3, 0, 1}, {13, 2, 3}, {3, 2, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        ClearMessages();
        Choose(c.code, c.interfaceIndex);
        const auto start = std::chrono::steady_clock::now();
        page->OnBnClickedConnect();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
        EXPECT_EQ(app->meter->wire, c.wire);
        ASSERT_EQ(notifier->Entries().size(), 1u);
        const auto e = notifier->Entries()[0];
        EXPECT_EQ(e.text, app->meter->errorText);
        EXPECT_FALSE(e.text.empty());
        EXPECT_EQ(e.title, "Ostrel");
        EXPECT_EQ(e.icon, platform::NotifyIcon::Error);
        EXPECT_EQ(app->meter->IsConnected(), 0);
        EXPECT_TRUE(page->IsConnectToggle());
        EXPECT_EQ(page->ConnectButton()->GetLabel(), "Connect");
        EXPECT_TRUE(page->ConnectButton()->IsEnabled());
    }
    // Search: GPIB finds nothing here; RS-232 has no search at all.
    ClearMessages();
    Choose(3, 0);
    page->OnBnClickedButtonDevicesearch();
    Choose(0, 3);
    page->OnBnClickedButtonDevicesearch();
    const auto e = notifier->Entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].text, "Equipment can not be found.\n -Please check the power supply.\n -Please check the Device Manager.");
    EXPECT_EQ(e[0].icon, platform::NotifyIcon::None);
    EXPECT_EQ(e[1].text, "CommunicationDevice Error");
    EXPECT_TRUE(page->GpibEdit()->IsEnabled() || page->GetInterfaceIndex() != 0);
}

TEST_F(ConnectPage, SearchResultDialogTakesOnlyAChosenRow) {
    Open();
    DeviceListEntry found[2] = {};
    std::snprintf(found[0].address, sizeof found[0].address, "10.77.0.2");
    std::snprintf(found[1].address, sizeof found[1].address, "10.77.0.3");
    const std::pair<int, const char*> titles[] = {{1, "GPIB Address"}, {7, "Serial"}, {8, "IP Address"}, {4, ""}};
    for (const auto& [wire, title] : titles) EXPECT_EQ(DeviceSearchResultDialog::ColumnTitle(wire), title);

    DeviceSearchResultDialog dlg(frame, 8);
    dlg.SetEntries(found, 2);
    ASSERT_EQ(dlg.List()->GetItemCount(), 2);
    wxListItem col;
    col.SetMask(wxLIST_MASK_TEXT);
    dlg.List()->GetColumn(0, col);
    EXPECT_EQ(col.GetText(), "IP Address");
    // "Connect" without a row does nothing: no empty address is ever taken.
    EXPECT_FALSE(dlg.ConnectButton()->IsEnabled());
    dlg.OnBnClickedOk();
    EXPECT_EQ(dlg.SelectedText(), "");
    dlg.List()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    pagetest::Settle(2);
    EXPECT_TRUE(dlg.ConnectButton()->IsEnabled());
    // Without a window manager a dialog shows only above a hidden frame.
    frame->Hide();
    dlg.Show();
    pagetest::Shoot(&dlg, "search-result-dialog.png");
    frame->Show();
    dlg.OnBnClickedOk();
    EXPECT_EQ(dlg.SelectedText(), "10.77.0.3");
    EXPECT_EQ(dlg.GetReturnCode(), wxID_OK);
}

TEST_F(ConnectPage, ScreenshotsOfThePageAndTheView) {
    Open();
    Choose(13, 1);
    page->IpEdit()->SetText("192.168.1.20");
    page->UserEdit()->ChangeValue("anonymous");
    page->PasswordEdit()->ChangeValue("secret");
    wxImage img = pagetest::Shoot(frame, "connection-page.png");
    ASSERT_TRUE(img.IsOk());
    // The page's own colour at its foot, right of the strip.
    EXPECT_EQ(wxColour(img.GetRed(300, 650), img.GetGreen(300, 650), img.GetBlue(300, 650)), wxColour(248, 204, 139));
}

// ---- against the simulated meters ----

namespace {
// A peer on port 10001 of a free loopback address (127.x.y.z), so that the
// page's own address fields reach it without a namespace. It takes the
// connection and stays silent until released.
class SilentMeter {
public:
    SilentMeter() {
        std::mt19937 pick(std::random_device{}());
        for (int tries = 0; tries < 50 && fd_ < 0; ++tries) {
            const uint32_t host = (127u << 24) | (1 + pick() % 0xFFFFFEu);
            const testsupport::BoundSocket s = testsupport::BindSocket(SOCK_STREAM, 4, host, 10001);
            if (s.fd < 0) continue;
            fd_ = s.fd;
            char text[INET_ADDRSTRLEN];
            const in_addr a{htonl(host)};
            ip_ = inet_ntop(AF_INET, &a, text, sizeof text);
        }
        if (fd_ >= 0) acceptor_ = std::thread([this] { Serve(); });
    }
    ~SilentMeter() {
        Release();
        shutdown(fd_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool Ready() const { return fd_ >= 0; }
    const std::string& Ip() const { return ip_; }
    int Accepted() const { return accepted_; }
    void Release() { released_ = true; }

private:
    void Serve() {
        for (;;) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            ++accepted_;
            while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            close(c);
        }
    }
    int fd_ = -1;
    std::string ip_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> released_{false};
    std::thread acceptor_;
};

// While the meter is reached the window paints, the cursor is busy, input is
// off and a second Connect click does nothing; the failure then names its
// cause and the address.
TEST_F(ConnectPage, ConnectWaitsWithTheWindowAliveAndIgnoresASecondClick) {
    SilentMeter meter;
    ASSERT_TRUE(meter.Ready());
    Open();
    Choose(13, 1);
    page->IpEdit()->SetText(meter.Ip());
    page->UserEdit()->ChangeValue("anonymous");
    int paints = 0, ticks = 0;
    bool sawWait = false, busy = false, inputOff = false;
    page->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
        ++paints;
        e.Skip();
    });
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!IsWaiting()) return;
        if (ticks++ == 0) {
            sawWait = true;
            busy = wxIsBusy();
            inputOff = !frame->IsEnabled() && !page->IsEnabled();
            paints = 0;
            page->Refresh();
            wxCommandEvent click(wxEVT_BUTTON, page->ConnectButton()->GetId());
            click.SetEventObject(page->ConnectButton());
            page->ConnectButton()->GetEventHandler()->ProcessEvent(click);
        } else if (paints > 0 || ticks > 60) {
            meter.Release();
        }
    });
    timer.Start(50);
    page->OnBnClickedConnect();
    timer.Stop();
    EXPECT_TRUE(sawWait);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(inputOff);
    EXPECT_GT(paints, 0);
    EXPECT_EQ(meter.Accepted(), 1);
    EXPECT_FALSE(wxIsBusy());
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_EQ(app->meter->IsConnected(), 0);
    EXPECT_TRUE(page->IsConnectToggle());
    ASSERT_EQ(notifier->Entries().size(), 1u);
    const std::string text = notifier->Entries()[0].text;
    EXPECT_EQ(text.rfind("Connection Error\r\nSelected interface or paramter is not valid. Please set valid parameter.\r\n"
                         "Cause: the other end closed the connection before the login was done.", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nAddress tried: " + meter.Ip() + ":10001, user anonymous"), std::string::npos) << text;
    EXPECT_TRUE(page->ConnectButton()->IsEnabled());
}

// The Ethernet address carries the login between commas: a comma in the
// user name or password is refused before anything is sent, and no part of
// the password shows in a message, a title or a log line.
TEST_F(ConnectPage, ACommaInTheLoginIsRefusedBeforeAnythingIsSent) {
    SilentMeter meter;
    ASSERT_TRUE(meter.Ready());
    Open();
    Choose(13, 1);
    page->IpEdit()->SetText(meter.Ip());
    const struct {
        const char* user;
        const char* password;
        const char* text;
    } kCases[] = {
        {"op", "qu1x,zv7w", "Connection Error\r\nThe password cannot contain a comma (,): the Ethernet connection "
                            "cannot carry it."},
        {"op,er", "qu1xzv7w", "Connection Error\r\nThe user name cannot contain a comma (,): the Ethernet "
                              "connection cannot carry it."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.user);
        ClearMessages();
        page->UserEdit()->ChangeValue(c.user);
        page->PasswordEdit()->ChangeValue(c.password);
        page->OnBnClickedConnect();
        ASSERT_EQ(notifier->Entries().size(), 1u);
        const auto shown = notifier->Entries()[0];
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.title, "Ostrel");
        EXPECT_EQ(shown.icon, platform::NotifyIcon::Error);
        for (const std::string& seen : {shown.text, shown.title, frame->GetTitle().utf8_string(), app->meter->errorText})
            for (const char* part : {"qu1x", "zv7w"}) EXPECT_EQ(seen.find(part), std::string::npos) << seen;
        EXPECT_EQ(meter.Accepted(), 0);
        EXPECT_EQ(app->meter->IsConnected(), 0);
        EXPECT_TRUE(app->meter->address.empty());
        EXPECT_TRUE(page->IsConnectToggle());
        EXPECT_TRUE(page->ConnectButton()->IsEnabled());
    }
    CloseAndExit();
    const std::string logs = Logs();
    for (const char* part : {"qu1x", "zv7w"}) EXPECT_EQ(logs.find(part), std::string::npos);
}

class ConnectPageNet : public ConnectPage {
protected:
    void SetUp() override {
        ConnectPage::SetUp();
        if (!InNamespace()) GTEST_SKIP() << "needs the namespace wrapper";
    }
    // qmsim as the maker's Ethernet meter on its usual port.
    std::unique_ptr<qmsim::QmsimServer> Serve(int modelCode, qmsim::ServerOptions o = {}) {
        qmsim::MeterOptions m;
        m.modelCode = modelCode;
        o.port = 10001;
        auto s = std::make_unique<qmsim::QmsimServer>(std::make_shared<qmsim::MeterModel>(m), o);
        std::string err;
        EXPECT_TRUE(s->Start(&err)) << err;
        return s;
    }
    void EthernetLogin(const std::string& user, const std::string& password) {
        Choose(13, 1);
        // Typed, field by field, as the operator does.
        const char* const parts[4] = {"127", "0", "0", "1"};
        for (int i = 0; i < 4; ++i) page->IpEdit()->Field(i)->SetValue(parts[i]);
        page->UserEdit()->ChangeValue(wxString::FromUTF8(user));
        page->PasswordEdit()->ChangeValue(wxString::FromUTF8(password));
    }
};
}  // namespace

TEST_F(ConnectPageNet, EthernetAnonymousConnectShowsTheMeterAndDisconnects) {
    auto server = Serve(13);
    Open();
    app->settings->SetBrand("Acme");
    page->lastConnectedModel = 4;  // the same family: the settings stay
    EthernetLogin("anonymous", "s3cret-Pw");
    page->OnBnClickedConnect();
    ASSERT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;
    EXPECT_TRUE(notifier->Entries().empty());
    EXPECT_EQ(page->ConnectButton()->GetLabel(), "Disconnect");
    EXPECT_FALSE(page->IsConnectToggle());
    EXPECT_EQ(app->settings->GetBrand(), "Acme");
    // The pane moved on and locked the page.
    StepMenuDialog* strip = pane->GetStepMenuDialog();
    EXPECT_TRUE(strip->Picture(StepMenuDialog::IDC_STEP2)->IsShown());
    EXPECT_TRUE(strip->SaveButton()->IsEnabled());
    for (int c = 0; c < ConnectDialog::kModelCount; ++c) EXPECT_FALSE(page->ModelRadio(c)->IsEnabled());
    EXPECT_FALSE(page->IpEdit()->IsEnabled());
    EXPECT_FALSE(page->InterfaceRadio(0)->IsEnabled());
    // The view shows what the meter said of itself.
    EXPECT_EQ(view->FieldText(0), "Successfully Connected");
    EXPECT_EQ(view->FieldText(1), InputConfigNames[static_cast<size_t>(app->meter->GetModelCode())]);
    EXPECT_EQ(view->FieldText(2), app->meter->GetReportData().maker);
    EXPECT_FALSE(view->FieldText(2).empty());
    EXPECT_EQ(view->FieldText(3), app->meter->GetReportData().model);
    EXPECT_EQ(view->FieldText(4), "F1.01");
    EXPECT_TRUE(view->IsConnectedPictureShown());
    EXPECT_EQ(view->ShownModelPicture(), 1066);
    pagetest::Shoot(frame, "connection-connected.png");

    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 0);
    EXPECT_EQ(page->ConnectButton()->GetLabel(), "Connect");
    EXPECT_TRUE(page->IpEdit()->IsEnabled());
    EXPECT_TRUE(page->UserEdit()->IsEnabled());
    EXPECT_TRUE(page->ModelRadio(0)->IsEnabled());
    EXPECT_EQ(view->FieldText(0), "N/A");
    EXPECT_FALSE(view->IsConnectedPictureShown());
    EXPECT_FALSE(strip->Picture(StepMenuDialog::IDC_STEP2)->IsShown());
    EXPECT_EQ(page->lastConnectedModel, 4);

    // The password is in no log, message log or settings file.
    ASSERT_EQ(app->settings->Save(), 1);
    CloseAndExit();
    const std::string logs = Logs();
    EXPECT_NE(logs.find("Parameter = 127.0.0.1,anonymous,****"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("s3cret-Pw"), std::string::npos);
    EXPECT_EQ(ReadFile(AppData() + "Ostrel.dorm").find("s3cret-Pw"), std::string::npos);
}

// Disconnecting empties the kept results: unsaved ones make it ask, and "No"
// keeps the connection and the results.
TEST_F(ConnectPageNet, DisconnectOverUnsavedResultsAsksFirst) {
    auto server = Serve(13);
    Open();
    EthernetLogin("anonymous", "");
    page->OnBnClickedConnect();
    ASSERT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;
    ReportData& r = app->meter->reportData;
    r.ResetForStart();
    MeasSample s;
    s.time = 1;
    r.AppendSample(s);
    {
        // In the real box, Return and Escape both keep the connection and the results.
        BoxKeys keys(WXK_RETURN);
        for (int key : {WXK_RETURN, WXK_ESCAPE}) {
            keys.SetKey(key);
            page->OnBnClickedConnect();
            EXPECT_EQ(app->meter->IsConnected(), 1) << key;
            EXPECT_EQ(r.SampleCount(), 1u);
        }
        ASSERT_EQ(keys.Boxes().size(), 2u);
        for (const BoxKeys::Box& b : keys.Boxes()) {
            EXPECT_TRUE(b.keyed);
            EXPECT_EQ(b.text, "The measured data have not been saved.\r\nDo you want to disconnect and discard them?");
            EXPECT_NE(b.style & wxNO_DEFAULT, 0);
        }
    }
    ClearMessages();
    notifier->answer = platform::NotifyAnswer::No;
    page->OnBnClickedConnect();
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_EQ(notifier->Entries()[0].buttons, platform::NotifyButtons::YesNoDefaultNo);
    EXPECT_EQ(notifier->Entries()[0].text,
              "The measured data have not been saved.\r\nDo you want to disconnect and discard them?");
    EXPECT_EQ(app->meter->IsConnected(), 1);
    EXPECT_EQ(r.SampleCount(), 1u);
    EXPECT_EQ(page->ConnectButton()->GetLabel(), "Disconnect");
    EXPECT_TRUE(page->ConnectButton()->IsEnabled());
    notifier->answer = platform::NotifyAnswer::Yes;
    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 0);
    EXPECT_EQ(page->ConnectButton()->GetLabel(), "Connect");
}

// A double click on Connect with a meter that answers at once: the second
// click meets "Disconnect" and is taken as the tail of the double click, so
// the meter stays connected. The same for a double click on Disconnect.
TEST_F(ConnectPageNet, ADoubleClickOnConnectOrDisconnectIsOneClick) {
    auto server = Serve(13);
    Open();
    EthernetLogin("anonymous", "");
    guardStep = 0;  // the guard's clock stands still: however late the second click is handled
    wxButton* button = page->ConnectButton();
    ASSERT_TRUE(PointerOn(button));
    // A real click reaches the button when the X server delivers it: each is
    // waited for until the button has handled it.
    auto handled = std::make_shared<int>(0);
    button->Bind(wxEVT_BUTTON, [handled](wxCommandEvent& e) {
        ++*handled;
        e.Skip();
    });
    wxUIActionSimulator sim;
    const auto click = [&] {
        const int before = *handled;
        ASSERT_TRUE(sim.MouseClick());
        ASSERT_TRUE(PumpUntil([&] { return *handled > before; }, 20));
    };
    click();
    ASSERT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;
    click();  // the double click's second click
    EXPECT_EQ(app->meter->IsConnected(), 1);
    EXPECT_EQ(button->GetLabel(), "Disconnect");
    EXPECT_TRUE(button->IsEnabled());
    guardNow += StopGuard::GuardMs;
    click();
    EXPECT_EQ(app->meter->IsConnected(), 0);
    EXPECT_EQ(button->GetLabel(), "Connect");
    click();  // the double click's second click
    EXPECT_EQ(app->meter->IsConnected(), 0);
    EXPECT_EQ(button->GetLabel(), "Connect");
    EXPECT_TRUE(button->IsEnabled());
}

TEST_F(ConnectPageNet, CramMd5LoginRefusesAWrongPasswordAndAcceptsTheRightOne) {
    qmsim::ServerOptions o;
    o.user = "op";
    o.password = "right-pw";
    o.cramMd5 = true;
    o.allowAnonymous = false;
    auto server = Serve(13, o);
    Open();
    EthernetLogin("op", "wrong-pw");
    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 0);
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_EQ(notifier->Entries()[0].icon, platform::NotifyIcon::Error);
    EXPECT_EQ(notifier->Entries()[0].text, app->meter->errorText);
    EXPECT_TRUE(page->IsConnectToggle());
    EXPECT_TRUE(page->ConnectButton()->IsEnabled());
    EXPECT_NE(app->meter->errorText.find("\r\nCause: login refused (wrong user name or password for \"op\").\r\n"
                                         "Address tried: 127.0.0.1:10001, user op"),
              std::string::npos)
        << app->meter->errorText;
    EXPECT_EQ(app->meter->errorText.find("wrong-pw"), std::string::npos);
    EXPECT_EQ(app->meter->GetMessageLog().find("wrong-pw"), std::string::npos);

    EthernetLogin("op", "right-pw");
    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;
    EXPECT_EQ(server->LoggedInCount(), 1);
    page->OnBnClickedConnect();
    CloseAndExit();
    const std::string logs = Logs();
    EXPECT_EQ(logs.find("right-pw"), std::string::npos);
    EXPECT_EQ(logs.find("wrong-pw"), std::string::npos);
}

TEST_F(ConnectPageNet, AnotherFamilyResetsTheSettingsAndKeepsTheConnectionItems) {
    auto server = Serve(13);
    Open();
    struct Case { int lastModel; bool reset; };
    // QM6700 and QM6700E are one family; QM2900 is another.
    for (const Case c : {Case{4, false}, Case{6, false}, Case{2, true}}) {
        SCOPED_TRACE(c.lastModel);
        app->settings->SetBrand("Acme");
        app->settings->SetStandard("JIS C62301:2016(Auto)");
        page->lastConnectedModel = c.lastModel;
        EthernetLogin("anonymous", "x");
        page->GpibEdit()->ChangeValue("9");
        page->OnBnClickedConnect();
        ASSERT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;
        EXPECT_EQ(app->settings->GetBrand() == "Acme", !c.reset);
        EXPECT_EQ(app->settings->GetLastQMIndex(), 4);
        EXPECT_EQ(app->settings->GetLastDeviceIndex(), 1);
        EXPECT_EQ(app->settings->GetIP(), "127.0.0.1");
        if (c.reset) {
            EXPECT_EQ(app->settings->GetGPIB(), "9");
        }
        page->OnBnClickedConnect();
        ASSERT_EQ(app->meter->IsConnected(), 0);
    }
}

TEST_F(ConnectPageNet, ClosedPortAndAMeterOfAnotherFamilyAreRefused) {
    Open();
    // Nothing listens: the connect ends within its time-out with an error.
    EthernetLogin("anonymous", "x");
    const auto start = std::chrono::steady_clock::now();
    page->OnBnClickedConnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
    EXPECT_EQ(app->meter->IsConnected(), 0);
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_EQ(notifier->Entries()[0].text, app->meter->errorText);
    EXPECT_NE(app->meter->errorText.find("\r\nCause: connection refused"), std::string::npos) << app->meter->errorText;

    // A QM2900 answers where the page expects a QM6700.
    auto server = Serve(5);
    ClearMessages();
    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 0);
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_EQ(notifier->Entries()[0].text, app->meter->errorText);
    EXPECT_NE(app->meter->errorText.find("differ from selected QM. Please check QM select.\r\nMeter found: QM2900 ("),
              std::string::npos)
        << app->meter->errorText;
    EXPECT_TRUE(page->IsConnectToggle());
    EXPECT_EQ(view->FieldText(0), "N/A");
}

TEST_F(ConnectPageNet, Vxi11SearchOnLoopbackFillsTheAddressThenConnects) {
    vxitest::SimProcess sim({"--model", "3"});
    ASSERT_TRUE(sim.Ready());
    Open();
    Choose(3, 1);
    page->IpEdit()->SetText("0.0.0.0");
    page->OnBnClickedButtonDevicesearch();
    // One meter: the address is filled in, nothing is connected yet.
    EXPECT_TRUE(notifier->Entries().empty()) << notifier->Entries()[0].text;
    EXPECT_EQ(page->IpEdit()->GetText(), "127.0.0.1");
    EXPECT_EQ(app->settings->GetIP(), "127.0.0.1");
    EXPECT_TRUE(page->IpEdit()->IsEnabled());
    EXPECT_EQ(app->meter->IsConnected(), 0);
    page->OnBnClickedConnect();
    ASSERT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;
    EXPECT_EQ(view->FieldText(1), "QM640");
    EXPECT_EQ(view->ShownModelPicture(), 1092);
    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 0);
}

namespace {
class ConnectPageLan : public ConnectPageNet {
protected:
    void SetUp() override {
        ConnectPageNet::SetUp();
        if (!IsSkipped() && !std::getenv("OSTREL_LAN_BROADCAST")) GTEST_SKIP() << "needs the LAN of namespace hosts";
    }
};

// Runs fn on the first modal dialog of type T once it is up.
template <typename T>
void WhenModal(std::function<void(T&)> fn, int tries = 200) {
    wxTheApp->CallAfter([fn, tries] {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<T*>(w); d && d->IsModal()) return fn(*d);
        if (tries > 0) WhenModal<T>(fn, tries - 1);
    });
}
}  // namespace

TEST_F(ConnectPageLan, SeveralMetersAreChosenFromTheResultAndConnected) {
    Open();
    Choose(3, 1);
    // An empty choice leaves everything as it was.
    page->IpEdit()->SetText("1.2.3.4");
    page->SetResultChooser([](DeviceSearchResultDialog& d, std::string& chosen) {
        EXPECT_EQ(d.List()->GetItemCount(), 2);
        chosen.clear();
        return true;
    });
    page->OnBnClickedButtonDevicesearch();
    EXPECT_EQ(page->IpEdit()->GetText(), "1.2.3.4");
    EXPECT_EQ(app->meter->IsConnected(), 0);

    // The real modal dialog: the second meter is chosen and connected.
    page->SetResultChooser(nullptr);
    std::string picked;
    WhenModal<DeviceSearchResultDialog>([&](DeviceSearchResultDialog& d) {
        // Replies come in any order.
        picked = d.List()->GetItemText(1).utf8_string();
        d.List()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        d.OnBnClickedOk();
    });
    page->OnBnClickedButtonDevicesearch();
    ASSERT_TRUE(picked == "10.77.0.2" || picked == "10.77.0.3") << picked;
    EXPECT_EQ(page->IpEdit()->GetText(), picked);
    EXPECT_EQ(app->settings->GetIP(), picked);
    ASSERT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;
    EXPECT_EQ(view->FieldText(3), app->meter->GetReportData().model);
    page->OnBnClickedConnect();
    EXPECT_EQ(app->meter->IsConnected(), 0);
}
