#include "app/IpAddressCtrl.h"

#include <algorithm>

#include <wx/clipbrd.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "app/AccessibleName.h"
#include "core/NumberText.h"
#include "platform/Notifier.h"

namespace {

// Four groups of one to three digits, each 0..255, between dots.
bool IsDottedAddress(const std::string& text) {
    int groups = 1, digits = 0, value = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0) return false;
            ++groups;
            digits = value = 0;
        } else if (!numtext::IsDigit(c) || ++digits > 3 || (value = value * 10 + (c - '0')) > 255) {
            return false;
        }
    }
    return groups == 4 && digits > 0;
}

// The range a key or a paste replaces: the selection, or the caret.
void SelectionOrCaret(wxTextCtrl* f, long& from, long& to) {
    f->GetSelection(&from, &to);
    if (from == to) from = to = f->GetInsertionPoint();
}

}  // namespace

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
        f->Bind(wxEVT_LEFT_DOWN, [this, i](wxMouseEvent& e) { OnLeftDown(i, e); });
        f->Bind(wxEVT_LEFT_DCLICK, [this, i](wxMouseEvent&) { OnDoubleClick(i); });
        f->Bind(wxEVT_LEFT_UP, [this, i](wxMouseEvent& e) { OnLeftUp(i, e); });
        f->Bind(wxEVT_TEXT_PASTE, [this, i](wxClipboardTextEvent& e) { OnPaste(i, e); });
        f->Bind(wxEVT_SET_FOCUS, [this, i](wxFocusEvent& e) {
            current_ = i;
            e.Skip();
        });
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
    typedInto_ = autoMovedTo_ = -1;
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

void IpAddressCtrl::SetFieldNames(const wxString& caption) {
    for (int i = 0; i < 4; ++i)
        SetAccessibleName(fields_[static_cast<size_t>(i)], wxString::Format("%s %d", caption, i + 1));
}

void IpAddressCtrl::MoveTo(int index) {
    current_ = index;
    fields_[static_cast<size_t>(index)]->SetFocus();
    fields_[static_cast<size_t>(index)]->SelectAll();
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
    // A typed key may change the field twice (the selection it replaces goes
    // first), so the mark stays until the move or the next key.
    if (typedInto_ == index && digits.size() == 3 && index < 3) {
        typedInto_ = -1;
        MoveTo(index + 1);
        autoMovedTo_ = index + 1;
    }
    if (onChanged_) onChanged_();
}

void IpAddressCtrl::OnChar(int index, wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const bool afterAutoMove = autoMovedTo_ == index;
    autoMovedTo_ = -1;
    typedInto_ = -1;
    current_ = index;
    if (key == '.') {
        // The dot that follows three digits only confirms the move they made.
        if (!afterAutoMove && index < 3) MoveTo(index + 1);
        return;
    }
    // Digits and the editing keys only.
    if (key >= 32 && key < 127 && !numtext::IsDigit(static_cast<char>(key))) return;
    if (!numtext::IsDigit(static_cast<char>(key))) {
        event.Skip();
        return;
    }
    // The digit replaces the selection; a field that holds only its 0, or
    // that is full, is replaced by it (it could not take it otherwise).
    wxTextCtrl* f = fields_[static_cast<size_t>(index)];
    long from = 0, to = 0;
    SelectionOrCaret(f, from, to);
    const long length = f->GetLastPosition();
    if (f->GetValue() == "0" || (from == to && length >= 3)) {
        from = 0;
        to = length;
    }
    typedInto_ = index;
    if (!Accept(index, from, to, wxString(static_cast<wxChar>(key)))) typedInto_ = -1;
}

void IpAddressCtrl::OnLeftDown(int index, wxMouseEvent& event) {
    wxTextCtrl* f = fields_[static_cast<size_t>(index)];
    if (wxWindow::FindFocus() == f) {
        event.Skip();
        return;
    }
    // A click that enters a field selects its text; the toolkit does not get
    // the click, so it places no caret in the middle of the number.
    MoveTo(index);
}

void IpAddressCtrl::OnDoubleClick(int index) {
    // A double click selects the number, as in any text field. The toolkit
    // saw only the second click, which it takes for a caret on release.
    MoveTo(index);
    selectOnRelease_ = index;
}

void IpAddressCtrl::OnLeftUp(int index, wxMouseEvent& event) {
    event.Skip();
    if (selectOnRelease_ != index) return;
    selectOnRelease_ = -1;
    // After the toolkit's own handling of the release, which places its caret.
    CallAfter([this, index] {
        if (wxWindow::FindFocus() == fields_[static_cast<size_t>(index)]) MoveTo(index);
    });
}

bool IpAddressCtrl::Accept(int index, long from, long to, const wxString& insert) {
    wxTextCtrl* f = fields_[static_cast<size_t>(index)];
    const wxString old = f->GetValue();
    const wxString text = old.Left(static_cast<size_t>(from)) + insert + old.Mid(static_cast<size_t>(to));
    const std::string digits = text.utf8_string();
    if (digits.size() > 3 || !numtext::AllDigits(digits)) {
        wxBell();
        return false;
    }
    if (numtext::ParseLeadingIntClamped(digits) > 255) {
        platform::Notify(digits + " is not a valid entry. Please specify a value between 0 and 255.", "Ostrel",
                         platform::NotifyIcon::Exclamation);
        // Selected for typing again once the key has been dealt with: the
        // toolkit places its caret after our handler.
        CallAfter([this, index] { MoveTo(index); });
        return false;
    }
    f->ChangeValue(text);
    f->SetInsertionPoint(from + static_cast<long>(insert.length()));
    OnText(index);
    return true;
}

void IpAddressCtrl::OnPaste(int index, wxClipboardTextEvent&) {
    wxString pasted;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT))
            wxTheClipboard->GetData(data);
        wxTheClipboard->Close();
        pasted = data.GetText().Strip(wxString::both);
    }
    // A whole address fills the four fields; text without a dot is typed
    // text, and any other dotted text is refused.
    typedInto_ = -1;
    if (!pasted.Contains(".")) {
        long from = 0, to = 0;
        SelectionOrCaret(fields_[static_cast<size_t>(index)], from, to);
        Accept(index, from, to, pasted);
        return;
    }
    if (!IsDottedAddress(pasted.utf8_string())) {
        wxBell();
        return;
    }
    SetText(pasted.utf8_string());
    MoveTo(index);
    if (onChanged_) onChanged_();
}
