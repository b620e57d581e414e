#pragma once
// "Search Result": the operator picks one of the devices a search found.
#include <string>

#include <wx/dialog.h>

// The library's record of one address found (busgate.h).
struct DeviceListEntry;
class wxButton;
class wxListCtrl;

class DeviceSearchResultDialog : public wxDialog {
public:
    static constexpr int IDC_LIST = 1173;
    static constexpr int kMaxEntries = 127;

    // wire: the driver's wire type, which titles the column.
    DeviceSearchResultDialog(wxWindow* parent, int wire);

    void SetEntries(const DeviceListEntry* entries, int count);
    // The text of the selected row; false when no row is selected.
    bool GetSelectedText(std::string& out) const;
    // The text taken by "Connect" (empty until then).
    const std::string& SelectedText() const { return selected_; }
    static std::string ColumnTitle(int wire);

    // "Connect" (also a double click on a row) and "Cancel".
    void OnBnClickedOk();
    void OnBnClickedCancel();
    wxListCtrl* List() const { return list_; }
    wxButton* ConnectButton() const { return ok_; }

private:
    std::string selected_;
    wxListCtrl* list_ = nullptr;
    wxButton* ok_ = nullptr;
};
