/*
 * Paints a group box itself instead of using a native one. The caption and the box rectangle are
 * cached by PreSubclassWindow; Render refreshes only the caption from the label, so box_ keeps the
 * size it had when PreSubclassWindow last ran. OnPaint clears to the parent's background and calls
 * Render, which chooses between the etched frame with a filled caption strip (any mode but 4) and
 * the filled, centred-caption face (mode 4).
 */
#include "app/CGroupBoxEx.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/settings.h>

CGroupBoxEx::CGroupBoxEx(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size)
    : wxWindow(parent, id, pos, size, wxBORDER_NONE) {
    SetLabel(caption);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Runs at construction, so box_ is the initial client size; a later resize does not move the
    // frame until PreSubclassWindow is called again.
    PreSubclassWindow();
    Bind(wxEVT_PAINT, &CGroupBoxEx::OnPaint, this);
}

void CGroupBoxEx::PreSubclassWindow() {
    caption_ = GetLabel();
    box_ = wxRect(wxPoint(0, 0), GetClientSize());
}

void CGroupBoxEx::SetColorMode(int mode) {
    mode_ = mode;
    // Other modes keep the current fill colour.
    if (mode == 1) fill_ = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
}

namespace {
void EtchedFrame(wxDC& dc, const wxRect& r) {
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    // The shadow rectangle and the highlight rectangle offset by one pixel together give the
    // etched look.
    dc.DrawRectangle(r.x, r.y, r.width - 1, r.height - 1);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)));
    dc.DrawRectangle(r.x + 1, r.y + 1, r.width - 1, r.height - 1);
}
}  // namespace

void CGroupBoxEx::Render(wxDC& dc) {
    caption_ = GetLabel();
    // The changers restore the caller's font, pen, brush and text colour when Render returns,
    // since it may draw into any context.
    wxDCFontChanger keepFont(dc);
    wxDCPenChanger keepPen(dc, *wxBLACK_PEN);
    wxDCBrushChanger keepBrush(dc, *wxTRANSPARENT_BRUSH);
    wxDCTextColourChanger keepText(dc);
    if (mode_ == 4) {
        wxFont f = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
        f.SetWeight(wxFONTWEIGHT_NORMAL);
        f.SetPixelSize(wxSize(0, 14));
        dc.SetFont(f);
    } else {
        dc.SetFont(GetFont());
    }
    wxCoord cx = 0, cy = 0;
    // An empty caption is measured as " " to get the line height, then given zero width.
    dc.GetTextExtent(caption_.empty() ? wxString(" ") : caption_, &cx, &cy);
    if (caption_.empty()) cx = 0;
    const int left = box_.GetLeft(), top = box_.GetTop();
    const int right = box_.GetRight() + 1, bottom = box_.GetBottom() + 1;
    // The frame's top line runs through the caption's vertical middle: with top 0 and a 14-pixel
    // text height, mid is 7.
    const int mid = top + cy / 2;
    const wxRect frame(wxPoint(left, mid), wxPoint(right - 1, bottom - 1));

    if (mode_ == 4) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
        // The whole box is painted in the button-face colour before the fill colour goes over it.
        dc.DrawRectangle(box_);
        dc.SetBrush(wxBrush(fill_));
        dc.DrawRectangle(left, top, right + 1 - left, bottom + 1 - top);
        EtchedFrame(dc, frame);
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc.SetTextForeground(text_);
        // Centred horizontally in the box; with the 14-pixel font the text straddles the frame's
        // top line.
        dc.DrawText(caption_, left + (right - left - cx) / 2, mid - cy / 2);
    } else {
        EtchedFrame(dc, frame);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(fill_));
        // The strip is as wide as the caption, cut at the box's right edge, and one text line high
        // from the top; no caption text is drawn in this mode.
        dc.DrawRectangle(left, top, std::min(left + cx, right) - left, cy);
    }
}

void CGroupBoxEx::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // Clearing to the parent's colour makes the area around the frame blend with the parent.
    dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour()));
    dc.Clear();
    Render(dc);
}
