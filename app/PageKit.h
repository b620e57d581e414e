#pragma once
// Pieces the step pages share: the banner with the page title, the heading
// strips above the frames, the frames themselves and plain labels.
#include <functional>
#include <vector>

#include <wx/colour.h>
#include <wx/window.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class CGroupBoxEx;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;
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
// Places a row of controls between left and right at their natural widths,
// the spare room shared out between them, at a smaller font when the page's
// is too wide: a fixed cell narrower than its text clips it (and the toolkit
// complains on every layout).
void PlaceRow(const std::vector<wxWindow*>& row, int left, int right, int y);
// A number field that shows a lone 0 takes the first digit typed in its
// place, wherever the caret stood: "0" then "2" is 2, never 20.
void TypeOverLoneZero(wxTextCtrl* edit);

// The small up/down arrows beside a number field; a click on the upper half
// steps up, on the lower half down.
class SpinArrows : public wxWindow {
public:
    SpinArrows(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);
    void SetOnStep(std::function<void(int step)> f) { onStep_ = std::move(f); }
    // As a click would.
    void Step(int step);
    bool Enable(bool enable = true) override {
        const bool changed = wxWindow::Enable(enable);
        Refresh();
        return changed;
    }

private:
    void OnPaint(wxPaintEvent& event);
    std::function<void(int)> onStep_;
};
