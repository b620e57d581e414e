#pragma once
// The connection information in the main view while the Connection step is
// active: the chosen model's picture, whether a meter is connected, and the
// connected meter's identity.
#include <array>
#include <string>

#include <wx/panel.h>

class QMConnect;
class ScrollPrintView;
class wxStaticBitmap;
class wxTextCtrl;

class ConnectMainDialog : public wxPanel {
public:
    enum : int {
        IDC_STATUS = 1112, IDC_TYPE = 1113, IDC_MAKER = 1114, IDC_MODEL = 1115, IDC_FIRMWARE = 1048,
        IDC_NOT_CONNECTED = 1068, IDC_CONNECTED = 1069, IDC_COMPUTER = 1067,
    };

    ConnectMainDialog(wxWindow* parent, QMConnect& meter);

    void ShowConnected();
    void ShowDisconnected();
    // After a run: a meter that stopped answering shows as lost until the
    // operator connects again (a successful start also shows it answers).
    void ShowLinkState();
    static constexpr const char* LostText = "Connection Lost";
    // The picture of the model a model command names; the other six hidden.
    void ShowModelPicture(int command);
    // Puts the page in the view as its connection face, driven by the
    // view's commands.
    static void Install(ScrollPrintView& view, QMConnect& meter);

    std::string FieldText(int i) const;  // 0..4 in the table's order
    int ShownModelPicture() const;       // its control id, or -1
    bool IsConnectedPictureShown() const;

private:
    QMConnect& meter_;
    std::array<wxTextCtrl*, 5> fields_{};
    std::array<wxStaticBitmap*, 7> models_{};
    wxStaticBitmap* notConnected_ = nullptr;
    wxStaticBitmap* connected_ = nullptr;
};
