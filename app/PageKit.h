#pragma once
// Pieces the step pages share: the banner with the page title, the heading
// strips above the frames, the frames themselves and plain labels.
#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class CGroupBoxEx;
class wxStaticBitmap;
class wxStaticText;
class wxWindow;

struct PageColours {
    wxColour page;     // the page's own background
    wxColour heading;  // text background of the frame headings
    wxColour title;    // text background of the page title
};

// The banner across the top of a page with the title on it (height 44).
wxStaticBitmap* AddPageBanner(wxWindow* page, wxWindowID titleId, const wxString& title, const PageColours& c);
// A frame in the button-face colour with its heading strip above it.
CGroupBoxEx* AddPageFrame(wxWindow* page, wxWindowID frameId, wxWindowID headingId, const wxString& heading,
                          const wxRect& box, const PageColours& c);
// A label on a frame's face.
wxStaticText* AddFrameLabel(wxWindow* page, const wxString& text, const wxPoint& pos, int width = -1);
