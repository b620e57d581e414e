#include "app/PlaceholderPage.h"

#include <wx/settings.h>
#include <wx/stattext.h>

#include "app/CGroupBoxEx.h"

PlaceholderPage::PlaceholderPage(wxWindow* parent, SettingData& settings, QMConnect& meter, const wxString& title,
                                 const wxString& note)
    : StepPage(parent, settings, meter) {
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    SetBackgroundColour(face);
    auto* box = new CGroupBoxEx(this, wxID_ANY, title, wxPoint(8, 8), wxSize(246, 120));
    box->SetColorMode(4);
    // The caption is drawn in the box's text colour (white), so give the box
    // a darker face than the page for it to read.
    box->SetBkColor(wxColour(70, 90, 160));
    auto* text = new wxStaticText(this, wxID_ANY, note, wxPoint(18, 34), wxSize(226, 84));
    text->SetForegroundColour(*wxWHITE);
    text->SetBackgroundColour(wxColour(70, 90, 160));
    text->Wrap(222);
}
