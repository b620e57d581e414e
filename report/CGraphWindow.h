#pragma once
// One graph of the measurement view: the trend of up to eleven quantities
// (mode 0) or the curves of one stability method (modes 1..5). The window
// only draws; its stores and settings are a GraphModel that the trend page
// feeds. Painting is double-buffered; Render() draws the same picture into a
// bitmap (tests, benchmarks).
#include <cstdint>
#include <map>
#include <string>

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/window.h>

#include "core/GraphModel.h"

struct TrendSetup;

wxColour ColourFromRef(uint32_t bgr);

class CGraphWindow : public wxWindow {
public:
    static constexpr uint32_t ColourBackground = 0x000000;
    static constexpr uint32_t ColourShade = 0x3C3C3C;
    static constexpr uint32_t ColourGrid = 0x808080;
    static constexpr uint32_t ColourTitle = 0xFFC84B;
    static constexpr uint32_t ColourText = 0xFFFFFF;

    // model and setup outlive the window; setup names the trend functions.
    CGraphWindow(GraphModel* model, const TrendSetup* setup);
    bool Create(wxWindow* parent, int id, const wxRect& rect);
    void Redraw() { Refresh(false); }

    GraphModel& Model() { return *model_; }
    // Draws the whole graph at the given size into out.
    void Render(wxBitmap& out, const wxSize& size);

    // Pixel of a value (single precision as the scale uses it); false when
    // the value is no value or not finite.
    static bool ValueToPoint(const GraphModel& m, int w, int h, float t, float v, float top, float bottom,
                             wxPoint& out);

private:
    void OnPaint(wxPaintEvent& event);
    void DrawGraticule(wxDC& dc, int w, int h);
    void DrawTrend(wxDC& dc, int w, int h);
    void DrawTrendScale(wxDC& dc, int w, int h);
    // Returns the shade marker's x (0: no shade).
    int DrawSeries(wxDC& dc, int w, int h);
    void DrawSeriesScale(wxDC& dc, int w, int h);
    void DrawSecPerDiv(wxDC& dc, int w, int h, int lineHeight);
    // Extent of a text in font_, measured once: the font never changes.
    wxSize TextExtent(wxDC& dc, const std::string& text);

    GraphModel* model_;
    const TrendSetup* setup_;
    wxFont font_;
    std::map<std::string, wxSize> extents_;
    wxBitmap buffer_;  // the paint's picture, kept while the size stays
};
