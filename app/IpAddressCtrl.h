#pragma once
// An IPv4 address field: four number fields of 0..255 between dots. Typing a
// dot or a third digit moves on to the next field; every change of a field
// is reported.
#include <array>
#include <functional>
#include <string>

#include <wx/panel.h>

class wxTextCtrl;

class IpAddressCtrl : public wxPanel {
public:
    IpAddressCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

    // The four numbers; a field left blank reads as 0.
    std::string GetText() const;
    // Up to four decimal numbers separated by dots; each clamped to 0..255.
    void SetText(const std::string& dotted);
    void SetFields(const std::array<int, 4>& fields);
    void SetOnFieldChanged(std::function<void()> f) { onChanged_ = std::move(f); }
    wxTextCtrl* Field(int i) const { return fields_[static_cast<size_t>(i)]; }

private:
    void OnText(int index);
    void OnChar(int index, wxKeyEvent& event);

    std::array<wxTextCtrl*, 4> fields_{};
    std::function<void()> onChanged_;
};
