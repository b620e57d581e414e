/*
 * Draws the report on a wx device context, turning report units into pixels by one scale factor.
 * The constructor picks the scale from the client width, builds all six fonts at heights taken
 * from FontHeightUnits, and selects style 0. The draw methods then map each coordinate through
 * ToPixels, with y negated because report y grows upward. MeasureText converts pixels back, so
 * layouts only ever work in report units.
 */
#include "report/WxReportCanvas.h"

#include <cmath>

#include <wx/brush.h>
#include <wx/pen.h>

namespace {

struct FontSpec {
    const char* face;
    int points;
    bool bold, italic, underline;
};
// Arial and Times New Roman map to metric-compatible faces where installed.
constexpr FontSpec kFonts[6] = {
    {"Arial", 9, false, false, false},           {"Arial", 9, false, false, false},
    {"Arial", 8, false, false, false},           {"Times New Roman", 9, true, true, false},
    {"Times New Roman", 10, false, true, true},  {"Arial", 18, false, false, false},
};

}  // namespace

// A style outside 0..5 falls back to style 0. Example: 9 points give (270 + 4) / 8 = 34 units, 10
// points give 38, and 18 points give 68.
int WxReportCanvas::FontHeightUnits(int style) {
    // points x 30 / 8, rounded half away from zero.
    const int p = kFonts[style < 0 || style > 5 ? 0 : style].points;
    return (p * 30 + 4) / 8;
}

// A client width of 0 or less keeps a scale of 1, one pixel per unit. A width of 1080 pixels gives
// 0.5, so a 9-point font of 34 units becomes 17 pixels.
WxReportCanvas::WxReportCanvas(wxDC& dc, int clientWidth)
    : dc_(dc), scale_(clientWidth > 0 ? static_cast<double>(clientWidth) / kUnitsAcross : 1.0) {
    dc_.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc_.SetTextForeground(*wxBLACK);
    dc_.SetPen(wxPen(*wxBLACK, 1));
    for (int s = 0; s < 6; ++s) {
        const FontSpec& f = kFonts[s];
        // At least 1 pixel, so a very narrow window still gets a valid font height.
        const int px = std::max(1, static_cast<int>(std::lround(FontHeightUnits(s) * scale_)));
        wxFontInfo info(wxSize(0, px));
        info.FaceName(f.face).Family(f.face[0] == 'T' ? wxFONTFAMILY_ROMAN : wxFONTFAMILY_SWISS);
        if (f.bold) info.Bold();
        if (f.italic) info.Italic();
        if (f.underline) info.Underlined();
        fonts_[static_cast<size_t>(s)] = wxFont(info);
    }
    dc_.SetFont(fonts_[0]);
}

int WxReportCanvas::ToPixels(int units) const { return static_cast<int>(std::lround(units * scale_)); }

void WxReportCanvas::SelectFont(int style) { dc_.SetFont(fonts_[static_cast<size_t>(style < 0 || style > 5 ? 0 : style)]); }

TextSize WxReportCanvas::MeasureText(const std::string& text) {
    wxCoord w = 0, h = 0;
    dc_.GetTextExtent(wxString::FromUTF8(text), &w, &h);
    // Rounded up, so a measured text never comes out narrower in units than it is drawn.
    return {static_cast<int>(std::ceil(w / scale_)), static_cast<int>(std::ceil(h / scale_))};
}

void WxReportCanvas::DrawText(int x, int y, const std::string& text) {
    dc_.DrawText(wxString::FromUTF8(text), ToPixels(x), ToPixels(-y));
}

void WxReportCanvas::DrawLine(int x1, int y1, int x2, int y2) {
    dc_.SetPen(wxPen(*wxBLACK, 1));
    dc_.DrawLine(ToPixels(x1), ToPixels(-y1), ToPixels(x2), ToPixels(-y2));
}

void WxReportCanvas::DrawCell(int left, int top, int right, int bottom, bool grey) {
    dc_.SetPen(*wxBLACK_PEN);
    dc_.SetBrush(grey ? *wxGREY_BRUSH : *wxWHITE_BRUSH);
    const int l = ToPixels(left), t = ToPixels(-top);
    // The +1 takes in the right and bottom edge pixels, so neighbouring cells share one border
    // line.
    dc_.DrawRectangle(l, t, ToPixels(right) - l + 1, ToPixels(-bottom) - t + 1);
}
