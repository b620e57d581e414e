/*
 * Builds the connection page: model radios from the kRadios table, four interface radios, address
 * fields for each interface, and the Connect and DeviceSearch buttons. Choosing a model disables
 * the interfaces its family does not wire, picks an interface, and tells the meter and the main
 * window; each model or interface change records both in the settings and enables only the address
 * fields of that interface. Connect maps the interface and model column to a wire number through
 * the family facts, builds the address text for that wire, and toggles between connecting and
 * disconnecting through toggle_. The search button sends a command to the pane; DeviceSearch runs
 * the search and stores the address found, connecting when it was picked from a list. LockControls
 * disables the page and restores the saved enabled states afterwards.
 */
#include "app/ConnectDialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include "app/AccessibleName.h"
#include "app/AppCommands.h"
#include "app/BusyWait.h"
#include "app/CDisMenuEdit.h"
#include "app/CGroupBoxEx.h"
#include "app/DeviceSearchResultDialog.h"
#include "app/IpAddressCtrl.h"
#include "app/PageContext.h"
#include "app/PageKit.h"
#include "core/AppLog.h"
#include "core/DeviceSearch.h"
#include "core/MeterFamilies.h"
#include "core/NumberText.h"
#include "core/QMConnect.h"
#include "core/RunSafety.h"
#include "core/SettingData.h"
#include "platform/Notifier.h"

namespace {

using meters::FactsOf;

// The model radios in column order: what the window adds to a family.
struct RadioRow {
    // radioId and where place the radio; command is what SelectModel and TransferDataToWindow send
    // to the main window for this family.
    int radioId;
    meters::Family family;
    int command;
    wxPoint where;
};
// Indexed by column, the table's order rather than screen order; RadioAt and ColumnOf convert
// between columns and family codes.
const std::array<RadioRow, ConnectDialog::kModelCount> kRadios = {{
    {ConnectDialog::IDC_QM140, meters::FamilyQM140, ID_MODEL_QM140, {16, 80}},
    {ConnectDialog::IDC_QM640, meters::FamilyQM640, ID_MODEL_QM640, {16, 128}},
    {ConnectDialog::IDC_QM6700, meters::FamilyQM6700, ID_MODEL_QM6700, {130, 148}},
    {ConnectDialog::IDC_QM4300, meters::FamilyQM4300, ID_MODEL_QM4300, {130, 114}},
    {ConnectDialog::IDC_QM2900, meters::FamilyQM2900, ID_MODEL_QM2900, {16, 104}},
    {ConnectDialog::IDC_QM520, meters::FamilyQM520, ID_MODEL_QM520, {130, 80}},
    {ConnectDialog::IDC_QM8400, meters::FamilyQM8400, ID_MODEL_QM8400, {16, 152}},
}};

// column must lie in 0..kModelCount-1; callers check it or take it from ColumnOf.
const RadioRow& RadioAt(int column) { return kRadios[static_cast<size_t>(column)]; }

constexpr const char* kClass = "ConnectDialog";
constexpr const char* kNoDevice = "Application Error 000.\r\nNo support connection device.";
constexpr const char* kCommDeviceError = "CommunicationDevice Error";

const PageColours kColours{wxColour(248, 204, 139), wxColour(217, 184, 131), wxColour(177, 116, 51)};

// An information notice with an Ok button only.
void Notice(const std::string& text) {
    platform::Notify(text, "Ostrel", platform::NotifyIcon::None, platform::NotifyButtons::Ok);
}

}  // namespace

ConnectDialog::ConnectDialog(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter)
    : ConnectStepPage(parent, context, settings, meter) {
    SetBackgroundColour(kColours.page);
    BuildControls();
    // The settings are loaded, or created, before the last model index is read from them.
    settings_.LoadOrCreate();
    lastConnectedModel = settings_.GetLastQMIndex();
    // USB ports 1..127, so port n sits at list index n-1, which TransferDataToWindow relies on;
    // the COM list holds COM1..COM5.
    for (int i = 1; i <= 127; ++i) usbPort_->Append(wxString::Format("%d", i));
    for (int i = 1; i <= 5; ++i) comPort_->Append(wxString::Format("COM%d", i));
    TransferDataToWindow();
    // Connect is enabled only when the meter reports its library as loaded (1).
    connect_->Enable(meter_.IsLibraryLoaded() == 1);
}

void ConnectDialog::BuildControls() {
    AddPageBanner(this, IDC_TITLE, " Connection   ", kColours);
    frames_[0] = AddPageFrame(this, IDC_FRAME_MODEL, 1036, "QM Series    ", wxRect(6, 72, 250, 112), kColours);
    for (int c = 0; c < kModelCount; ++c) {
        const RadioRow& m = RadioAt(c);
        const char* label = FactsOf(m.family)->label;
        // A label with a line break gets a taller, wider radio: 110x34 instead of 100x22.
        const int single = std::string(label).find('\n') == std::string::npos;
        auto* r = new wxRadioButton(this, m.radioId, label, m.where, wxSize(single ? 100 : 110, single ? 22 : 34),
                                    c == 0 ? wxRB_GROUP : 0);
        // The handler captures the family code, not the column, and SelectModel looks the column
        // up again.
        const int code = m.family;
        r->Bind(wxEVT_RADIOBUTTON, [this, code](wxCommandEvent&) { SelectModel(code); });
        modelRadios_[static_cast<size_t>(c)] = r;
    }

    frames_[1] = AddPageFrame(this, IDC_FRAME_PARAMETER, 1037, "Parameter    ", wxRect(6, 212, 250, 330), kColours);
    AddFrameLabel(this, "Connection Device", wxPoint(16, 220));
    const char* const wires[4] = {"GPIB", "Ethernet", "USB", "RS-232"};
    const int ids[4] = {IDC_GPIB, IDC_ETHERNET, IDC_USB, IDC_RS232};
    for (int i = 0; i < 4; ++i) {
        // Laid out 2x2 by i%2 and i/2: GPIB and Ethernet on the first row, USB and RS-232 on the
        // second; i is the interface index used everywhere else.
        auto* r = new wxRadioButton(this, ids[i], wires[i], wxPoint(16 + (i % 2) * 72, 238 + (i / 2) * 22),
                                    wxSize(i % 2 ? 86 : 70, 22), i == 0 ? wxRB_GROUP : 0);
        r->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) { SelectInterface(i); });
        interfaceRadios_[static_cast<size_t>(i)] = r;
    }
    // The search's off/on choice exists but is never shown.
    searchOff_ = new wxRadioButton(this, IDC_SEARCH_OFF, "Off", wxPoint(168, 220), wxDefaultSize, wxRB_GROUP);
    searchOn_ = new wxRadioButton(this, IDC_SEARCH_ON, "On", wxPoint(210, 220));
    searchOff_->Hide();
    searchOn_->Hide();
    search_ = new wxButton(this, IDC_SEARCH, "DeviceSearch", wxPoint(16, 286), wxSize(232, 28));
    search_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonDevicesearch(); });

    const char* const labels[7] = {"GPIB Address", "IP Address", "User Name", "Password",
                                   "USB Serial",   "USB Port",   "RS-232 COM"};
    // The two lists need more height than the fields to show their text
    // whole: their rows are 32 apart.
    auto rowY = [](int i) { return i < 5 ? 324 + i * 28 : 462 + (i - 5) * 32; };
    for (int i = 0; i < 7; ++i) AddFrameLabel(this, labels[i], wxPoint(16, rowY(i) + (i < 5 ? 4 : 7)), 92);
    const wxSize field(138, 24);
    auto row = [&](int i) { return wxPoint(110, rowY(i)); };
    gpib_ = new CDisMenuEdit(this, IDC_GPIB_ADDRESS, wxString(), row(0), field);
    gpib_->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    ip_ = new IpAddressCtrl(this, IDC_IP_ADDRESS, row(1), field);
    user_ = new CDisMenuEdit(this, IDC_USER_NAME, wxString(), row(2), field);
    password_ = new CDisMenuEdit(this, IDC_PASSWORD, wxString(), row(3), field, wxTE_PASSWORD);
    usbSerial_ = new CDisMenuEdit(this, IDC_USB_SERIAL, wxString(), row(4), field);
    SetAccessibleName(gpib_, labels[0]);
    ip_->SetFieldNames(labels[1]);
    SetAccessibleName(user_, labels[2]);
    SetAccessibleName(password_, labels[3]);
    SetAccessibleName(usbSerial_, labels[4]);
    const wxSize list(138, 30);
    usbPort_ = new wxChoice(this, IDC_USB_PORT, row(5), list);
    comPort_ = new wxChoice(this, IDC_COM_PORT, row(6), list);
    wxStaticText* note = AddFrameLabel(this, "9600bps, 8-NO-1, XON-XON, Lf", wxPoint(16, 526));
    note->SetFont(note->GetFont().Smaller());

    gpib_->Bind(wxEVT_KILL_FOCUS, &ConnectDialog::OnKillFocusGpib, this);
    user_->Bind(wxEVT_KILL_FOCUS, &ConnectDialog::OnKillFocusUser, this);
    usbSerial_->Bind(wxEVT_KILL_FOCUS, &ConnectDialog::OnKillFocusUsbSerial, this);
    // The IP, USB port and COM port are stored at each change, not only on Connect.
    ip_->SetOnFieldChanged([this] {
        settings_.SetIP(numtext::Trim(ip_->GetText()));
        Refresh();
    });
    usbPort_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        settings_.SetUsbPort(numtext::Trim(usbPort_->GetStringSelection().utf8_string()));
        Refresh();
    });
    comPort_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        settings_.SetRS232(numtext::Trim(comPort_->GetStringSelection().utf8_string()));
        Refresh();
    });

    frames_[2] = AddPageFrame(this, IDC_FRAME_CONNECT, 1035, "Connection    ", wxRect(6, 572, 250, 54), kColours);
    connect_ = new wxButton(this, IDC_CONNECT, "Connect", wxPoint(66, 583), wxSize(130, 32));
    connect_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedConnect(); });
}

// ---- tables ----

std::string ConnectDialog::GetModelName(int column) {
    // A column out of range falls back to the FamilyQM8400 name.
    return FactsOf(column >= 0 && column < kModelCount ? RadioAt(column).family : meters::FamilyQM8400)->name;
}

std::string ConnectDialog::GetProtocolName(int wire) {
    // Wires 3 and 7 are both named USB, 4 and 8 Ethernet; every other wire number is "No Control".
    switch (wire) {
    case 1: return "GPIB";
    case 2: return "RS232";
    case 3:
    case 7: return "USB";
    case 4:
    case 8: return "Ethernet";
    default: return "No Control";
    }
}

int ConnectDialog::ColumnOf(int modelCode) {
    for (int c = 0; c < kModelCount; ++c)
        if (RadioAt(c).family == modelCode) return c;
    // A code matching no family in the table maps to column 5.
    return 5;
}

int ConnectDialog::WireFor(int interfaceIndex, int column) {
    // Out-of-range input gives wire 0, which Connect refuses as no device.
    if (interfaceIndex < 0 || interfaceIndex > 3 || column < 0 || column >= kModelCount) return 0;
    return FactsOf(RadioAt(column).family)->WireOn(interfaceIndex);
}

bool ConnectDialog::IsDeviceSearchSupported() const {
    const meters::FamilyFacts* f = FactsOf(modelCode_);
    // An unknown model code has no facts and gives false.
    return f && f->SearchOn(interface_);
}

int ConnectDialog::CheckedModelColumn() const { return checkedModel_; }
int ConnectDialog::CheckedInterface() const { return checkedInterface_; }

std::string ConnectDialog::Text(wxTextCtrl* edit) const { return edit->GetValue().utf8_string(); }

// ---- model and interface ----

void ConnectDialog::SelectModel(int code) {
    // Read before anything else, since SelectInterface and UpdateParameterControls overwrite the
    // stored last interface.
    const int last = settings_.GetLastDeviceIndex();
    checkedModel_ = -1;
    for (int i = 0; i < 4; ++i) interfaceRadios_[static_cast<size_t>(i)]->Enable();
    // A checked RS-232 interface (3) survives a model change; any other is cleared until an
    // interface is chosen.
    checkedInterface_ = (checkedInterface_ == 3) ? 3 : -1;
    int column = -1;
    for (int c = 0; c < kModelCount; ++c)
        if (RadioAt(c).family == code) column = c;
    if (column >= 0) {
        checkedModel_ = column;
        modelRadios_[static_cast<size_t>(column)]->SetValue(true);
        const meters::FamilyFacts* f = FactsOf(code);
        for (int i = 0; i < 4; ++i)
            if (f->WireOn(i) == 0) interfaceRadios_[static_cast<size_t>(i)]->Disable();
        // Keeps the last interface when the family wires it, else GPIB (0).
        SelectInterface(f->WireOn(last) != 0 ? last : 0);
        meter_.SetSelectedModel(code);
        context_.Commands().SendToMainWindow(RadioAt(column).command);
    }
    // Runs even when the code matches no column, so the fields follow whatever the meter reports
    // as selected.
    UpdateParameterControls();
}

void ConnectDialog::SelectInterface(int index) {
    checkedInterface_ = -1;
    const meters::FamilyFacts* f = checkedModel_ >= 0 ? FactsOf(RadioAt(checkedModel_).family) : nullptr;
    for (int i : {meters::IfEthernet, meters::IfUsb})
        interfaceRadios_[static_cast<size_t>(i)]->Enable(!f || f->WireOn(i) != 0);
    // An index outside 0..3 leaves no interface checked.
    if (index >= 0 && index <= 3) {
        checkedInterface_ = index;
        interfaceRadios_[static_cast<size_t>(index)]->SetValue(true);
    }
    UpdateParameterControls();
}

void ConnectDialog::UpdateParameterControls() {
    if (checkedModel_ >= 0) settings_.SetLastQMIndex(meters::LastQMIndexOf(RadioAt(checkedModel_).family));
    modelCode_ = meter_.GetSelectedModel();
    const meters::FamilyFacts* f = FactsOf(modelCode_);
    // Any value outside 0..2, including -1, is taken as RS-232 (3) and stored as the last device.
    interface_ = checkedInterface_ >= 0 && checkedInterface_ <= 2 ? checkedInterface_ : 3;
    settings_.SetLastDeviceIndex(interface_);
    // While locked, the settings are still updated but no control is enabled; unlocking restores
    // the saved states.
    if (locked_) return;
    for (wxWindow* w : std::initializer_list<wxWindow*>{gpib_, ip_, user_, password_, usbSerial_, usbPort_, comPort_})
        w->Disable();
    switch (interface_) {
    case 0:
        gpib_->Enable();
        break;
    case 1:
        ip_->Enable();
        // The maker's Ethernet protocol logs in; VXI-11 does not.
        if (f && f->EthernetLogsIn()) {
            user_->Enable();
            password_->Enable();
        }
        break;
    case 2:
        // The maker's USB protocol is addressed by port, USB-TMC by serial number.
        if (f && f->UsbByPort())
            usbPort_->Enable();
        else
            usbSerial_->Enable();
        break;
    default:
        comPort_->Enable();
        break;
    }
    search_->Enable(IsDeviceSearchSupported());
    // The search's On and Off radios stay hidden.
    searchOn_->Hide();
    searchOff_->Hide();
    Refresh();
}

// ---- settings ----

bool ConnectDialog::TransferDataToWindow() {
    ip_->SetText(settings_.GetIP());
    gpib_->ChangeValue(wxString::FromUTF8(numtext::Trim(settings_.GetGPIB())));
    user_->ChangeValue(wxString::FromUTF8(numtext::Trim(settings_.GetUserName())));
    usbSerial_->ChangeValue(wxString::FromUTF8(numtext::Trim(settings_.GetUsbSerial())));
    // Model and interface are applied only while the connection step is showing; otherwise only
    // the texts and lists are loaded.
    const bool shown = context_.CurrentStep() == ID_STEP_CONNECTION;
    if (shown) {
        const int code = meters::FamilyOfLastQM(settings_.GetLastQMIndex());
        // An unknown last-model index fails before the interface and ports are loaded.
        if (code < 0) return false;
        SelectModel(code);
        // Posted, as the view expects to see it once more after this load.
        const int command = RadioAt(ColumnOf(code)).command;
        CallAfter([this, command] { context_.Commands().SendToMainWindow(command); });
    }
    const int device = settings_.GetLastDeviceIndex();
    // A stored interface outside 0..3 fails before the ports are loaded.
    if (device < 0 || device > 3) return false;
    if (shown) SelectInterface(device);
    bool found = false;
    const int port = numtext::ParseLeadingIntClamped(numtext::Trim(settings_.GetUsbPort()), &found);
    // A stored port "5" selects index 4; a missing or out-of-range port selects the first entry.
    usbPort_->SetSelection(found && port >= 1 && port <= 127 ? port - 1 : 0);
    // The COM name is matched case-sensitively; an unknown name selects COM1.
    const int com = comPort_->FindString(wxString::FromUTF8(numtext::Trim(settings_.GetRS232())), true);
    comPort_->SetSelection(com == wxNOT_FOUND ? 0 : com);
    return true;
}

bool ConnectDialog::TransferDataFromWindow() {
    const std::string gpib = numtext::Trim(Text(gpib_));
    // Needs a checked model and a GPIB text made only of digits; otherwise nothing is stored.
    if (checkedModel_ < 0 || !numtext::AllDigits(gpib)) return false;
    StoreConnection();
    return true;
}

void ConnectDialog::StoreConnection() {
    if (checkedModel_ >= 0) settings_.SetLastQMIndex(meters::LastQMIndexOf(RadioAt(checkedModel_).family));
    settings_.SetLastDeviceIndex(checkedInterface_ >= 0 && checkedInterface_ <= 2 ? checkedInterface_ : 3);
    settings_.SetGPIB(numtext::Trim(Text(gpib_)));
    settings_.SetIP(numtext::Trim(ip_->GetText()));
    settings_.SetUserName(numtext::Trim(Text(user_)));
    settings_.SetUsbSerial(numtext::Trim(Text(usbSerial_)));
    settings_.SetUsbPort(numtext::Trim(usbPort_->GetStringSelection().utf8_string()));
    settings_.SetRS232(numtext::Trim(comPort_->GetStringSelection().utf8_string()));
}

void ConnectDialog::OnKillFocusGpib(wxFocusEvent& e) {
    e.Skip();
    // An emptied GPIB field becomes "1", just as an emptied user name below becomes "anonymous".
    if (gpib_->IsEmpty()) gpib_->ChangeValue("1");
    settings_.SetGPIB(numtext::Trim(Text(gpib_)));
}

void ConnectDialog::OnKillFocusUser(wxFocusEvent& e) {
    e.Skip();
    if (user_->IsEmpty()) user_->ChangeValue("anonymous");
    settings_.SetUserName(numtext::Trim(Text(user_)));
}

void ConnectDialog::OnKillFocusUsbSerial(wxFocusEvent& e) {
    e.Skip();
    // Stored untrimmed here; StoreConnection trims it.
    settings_.SetUsbSerial(Text(usbSerial_));
}

// ---- lock ----

void ConnectDialog::LockControls(bool lock) {
    // The eleven controls whose enabled state is saved; a second lock keeps the first saved
    // states, and an unlock without a lock restores nothing.
    wxWindow* const kept[11] = {gpib_,  ip_,        user_, password_, usbSerial_, usbPort_, comPort_,
                                interfaceRadios_[0], interfaceRadios_[1], interfaceRadios_[2], interfaceRadios_[3]};
    if (lock) {
        if (!locked_)
            for (size_t i = 0; i < 11; ++i) remembered_[i] = kept[i]->IsEnabled();
        locked_ = true;
        for (wxWindow* w : kept) w->Disable();
        for (wxRadioButton* r : modelRadios_) r->Disable();
        searchOn_->Disable();
        searchOff_->Disable();
        search_->Disable();
    } else {
        if (locked_)
            for (size_t i = 0; i < 11; ++i) kept[i]->Enable(remembered_[i]);
        locked_ = false;
        // Model radios are all re-enabled on unlock rather than restored.
        for (wxRadioButton* r : modelRadios_) r->Enable();
        search_->Enable(IsDeviceSearchSupported());
        searchOn_->Hide();
        searchOff_->Hide();
    }
}

// ---- connect ----

void ConnectDialog::Log(const char* method, const std::string& description, const std::string& details,
                        unsigned level) {
    LogWrite("", kClass, method, description, details, level);
}

std::string ConnectDialog::BuildAddress(int wire, bool masked) {
    switch (wire) {
    case 1: return Text(gpib_);
    case 2: {
        const std::string com = numtext::Trim(comPort_->GetStringSelection().utf8_string());
        // The last character of the COM name followed by ",3,0,1": "COM3" gives "3,3,0,1", and no
        // selection gives ",3,0,1".
        return (com.empty() ? std::string() : com.substr(com.size() - 1)) + ",3,0,1";
    }
    case 3: return usbPort_->GetStringSelection().utf8_string();
    // IP, user and password joined by commas; the masked form shows "****" in place of the
    // password for the log.
    case 4: return ip_->GetText() + "," + Text(user_) + "," + (masked ? std::string("****") : Text(password_));
    case 7: {
        // The masked form is the plain serial; the real one is encoded by the meter, which leaves
        // it in meter_.address.
        if (masked) return Text(usbSerial_);
        meter_.address = Text(usbSerial_);
        meter_.EncodeUsbAddress();
        return meter_.address;
    }
    case 8: return ip_->GetText();
    default: return std::string();
    }
}

void ConnectDialog::ShowError(const std::string& text) {
    platform::Notify(text, "Ostrel", platform::NotifyIcon::Error);
    context_.RequestRedraw();
    connect_->Enable();
}

void ConnectDialog::OnBnClickedConnect() {
    static const char* const kMethod = "OnBnClickedConnect";
    // A click that reaches us while a connect still waits does nothing.
    if (IsWaiting()) return;
    // A click too soon after the last toggle is only logged.
    if (!toggleGuard.StopAllowed()) {
        Log(kMethod, toggle_ == 1 ? "Connect" : "Disconnect", "Ignored (just toggled)", LogDebug);
        return;
    }
    Log(kMethod, "Start", "", LogDebug);
    // The column comes from the model the meter reports, and the wire from that column and the
    // chosen interface.
    const int column = ColumnOf(modelCode_);
    const int wire = WireFor(interface_, column);
    connect_->Disable();
    // Wires 0, 5 and 6 are refused as having no supported device.
    if (wire == 0 || wire == 5 || wire == 6) {
        ShowError(kNoDevice);
        return;
    }
    // The Ethernet address separates its fields with commas: a comma in the
    // login would move the password into other fields.
    if (wire == WireEther) {
        const char* field = Text(user_).find(',') != std::string::npos       ? "user name"
                            : Text(password_).find(',') != std::string::npos ? "password"
                                                                              : nullptr;
        if (field) {
            Log(kMethod, "Connect", std::string("Refused: comma in the ") + field, LogError);
            ShowError(std::string("Connection Error\r\nThe ") + field +
                      " cannot contain a comma (,): the Ethernet connection cannot carry it.");
            return;
        }
    }
    // The log line never carries the Ethernet password.
    Log(kMethod, "Connect",
        "QM = " + GetModelName(column) + ", Protocol = " + GetProtocolName(wire) +
            ", Parameter = " + BuildAddress(wire, true),
        LogInformation);
    // toggle_ 1 means this click connects; 0 means it disconnects.
    if (toggle_ == 1) {
        meter_.wire = wire;
        meter_.address = BuildAddress(wire, false);
        // The window keeps painting while the meter is reached.
        const int ok = RunWhileWaiting([this] { return meter_.Connect(); });
        // The address holds the password: keep it no longer than the connect.
        if (wire == 4) {
            std::fill(meter_.address.begin(), meter_.address.end(), '\0');
            meter_.address.clear();
        }
        if (ok != 1) {
            Log(kMethod, "Connect", "Error", LogError);
            ShowError(meter_.errorText);
            return;
        }
        // A meter of another family starts from the default settings.
        if (!meters::IsOfFamily(lastConnectedModel, RadioAt(column).family)) {
            // The reset clears the connection fields too, so StoreConnection writes the page's
            // values back.
            settings_.ResetAndSave();
            StoreConnection();
        }
        context_.Commands().SendToPane(ID_METER_CONNECTED);
        connect_->SetLabel("Disconnect");
        Log(kMethod, "Connect", "Success", LogInformation);
    } else {
        // A disconnection empties the kept results: ask when they were not saved.
        if (!runsafety::ConfirmDiscard(runsafety::Discard::Disconnect, meter_)) {
            connect_->Enable();
            return;
        }
        if (meter_.Disconnect() != 1) {
            Log(kMethod, "Disconnect", "Error", LogError);
            ShowError(meter_.errorText);
            return;
        }
        context_.Commands().SendToPane(ID_METER_DISCONNECTED);
        connect_->SetLabel("Connect");
        // The family connected last is remembered at disconnect for the next family comparison.
        lastConnectedModel = settings_.GetLastQMIndex();
        Log(kMethod, "Disconnect", "Success", LogInformation);
    }
    // Reached only on success: every failure returns with toggle_ unchanged and the button
    // re-enabled by ShowError.
    toggle_ = toggle_ == 1 ? 0 : 1;
    toggleGuard.Started();
    connect_->Enable();
    Log(kMethod, "End", "", LogDebug);
}

// ---- device search ----

void ConnectDialog::EnableSearchAddressEdit(bool enable) {
    // Only wires 1, 8 and 7 have an address field a search can fill.
    switch (meter_.wire) {
    case 1: gpib_->Enable(enable); break;
    case 8: ip_->Enable(enable); break;
    case 7: usbSerial_->Enable(enable); break;
    default: break;
    }
}

void ConnectDialog::OnBnClickedButtonDevicesearch() {
    static const char* const kMethod = "OnBnClickedButtonDevicesearch";
    Log(kMethod, "Start", "", LogDebug);
    const int column = ColumnOf(modelCode_);
    const int wire = WireFor(interface_, column);
    Log(kMethod, "Search", "QM = " + GetModelName(column) + ", Protocol = " + GetProtocolName(wire), LogInformation);
    // The search is offered only on wires 8, 7 and 1; the address field is disabled while the pane
    // handles the search command.
    if (wire == 8 || wire == 7 || wire == 1) {
        meter_.wire = wire;
        EnableSearchAddressEdit(false);
        context_.Commands().SendToPane(ID_DEVICE_SEARCH);
        EnableSearchAddressEdit(true);
        Log(kMethod, "End", "", LogDebug);
    } else {
        Notice(kCommDeviceError);
    }
}

void ConnectDialog::DeviceSearch() {
    static const char* const kMethod = "OnBnClickedButtonDevicesearchMain";
    Log(kMethod, "Start", "", LogDebug);
    // The entries and count are filled by the search on meter_.wire as set by the button handler.
    DeviceListEntry found[::DeviceSearch::kMaxEntries] = {};
    int count = 0;
    bool ok = false;
    {
        // The busy cursor lasts only for the search, not for the notices after it.
        wxBusyCursor busy;
        ::DeviceSearch search(meter_);
        ok = search.Search(found, &count);
    }
    if (!ok) {
        Log(kMethod, "DeviceSerachExec", "Error", LogError);
        Notice("Device Search Error.");
        return;
    }
    if (count == 0) {
        Log(kMethod, "DeviceSerachExec", "Not fount", LogInformation);
        Notice("Equipment can not be found.\n -Please check the power supply.\n -Please check the Device Manager.");
        return;
    }
    Log(kMethod, "DeviceSerachExec", "Fount count = " + std::to_string(count), LogInformation);
    std::string chosen;
    // A single result is taken as it is without connecting; several go to a list, and a row chosen
    // there also connects.
    const bool fromDialog = count > 1;
    if (!fromDialog) {
        chosen = found[0].address;
    } else {
        DeviceSearchResultDialog dlg(this, meter_.wire);
        dlg.SetEntries(found, count);
        bool taken = false;
        // A chooser, when set, takes the place of the modal list and reports whether a row was
        // taken.
        if (chooser_) {
            taken = chooser_(dlg, chosen);
        } else if (dlg.ShowModal() == wxID_OK) {
            chosen = dlg.SelectedText();
            taken = true;
        }
        // "Connect" with no row chosen is a cancel: no empty address is
        // stored or connected to.
        if (!taken || chosen.empty()) return;
    }
    // The address goes into the field for the searched wire and into the settings; any other wire
    // shows an error and stops.
    switch (meter_.wire) {
    case 1:
        gpib_->ChangeValue(wxString::FromUTF8(chosen));
        settings_.SetGPIB(numtext::Trim(Text(gpib_)));
        break;
    case 7:
        usbSerial_->ChangeValue(wxString::FromUTF8(chosen));
        settings_.SetUsbSerial(numtext::Trim(Text(usbSerial_)));
        break;
    case 8:
        ip_->SetText(chosen);
        settings_.SetIP(numtext::Trim(ip_->GetText()));
        break;
    default:
        Notice(kCommDeviceError);
        return;
    }
    if (fromDialog) OnBnClickedConnect();
    Log(kMethod, "End", "", LogDebug);
}
