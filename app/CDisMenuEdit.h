#pragma once
// An edit field that shows no context menu at all; typing, selecting and the
// copy/paste keys work as usual.
#include <wx/textctrl.h>

class CDisMenuEdit : public wxTextCtrl {
public:
    CDisMenuEdit(wxWindow* parent, wxWindowID id, const wxString& value = wxString(),
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0);
    // Counts the menus refused (for tests).
    int RefusedMenus() const { return refused_; }

private:
    void OnContextMenu(wxContextMenuEvent& event);
    void OnRightButton(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    int refused_ = 0;
};
