#pragma once
// The report canvas on a wx device context: report units (0.1 mm, y up)
// scaled so that 2160 units span the given pixel width, as the main view
// shows the paper.
#include <array>

#include <wx/dc.h>
#include <wx/font.h>

#include "report/ReportPainter.h"

class WxReportCanvas : public ReportCanvas {
public:
    // The width in report units that the client width shows.
    static constexpr int kUnitsAcross = 2160;

    WxReportCanvas(wxDC& dc, int clientWidth);

    void SelectFont(int style) override;
    TextSize MeasureText(const std::string& text) override;
    void DrawText(int x, int y, const std::string& text) override;
    void DrawLine(int x1, int y1, int x2, int y2) override;
    void DrawCell(int left, int top, int right, int bottom, bool grey) override;

    int ToPixels(int units) const;
    // The character height of a style in report units (3.75 units a point).
    static int FontHeightUnits(int style);

private:
    wxDC& dc_;
    double scale_;
    std::array<wxFont, 6> fonts_;
};
