#pragma once
// The Connection page: the meter model and interface, the interface's
// parameters, the device search and Connect / Disconnect.
#include <array>
#include <functional>
#include <string>

#include "app/StepPage.h"
#include "core/RunSafety.h"

class CGroupBoxEx;
class DeviceSearchResultDialog;
class IpAddressCtrl;
class wxButton;
class wxChoice;
class wxRadioButton;
class wxTextCtrl;

class ConnectDialog : public ConnectStepPage {
public:
    enum : int {
        IDC_BANNER = 1009, IDC_TITLE = 1038, IDC_CONNECT = 1019,
        IDC_QM140 = 1020, IDC_QM2900 = 1082, IDC_QM640 = 1021, IDC_QM8400 = 1157,
        IDC_QM520 = 1026, IDC_QM4300 = 1156, IDC_QM6700 = 1022,
        IDC_GPIB = 1023, IDC_ETHERNET = 1024, IDC_USB = 1025, IDC_RS232 = 1083,
        IDC_SEARCH_OFF = 1169, IDC_SEARCH_ON = 1170, IDC_SEARCH = 1171,
        IDC_GPIB_ADDRESS = 1028, IDC_IP_ADDRESS = 1029, IDC_USER_NAME = 1030, IDC_PASSWORD = 1031,
        IDC_USB_SERIAL = 1032, IDC_USB_PORT = 1027, IDC_COM_PORT = 2043,
        IDC_FRAME_MODEL = 1018, IDC_FRAME_PARAMETER = 1015, IDC_FRAME_CONNECT = 1016,
    };
    // Models in column order (the order of the wire and search tables).
    static constexpr int kModelCount = 7;

    ConnectDialog(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter);

    // The model index of the last meter connected (or of the settings read at
    // start): connecting a meter of another family resets the settings.
    int lastConnectedModel = 0;

    // Controls from the settings; false when the stored model or interface
    // is not one the page handles.
    bool TransferDataToWindow() override;
    // The page's settings items from the controls; false (nothing written)
    // without a model or with a GPIB address that is not a number.
    bool TransferDataFromWindow() override;
    void LockControls(bool lock) override;
    void DeviceSearch() override;

    // Handlers, callable by tests as the operator's clicks.
    void SelectModel(int code);
    void SelectInterface(int index);
    void OnBnClickedConnect();
    void OnBnClickedButtonDevicesearch();

    // The search result dialog runs modally through this (replaceable, tests):
    // returns true for "Connect" with the chosen text.
    using ResultChooser = std::function<bool(DeviceSearchResultDialog& dialog, std::string& chosen)>;
    void SetResultChooser(ResultChooser chooser) { chooser_ = std::move(chooser); }

    static std::string GetModelName(int column);
    static std::string GetProtocolName(int wire);
    // Wire type for an interface (0..3) and model column (0 = not offered).
    static int WireFor(int interfaceIndex, int column);
    static int ColumnOf(int modelCode);
    bool IsDeviceSearchSupported() const;
    // The address handed to the driver for a wire; masked hides the password.
    std::string BuildAddress(int wire, bool masked);

    int GetModelCode() const { return modelCode_; }
    int GetInterfaceIndex() const { return interface_; }
    bool IsConnectToggle() const { return toggle_ == 1; }

    wxRadioButton* ModelRadio(int column) const { return modelRadios_[static_cast<size_t>(column)]; }
    wxRadioButton* InterfaceRadio(int index) const { return interfaceRadios_[static_cast<size_t>(index)]; }
    wxTextCtrl* GpibEdit() const { return gpib_; }
    IpAddressCtrl* IpEdit() const { return ip_; }
    wxTextCtrl* UserEdit() const { return user_; }
    wxTextCtrl* PasswordEdit() const { return password_; }
    wxTextCtrl* UsbSerialEdit() const { return usbSerial_; }
    wxChoice* UsbPortList() const { return usbPort_; }
    wxChoice* ComPortList() const { return comPort_; }
    wxButton* ConnectButton() const { return connect_; }
    wxButton* SearchButton() const { return search_; }
    // Keeps the tail of a double click on Connect or Disconnect (the button
    // has turned into the other once a quick meter has answered) from
    // undoing what the first click did.
    StopGuard toggleGuard;

private:
    void BuildControls();
    void UpdateParameterControls();
    void StoreConnection();
    void ShowError(const std::string& text);
    void EnableSearchAddressEdit(bool enable);
    void OnKillFocusGpib(wxFocusEvent& e);
    void OnKillFocusUser(wxFocusEvent& e);
    void OnKillFocusUsbSerial(wxFocusEvent& e);
    int CheckedModelColumn() const;
    int CheckedInterface() const;
    void Log(const char* method, const std::string& description, const std::string& details, unsigned level);
    std::string Text(wxTextCtrl* edit) const;

    std::array<wxRadioButton*, kModelCount> modelRadios_{};
    std::array<wxRadioButton*, 4> interfaceRadios_{};
    wxRadioButton* searchOff_ = nullptr;
    wxRadioButton* searchOn_ = nullptr;
    wxTextCtrl* gpib_ = nullptr;
    IpAddressCtrl* ip_ = nullptr;
    wxTextCtrl* user_ = nullptr;
    wxTextCtrl* password_ = nullptr;
    wxTextCtrl* usbSerial_ = nullptr;
    wxChoice* usbPort_ = nullptr;
    wxChoice* comPort_ = nullptr;
    wxButton* connect_ = nullptr;
    wxButton* search_ = nullptr;
    std::array<CGroupBoxEx*, 3> frames_{};

    // GTK radio groups cannot show "none checked": these are the truth and
    // the radios follow them (-1: none).
    int checkedModel_ = -1;
    int checkedInterface_ = -1;
    int modelCode_ = 255;
    int interface_ = 0;
    int toggle_ = 1;
    // Enable states kept across LockControls(true) .. (false).
    std::array<bool, 11> remembered_{};
    bool locked_ = false;
    ResultChooser chooser_;
};
