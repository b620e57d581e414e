/*
 * Lets the operator pick one address from a device search in a single-column list. The column is
 * titled after the wire type. The Connect button is enabled only while a row is selected. OK, a
 * double click or Enter stores the selected text and ends with wxID_OK, and Cancel ends with
 * wxID_CANCEL. When the dialog is not modal, only the return code is set.
 */
#include "app/DeviceSearchResultDialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "busgate.h"

DeviceSearchResultDialog::DeviceSearchResultDialog(wxWindow* parent, int wire)
    : wxDialog(parent, wxID_ANY, "Search Result", wxDefaultPosition, wxSize(220, 240)) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, "Select Connect Target"), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    list_ = new wxListCtrl(this, IDC_LIST, wxDefaultPosition, wxSize(200, 150),
                           wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES);
    // The title follows the wire: 1 gives "GPIB Address", 7 "Serial", 8 "IP Address", and any
    // other wire an empty title.
    list_->AppendColumn(wxString::FromUTF8(ColumnTitle(wire)), wxLIST_FORMAT_LEFT, 180);
    top->Add(list_, 1, wxEXPAND | wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    ok_ = new wxButton(this, wxID_OK, "Connect");
    ok_->SetDefault();
    // Nothing to connect to until a row is chosen.
    ok_->Disable();
    buttons->Add(ok_, 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
    top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(top);
    // One column as wide as the list.
    list_->SetColumnWidth(0, list_->GetClientSize().x);
    // The single column keeps its width and order.
    list_->Bind(wxEVT_LIST_COL_BEGIN_DRAG, [](wxListEvent& e) { e.Veto(); });
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { ok_->Enable(); });
    // Re-enables Connect only if some row is still selected after the deselection.
    list_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) {
        ok_->Enable(list_->GetSelectedItemCount() > 0);
    });
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OnBnClickedOk(); });
    ok_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedOk(); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedCancel(); }, wxID_CANCEL);
}

std::string DeviceSearchResultDialog::ColumnTitle(int wire) {
    switch (wire) {
    case 1: return "GPIB Address";
    case 7: return "Serial";
    case 8: return "IP Address";
    default: return "";
    }
}

void DeviceSearchResultDialog::SetEntries(const DeviceListEntry* entries, int count) {
    list_->DeleteAllItems();
    // A negative count fills nothing, and a count above kMaxEntries shows only the first
    // kMaxEntries entries.
    count = std::clamp(count, 0, kMaxEntries);
    for (int i = 0; i < count; ++i) {
        // The entry is a fixed buffer: never read past it.
        const char* a = entries[i].address;
        list_->InsertItem(i, wxString::FromUTF8(a, strnlen(a, sizeof entries[i].address)));
    }
}

bool DeviceSearchResultDialog::GetSelectedText(std::string& out) const {
    // The list allows a single selection, so the first selected row found is the chosen one.
    const long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0) return false;
    out = list_->GetItemText(row).utf8_string();
    return true;
}

void DeviceSearchResultDialog::OnBnClickedOk() {
    std::string text;
    // With no selected row, the dialog stays open and the earlier selection is kept.
    if (!GetSelectedText(text)) return;
    selected_ = text;
    // Without a modal loop, only the return code is set and the dialog stays open.
    if (IsModal())
        EndModal(wxID_OK);
    else
        SetReturnCode(wxID_OK);
}

void DeviceSearchResultDialog::OnBnClickedCancel() {
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        SetReturnCode(wxID_CANCEL);
}
