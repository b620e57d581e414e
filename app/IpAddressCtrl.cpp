#include "app/IpAddressCtrl.h"

#include <algorithm>

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/NumberText.h"

IpAddressCtrl::IpAddressCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size, wxBORDER_NONE) {
    SetBackgroundColour(*wxWHITE);
    const int w = (size.x - 3 * 6) / 4;
    for (int i = 0; i < 4; ++i) {
        auto* f = new wxTextCtrl(this, wxID_ANY, wxString(), wxPoint(i * (w + 6), 0), wxSize(w, size.y),
                                 wxTE_CENTRE | wxBORDER_NONE);
        f->SetMaxLength(3);
        f->Bind(wxEVT_TEXT, [this, i](wxCommandEvent&) { OnText(i); });
        f->Bind(wxEVT_CHAR, [this, i](wxKeyEvent& e) { OnChar(i, e); });
        fields_[static_cast<size_t>(i)] = f;
        if (i < 3) new wxStaticText(this, wxID_ANY, ".", wxPoint(i * (w + 6) + w + 1, size.y / 2 - 9));
    }
}

std::string IpAddressCtrl::GetText() const {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        if (i) out += '.';
        out += numtext::FormatInt(numtext::ParseLeadingIntClamped(fields_[static_cast<size_t>(i)]->GetValue().utf8_string()));
    }
    return out;
}

void IpAddressCtrl::SetFields(const std::array<int, 4>& v) {
    for (int i = 0; i < 4; ++i) {
        const int n = std::clamp(v[static_cast<size_t>(i)], 0, 255);
        fields_[static_cast<size_t>(i)]->ChangeValue(wxString::Format("%d", n));
    }
}

void IpAddressCtrl::SetText(const std::string& dotted) {
    std::array<int, 4> v{};
    size_t at = 0;
    for (int i = 0; i < 4 && at <= dotted.size(); ++i) {
        const size_t dot = dotted.find('.', at);
        const std::string part = dotted.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        v[static_cast<size_t>(i)] = numtext::ParseLeadingIntClamped(part);
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    SetFields(v);
}

void IpAddressCtrl::OnText(int index) {
    wxTextCtrl* f = fields_[static_cast<size_t>(index)];
    const std::string text = f->GetValue().utf8_string();
    std::string digits;
    for (char c : text)
        if (numtext::IsDigit(c)) digits += c;
    if (!digits.empty() && numtext::ParseLeadingIntClamped(digits) > 255) digits = "255";
    if (digits != text) {
        f->ChangeValue(wxString::FromUTF8(digits));
        f->SetInsertionPointEnd();
    }
    if (digits.size() == 3 && index < 3 && f->HasFocus()) fields_[static_cast<size_t>(index + 1)]->SetFocus();
    if (onChanged_) onChanged_();
}

void IpAddressCtrl::OnChar(int index, wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == '.') {
        if (index < 3) {
            fields_[static_cast<size_t>(index + 1)]->SetFocus();
            fields_[static_cast<size_t>(index + 1)]->SelectAll();
        }
        return;
    }
    // Digits and the editing keys only.
    if (key >= 32 && key < 127 && !numtext::IsDigit(static_cast<char>(key))) return;
    event.Skip();
}
