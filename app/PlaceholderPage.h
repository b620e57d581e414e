#pragma once
// The page that stands in for a step page until its own page is built in:
// the step's name in a framed box and a short note.
#include <wx/panel.h>

class PlaceholderPage : public wxPanel {
public:
    PlaceholderPage(wxWindow* parent, const wxString& title, const wxString& note);
};
