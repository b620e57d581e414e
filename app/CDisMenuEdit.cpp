#include "app/CDisMenuEdit.h"

CDisMenuEdit::CDisMenuEdit(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                           const wxSize& size, long style)
    : wxTextCtrl(parent, id, value, pos, size, style) {
    Bind(wxEVT_CONTEXT_MENU, &CDisMenuEdit::OnContextMenu, this);
    // The toolkit opens its own menu from the right button: take it away there.
    Bind(wxEVT_RIGHT_DOWN, &CDisMenuEdit::OnRightButton, this);
    Bind(wxEVT_RIGHT_UP, &CDisMenuEdit::OnRightButton, this);
    Bind(wxEVT_KEY_DOWN, &CDisMenuEdit::OnKeyDown, this);
}

void CDisMenuEdit::OnContextMenu(wxContextMenuEvent&) { ++refused_; }

void CDisMenuEdit::OnRightButton(wxMouseEvent& event) {
    if (event.GetEventType() == wxEVT_RIGHT_DOWN) ++refused_;
}

void CDisMenuEdit::OnKeyDown(wxKeyEvent& event) {
    // The menu key and Shift+F10 open the same menu from the keyboard.
    if (event.GetKeyCode() == WXK_MENU || event.GetKeyCode() == WXK_WINDOWS_MENU ||
        (event.GetKeyCode() == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT)) {
        ++refused_;
        return;
    }
    event.Skip();
}
