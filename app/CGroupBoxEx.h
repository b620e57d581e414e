#pragma once
// A group box that paints itself: mode 0 draws an etched frame with a filled
// strip where the caption would stand, mode 4 a filled face with the caption
// centred on the frame's top line.
#include <string>

#include <wx/window.h>

class CGroupBoxEx : public wxWindow {
public:
    CGroupBoxEx(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size);

    // Takes the caption and the box rectangle from the window as it now is.
    void PreSubclassWindow();
    void SetBkColor(const wxColour& colour) { fill_ = colour; }
    // Mode 1 also takes the system's button-face colour as fill colour.
    void SetColorMode(int mode);
    int GetColorMode() const { return mode_; }
    const wxColour& GetBkColor() const { return fill_; }
    const wxColour& GetTextColor() const { return text_; }
    const wxRect& GetBoxRect() const { return box_; }

    // Draws the box into any context (the paint handler uses it). The caption
    // is not clipped to the box.
    void Render(wxDC& dc);

private:
    void OnPaint(wxPaintEvent& event);

    wxString caption_;
    wxRect box_;
    wxColour text_{255, 255, 255};
    wxColour fill_{137, 202, 159};
    int mode_ = 0;
};
