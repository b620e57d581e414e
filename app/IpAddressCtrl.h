#pragma once
// An IPv4 address field: four number fields of 0..255 between dots. Typing a
// dot or a third digit moves on to the next field; a dot typed right after
// such an automatic move is that move. A click that enters a field selects
// its text, as a double click does, and a digit replaces a field that holds
// only 0 or is full, so typing after a click gives what was typed. A number
// over 255 is refused with a notice. Pasting a dotted address fills all four
// fields. Every change of a field is reported.
#include <array>
#include <functional>
#include <string>

#include <wx/panel.h>

class wxTextCtrl;
class wxKeyEvent;
class wxMouseEvent;
class wxClipboardTextEvent;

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
    // The field that takes the next key (the one the control last moved to
    // or that got the focus).
    int CurrentField() const { return current_; }
    // Gives all four fields one accessible name (the caption beside them).
    void SetFieldNames(const wxString& caption);

private:
    void OnText(int index);
    void OnChar(int index, wxKeyEvent& event);
    void OnLeftDown(int index, wxMouseEvent& event);
    void OnDoubleClick(int index);
    void OnLeftUp(int index, wxMouseEvent& event);
    void OnPaste(int index, wxClipboardTextEvent& event);
    // Puts the typed or pasted text in place of the field's from..to when the
    // result is a number the field can hold; otherwise says why and leaves
    // the field as it was.
    bool Accept(int index, long from, long to, const wxString& insert);
    void MoveTo(int index);

    std::array<wxTextCtrl*, 4> fields_{};
    std::function<void()> onChanged_;
    int current_ = 0;
    // The field the last digit key went to: only a typed third digit moves on.
    int typedInto_ = -1;
    // The field reached by the automatic move, until the next key.
    int autoMovedTo_ = -1;
    // The field whose number a double click selected, until the button is up.
    int selectOnRelease_ = -1;
};
