/*
 * Builds the pieces every step page shares: a title banner drawn into a bitmap, a heading strip
 * over a group box, labels on a frame's face, a row layout, small spin arrows and a number-field
 * key handler. The banner bitmap is painted by BannerBitmap, which blends colours through Mix.
 * PlaceRow sets positions and sizes only; it reads each control's best size, so it must run after
 * the controls exist with their text. SpinArrows hands every click or Step call to the callback
 * set with SetOnStep.
 */
#include "app/PageKit.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include "app/CGroupBoxEx.h"

namespace {

// Blends linearly from a at t 0 to b at t 1, each channel truncated; 0 and 200 at 0.75 give 150.
wxColour Mix(const wxColour& a, const wxColour& b, double t) {
    auto m = [t](int x, int y) { return static_cast<unsigned char>(x + (y - x) * t); };
    return wxColour(m(a.Red(), b.Red()), m(a.Green(), b.Green()), m(a.Blue(), b.Blue()));
}

// A band that runs from the title colour into the page colour, with a thin
// light line at its foot.
wxBitmap BannerBitmap(int width, int height, const wxString& title, const PageColours& c) {
    wxBitmap bmp(width, height, 24);
    wxMemoryDC dc(bmp);
    // Runs from the title colour on the left to three quarters of the way to the page colour on
    // the right.
    dc.GradientFillLinear(wxRect(0, 0, width, height), c.title, Mix(c.title, c.page, 0.75), wxEAST);
    // The largest size up to 13 points at which the title fits.
    wxFont f(wxFontInfo(13).Family(wxFONTFAMILY_SWISS).Bold());
    dc.SetFont(f);
    // Drops one point at a time while the title is wider than width - 14; at 8 points it stops,
    // and a title still too wide is drawn anyway.
    while (f.GetPointSize() > 8 && dc.GetTextExtent(title).x > width - 14) {
        f.SetPointSize(f.GetPointSize() - 1);
        dc.SetFont(f);
    }
    dc.SetTextForeground(*wxWHITE);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // Centred vertically by the font's character height.
    dc.DrawText(title, 8, (height - dc.GetCharHeight()) / 2);
    // A light line above a darker one at the foot of the band.
    dc.SetPen(wxPen(Mix(c.page, *wxWHITE, 0.5)));
    dc.DrawLine(0, height - 2, width, height - 2);
    dc.SetPen(wxPen(Mix(c.title, *wxBLACK, 0.3)));
    dc.DrawLine(0, height - 1, width, height - 1);
    // Releases the bitmap from the memory DC before it is returned.
    dc.SelectObject(wxNullBitmap);
    return bmp;
}

}  // namespace

// The banner is 262 x 44 at the page's corner; the title is trimmed at both ends only for drawing.
wxStaticBitmap* AddPageBanner(wxWindow* page, wxWindowID titleId, const wxString& title, const PageColours& c) {
    // The title is drawn into the banner: a label over a picture does not
    // show through on every toolkit.
    auto* banner = new wxStaticBitmap(page, titleId, BannerBitmap(262, 44, title.Strip(wxString::both), c),
                                      wxPoint(0, 0), wxSize(262, 44));
    // Keeps the untrimmed title as the control's label, though only the bitmap is seen.
    banner->SetLabel(title);
    return banner;
}

CGroupBoxEx* AddPageFrame(wxWindow* page, wxWindowID frameId, wxWindowID headingId, const wxString& heading,
                          const wxRect& box, const PageColours& c) {
    // An 18-high strip ending 2 above the box, with the bold heading inset 6 on each side.
    auto* strip = new wxWindow(page, wxID_ANY, wxPoint(box.x, box.y - 20), wxSize(box.width, 18));
    strip->SetBackgroundColour(c.heading);
    auto* text = new wxStaticText(page, headingId, heading, wxPoint(box.x + 6, box.y - 19), wxSize(box.width - 12, 16),
                                  wxST_NO_AUTORESIZE);
    wxFont f = text->GetFont();
    f.SetWeight(wxFONTWEIGHT_BOLD);
    text->SetFont(f);
    text->SetBackgroundColour(c.heading);
    // The frame has no caption of its own; the strip above carries the heading.
    auto* frame = new CGroupBoxEx(page, frameId, wxString(), box.GetPosition(), box.GetSize());
    frame->SetColorMode(4);
    frame->SetBkColor(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    return frame;
}

wxStaticText* AddFrameLabel(wxWindow* page, const wxString& text, const wxPoint& pos, int width) {
    auto* label = new wxStaticText(page, wxID_ANY, text, pos, wxSize(width, -1));
    label->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    return label;
}

void PlaceRow(const std::vector<wxWindow*>& row, int left, int right, int y) {
    // Returns at once on an empty row, which would otherwise divide by zero for the cell width.
    if (row.empty()) return;
    std::vector<int> widths;
    int total = 0;
    for (wxWindow* w : row) {
        widths.push_back(w->GetBestSize().x);
        total += widths.back();
    }
    // A row too long for its frame at the page's font takes the next smaller
    // one in equal cells. (The toolkit measures a new font only once the
    // control is on the screen, so the smaller widths cannot be asked for.)
    if (total > right - left) {
        // Each control gets an equal cell and the last takes the remainder: 100 over 3 controls
        // gives 33, 33 and 34.
        const int cell = (right - left) / static_cast<int>(row.size());
        for (size_t i = 0; i < row.size(); ++i) {
            row[i]->SetFont(row[i]->GetFont().Smaller());
            widths[i] = cell;
        }
        widths.back() = right - left - cell * (static_cast<int>(row.size()) - 1);
        total = right - left;
    }
    const int gaps = static_cast<int>(row.size()) - 1;
    // Spare room is split evenly per gap, with the remainder of the division left at the right; 30
    // spare across 3 controls puts 15 in each gap. A single control stays at left.
    const int spare = std::max(0, right - left - total);
    int x = left;
    for (size_t i = 0; i < row.size(); ++i) {
        // Only position and width change; each control keeps its height.
        row[i]->SetSize(x, y, widths[i], row[i]->GetSize().y);
        x += widths[i] + (gaps > 0 ? spare / gaps : 0);
    }
}

SpinArrows::SpinArrows(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, wxBORDER_NONE) {
    // The paint handler draws the whole face, so the background is not erased first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &SpinArrows::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        // The upper half steps +1 and the lower half -1; a disabled control ignores clicks.
        if (IsEnabled()) Step(e.GetY() < GetClientSize().y / 2 ? +1 : -1);
    });
}

void SpinArrows::Step(int step) {
    if (onStep_) onStep_(step);
}

void SpinArrows::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize c = GetClientSize();
    const int half = c.y / 2;
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    // Two boxes; the lower one takes the extra pixel when the height is odd.
    dc.DrawRectangle(0, 0, c.x, half);
    dc.DrawRectangle(0, half, c.x, c.y - half);
    const wxColour ink = IsEnabled() ? wxColour(40, 40, 40) : wxColour(160, 160, 160);
    dc.SetPen(wxPen(ink));
    dc.SetBrush(wxBrush(ink));
    const int mx = c.x / 2;
    // Each triangle is 8 wide, its base 4 from the middle line and its tip 8 from it.
    const wxPoint up[3] = {{mx - 4, half - 4}, {mx + 4, half - 4}, {mx, half - 8}};
    const wxPoint down[3] = {{mx - 4, half + 4}, {mx + 4, half + 4}, {mx, half + 8}};
    dc.DrawPolygon(3, up);
    dc.DrawPolygon(3, down);
}

void TypeOverLoneZero(wxTextCtrl* edit) {
    edit->Bind(wxEVT_CHAR, [edit](wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        // Non-digits, and any field that is not exactly "0", go to the normal handling.
        if (key < '0' || key > '9' || edit->GetValue() != "0") {
            e.Skip();
            return;
        }
        // Replaces the whole text and puts the caret at its end; the event is not skipped, so the
        // digit is not inserted a second time.
        edit->SetValue(wxString(static_cast<wxChar>(key)));
        edit->SetInsertionPointEnd();
    });
}
