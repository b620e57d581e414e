/*
 * Draws one graph from a GraphModel into an off-screen 24-bit bitmap and blits it on paint. Render
 * clears the bitmap and draws the graticule unless gridStyle is 2. Then it draws either the trend
 * traces (drawMode 0) or one stability store's curves (modes 1 to 5), and ORs a grey shade over
 * the columns left of the marker that DrawSeries returns. PixelMap maps values to pixels and keeps
 * off-window points inside a band eight times the window size. The drawing passes write back into
 * the model: xStart is set to 0, and DrawSeries stores its auto range, which DrawSeriesScale then
 * prints, so the scale is drawn after the curves.
 */
#include "report/CGraphWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/settings.h>

#include "core/NameTables.h"
#include "core/TrendPoints.h"
#include "core/TrendSetup.h"

// The low byte is red: 0xFFC84B gives red 0x4B, green 0xC8 and blue 0xFF.
wxColour ColourFromRef(uint32_t c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

namespace {

// "%.3f", or "-----" for no value (never "nan" or "inf" on screen).
std::string Fixed3(float v) {
    if (IsInvalidTrendValue(v) || !std::isfinite(v)) return "-----";
    char b[64];
    std::snprintf(b, sizeof b, "%.3f", static_cast<double>(v));
    return b;
}

// Pixel coordinates stay in a band around the window: far-off values are
// placed off the window, never converted from a float that does not fit.
float BandOf(int size) { return 8.0f * static_cast<float>(std::max(size, 1)); }
// NaN maps to 0. With a window 100 wide the band is 800, so 5000 becomes 800 and -5000 becomes
// -800.
int ClampToBand(float v, float band) {
    if (std::isnan(v)) return 0;
    if (v > band) return static_cast<int>(band);
    if (v < -band) return static_cast<int>(-band);
    return static_cast<int>(v);
}

// Value to pixel, with what stays the same along a trace worked out once (a
// repaint maps every stored sample).
struct PixelMap {
    // A span that is zero or negative is replaced by 1, which avoids a division by zero. A flat
    // range is one where top equals bottom.
    PixelMap(const GraphModel& m, int w, int h, float top, float bottom)
        : h(h), fw(static_cast<float>(w)), fh(static_cast<float>(h)), bandX(BandOf(w)), bandY(BandOf(h)),
          xStart(m.xStart), span(m.xSpan > 0 ? m.xSpan : 1.0f), top(top), bottom(bottom), flat(top == bottom) {}
    // t must be finite; false when v is no value.
    bool Map(float t, float v, int& x, int& y) const {
        if (IsInvalidTrendValue(v)) return false;
        const float fx = fw * (t - xStart) / span;
        // In a flat range, a value equal to it is drawn at mid-height.
        if (flat && bottom == v) {
            x = ClampToBand(fx, bandX), y = h / 2;
            return true;
        }
        // Pixel y grows downward, so f is subtracted from h. For h=200, bottom 0, top 10 and v=5:
        // f=100 and y=100.
        const float f = fh * (v - bottom) / (top - bottom);
        if (std::fabs(fx) <= bandX && std::fabs(f) <= bandY) {
            // Inside the bands (the usual case) nothing is clamped.
            x = static_cast<int>(fx), y = h - static_cast<int>(f);
            return true;
        }
        x = ClampToBand(fx, bandX);
        // An empty range puts a different value off the window.
        y = h - ClampToBand(std::isfinite(f) ? f : (f > 0 ? 1e30f : -1e30f), bandY);
        return true;
    }
    int h;
    float fw, fh, bandX, bandY, xStart, span, top, bottom;
    bool flat;
};

// The values and flags of one stability store, whichever kind it is.
struct SeriesView {
    const GraphModel& m;
    // Mode 2 reads the four-curve AveragePoint store (upper, lower, highest, lowest). Every other
    // mode reads the two-curve StabilityPoint store, where curve 0 is the limit and any other
    // index is the value.
    bool average() const { return m.drawMode == 2; }
    size_t size() const { return average() ? m.seriesB.Size() : m.seriesA.Size(); }
    float value(size_t i, int trace) const {
        if (average()) {
            const AveragePoint& p = m.seriesB[i];
            switch (trace) {
                case 0: return p.upper;
                case 1: return p.lower;
                case 2: return p.highest;
                default: return p.lowest;
            }
        }
        const StabilityPoint& p = m.seriesA[i];
        return trace == 0 ? p.limit : p.value;
    }
    int evaluated(size_t i) const { return average() ? m.seriesB[i].evaluated : m.seriesA[i].evaluated; }
    int curves() const { return average() ? 4 : 2; }
};

}  // namespace

// The font is 10 pixels tall, with the default GUI font as the fallback when that face cannot be
// made.
CGraphWindow::CGraphWindow(GraphModel* model, const TrendSetup* setup) : model_(model), setup_(setup) {
    font_ = wxFont(wxFontInfo(wxSize(0, 10)).FaceName("Arial"));
    if (!font_.IsOk()) font_ = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
}

bool CGraphWindow::Create(wxWindow* parent, int id, const wxRect& rect) {
    // The paint handler covers the whole client area, so no background erase is needed, and a
    // resize repaints everything.
    if (!wxWindow::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxFULL_REPAINT_ON_RESIZE)) return false;
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CGraphWindow::OnPaint, this);
    model_->SetCreated();
    return true;
}

void CGraphWindow::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    // A window with no area is not drawn, so no bitmap of zero size is made.
    if (size.x <= 0 || size.y <= 0) return;
    Render(buffer_, size);
    dc.DrawBitmap(buffer_, 0, 0);
}

bool CGraphWindow::ValueToPoint(const GraphModel& m, int w, int h, float t, float v, float top, float bottom,
                                wxPoint& out) {
    if (!std::isfinite(t)) return false;
    return PixelMap(m, w, h, top, bottom).Map(t, v, out.x, out.y);
}

void CGraphWindow::Render(wxBitmap& out, const wxSize& size) {
    const int w = size.x, h = size.y;
    // A bitmap of this size is drawn over: a new one costs more than the
    // picture. Copies of it keep the old picture.
    if (!out.IsOk() || out.GetWidth() != w || out.GetHeight() != h || out.GetDepth() != 24) out.Create(w, h, 24);
    else out.UnShare();
    // Holds the x of the shade edge; 0 means no shade.
    int shadeX = 0;
    {
        // The memory DC lives in its own scope, so the bitmap is released by the DC before it is
        // converted to an image.
        wxMemoryDC dc(out);
        // One-pixel lines stay one pixel wide and keep their colour.
        if (wxGraphicsContext* gc = dc.GetGraphicsContext()) gc->SetAntialiasMode(wxANTIALIAS_NONE);
        dc.SetFont(font_);
        dc.SetBackground(wxBrush(ColourFromRef(ColourBackground)));
        dc.Clear();
        dc.SetTextBackground(ColourFromRef(ColourBackground));
        dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
        if (model_->gridStyle != 2) DrawGraticule(dc, w, h);
        if (model_->drawMode == 0) {
            DrawTrend(dc, w, h);
        } else if (model_->drawMode <= 5) {
            shadeX = DrawSeries(dc, w, h);
        }
    }
    if (shadeX > 0) {
        // Layer 2 holds only the shade on black: OR it in by hand (the
        // toolkit's OR mode is additive on some back ends).
        wxImage img = out.ConvertToImage();
        unsigned char* px = img.GetData();
        const int right = std::min(shadeX, w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < right; ++x) {
                // Image data is RGB, 3 bytes per pixel, row by row: pixel (x=2, y=1) in a window
                // 100 wide starts at byte 3*(100+2)=306.
                unsigned char* p = px + 3 * (static_cast<size_t>(y) * w + x);
                // OR-ing 0x3C into each channel turns the black background into ColourShade and
                // lifts the lines only slightly.
                p[0] |= 0x3C, p[1] |= 0x3C, p[2] |= 0x3C;
            }
        out = wxBitmap(img, 24);
    }
}

void CGraphWindow::DrawGraticule(wxDC& dc, int w, int h) {
    const GraphModel& m = *model_;
    wxPen grid(ColourFromRef(ColourGrid), 1, m.gridStyle == 0 ? wxPENSTYLE_DOT : wxPENSTYLE_SOLID);
    wxPen frame(ColourFromRef(ColourGrid), 1, wxPENSTYLE_SOLID);
    const int ydiv = std::max(m.yDivisions, 1);
    for (int i = 0; i <= ydiv; ++i) {
        // The lines are spread over h-1 and rounded. For h=201 and 4 divisions they fall at 0, 50,
        // 100, 150 and 200, and the outer two use the solid frame pen.
        const int y = static_cast<int>(i * (h - 1) / static_cast<double>(ydiv) + 0.5);
        dc.SetPen(i == 0 || i == ydiv ? frame : grid);
        dc.DrawLine(0, y, w, y);
    }
    dc.SetPen(grid);
    const int xdiv = std::max(m.xDivisions, 1);
    const float step = m.xSpan / static_cast<float>(xdiv);
    // Also catches a NaN or zero span, which would otherwise loop forever.
    if (!(step > 0)) return;
    for (float t = step; t < m.xStart + m.xSpan; t += step) {
        wxPoint p;
        // Only x is wanted, so a 0..1 range stands in for the value.
        ValueToPoint(m, w, h, t, 0, 1, 0, p);
        dc.DrawLine(p.x, 0, p.x, h);
    }
}

void CGraphWindow::DrawTrend(wxDC& dc, int w, int h) {
    GraphModel& m = *model_;
    m.xStart = 0;
    std::vector<wxPoint> line;
    line.reserve(3 * static_cast<size_t>(w) + 8);
    auto flush = [&] {
        if (line.size() >= 2) dc.DrawLines(static_cast<int>(line.size()), line.data());
        else if (line.size() == 1) dc.DrawPoint(line[0]);
        line.clear();
    };
    for (const auto& [trace, r] : m.traceRecords) {
        if (!r.visible || trace < 0 || trace >= GraphModel::TraceStores) continue;
        const CappedStore<float>& s = m.TraceStore(trace);
        const size_t n = s.Size();
        if (n == 0) continue;
        dc.SetPen(wxPen(ColourFromRef(r.colour), std::max(r.width, 1), wxPENSTYLE_SOLID));
        const size_t first =
            (!m.showAllPoints && static_cast<float>(n) > m.xSpan) ? static_cast<size_t>(static_cast<float>(n) - m.xSpan)
                                                                   : 0;
        // Each trace gets 5% head room on both sides: a range of 0 to 10 is drawn from -0.5 to
        // 10.5.
        const float margin = (r.upper - r.lower) * 0.05f;
        const PixelMap map(m, w, h, r.upper + margin, r.lower - margin);
        // Samples that share a pixel column become one vertical stroke, so a
        // paint costs about one segment per column whatever the store holds.
        bool have = false, several = false;
        int px = 0, py = 0;     // the previous point
        int low = 0, high = 0;  // of the samples in its column
        size_t i = first;
        // The store is read in order from first, one contiguous span at a time; i counts samples
        // across the spans, so x runs without a break.
        for (const std::span<const float> run : s.RunsFrom(first))
            for (const float v : run) {
                int x, y;
                // A missing value ends the polyline. Any pending column stroke is added first, and
                // the next valid sample starts a new line.
                if (!map.Map(static_cast<float>(i++ - first), v, x, y)) {
                    if (have && several) line.push_back(wxPoint(px, low)), line.push_back(wxPoint(px, high));
                    flush();
                    have = several = false;
                    continue;
                }
                // A sample in the same column only widens that column's low/high extent.
                if (have && x == px) {
                    low = std::min(low, y), high = std::max(high, y);
                    several = true;
                    py = y;
                    continue;
                }
                // On leaving a column with several samples, its extent is drawn as a stroke, then
                // the line returns to the column's last y. Column 5 with ys 40, 10 and 30 adds
                // (5,10), (5,40) and (5,30).
                if (several) {
                    line.push_back(wxPoint(px, low));
                    line.push_back(wxPoint(px, high));
                    line.push_back(wxPoint(px, py));
                }
                line.push_back(wxPoint(x, y));
                px = x, py = y, low = high = y, several = false, have = true;
            }
        if (have && several) line.push_back(wxPoint(px, low)), line.push_back(wxPoint(px, high));
        flush();
    }
    if (m.scaleVisible == 1) DrawTrendScale(dc, w, h);
}

void CGraphWindow::DrawSecPerDiv(wxDC& dc, int w, int h, int lineHeight) {
    char text[64];
    // The label is computed from xSpan alone: xSpan 250 gives 0.4*250/10, shown as "10 sec/div".
    std::snprintf(text, sizeof text, "%.0f sec/div", 0.4 * model_->xSpan / 10.0);
    dc.SetTextForeground(ColourFromRef(ColourText));
    // Centred in the bottom line, where DrawLabel would put it.
    const wxSize e = TextExtent(dc, text);
    // For h=200, a line height of 12 and text 12 high, y=(400-12-12)/2=188, which is the top of
    // the bottom text line.
    dc.DrawText(text, (w - e.x) / 2, (2 * h - lineHeight - e.y) / 2);
}

wxSize CGraphWindow::TextExtent(wxDC& dc, const std::string& text) {
    auto it = extents_.find(text);
    // The cache is keyed on the text alone, and entries are never removed.
    if (it == extents_.end()) it = extents_.emplace(text, dc.GetTextExtent(text)).first;
    return it->second;
}

void CGraphWindow::DrawTrendScale(wxDC& dc, int w, int h) {
    const GraphModel& m = *model_;
    // Fixed sample strings set the column widths, so names, values and units line up whatever the
    // values are.
    const int nameWidth = TextExtent(dc, "WWWWWW(99)").x;
    const wxSize value = TextExtent(dc, "-9999.9999");
    int topY = 0, bottomY = h - value.y;
    for (const auto& [trace, r] : m.traceRecords) {
        if (!r.visible) continue;
        // f is -1 when there is no setup or the trace lies outside 0..10.
        const int f = setup_ && trace >= 0 && trace < 11 ? setup_->traceFunction[trace] : -1;
        std::string upper = NoValueText, lower = NoValueText;
        const bool hasSamples = trace >= 0 && trace < GraphModel::TraceStores && !m.TraceStore(trace).Empty();
        // The range is printed when the trace has samples or the range is fixed (autoRange off);
        // otherwise both rows show NoValueText.
        if (hasSamples || (setup_ && !setup_->autoRange)) {
            if (!IsInvalidTrendValue(r.upper)) upper = Fixed3(r.upper);
            if (!IsInvalidTrendValue(r.lower)) lower = Fixed3(r.lower);
        }
        dc.SetTextForeground(ColourFromRef(r.colour));
        // Each trace writes its upper row below the earlier ones at the top and its lower row
        // above the earlier ones at the bottom, so the rows stack toward the middle.
        for (auto [y, v] : {std::pair{topY, &upper}, std::pair{bottomY, &lower}}) {
            dc.DrawText(TrendFunctionName(f), 0, y);
            dc.DrawText(*v, nameWidth, y);
            dc.DrawText(TrendFunctionUnit(f), nameWidth + value.x, y);
        }
        topY += value.y;
        bottomY -= value.y;
    }
    DrawSecPerDiv(dc, w, h, value.y);
}

int CGraphWindow::DrawSeries(wxDC& dc, int w, int h) {
    GraphModel& m = *model_;
    m.xStart = 0;
    const SeriesView v{m};
    const size_t n = v.size();
    wxPoint marker(0, 0);
    bool rangeDone = false;
    float top = m.fixedTop, bottom = m.fixedBottom;
    size_t first = 0;
    float firstIndex = 1;
    // Auto range applies only when the store is cut to a window. For n=100 and visiblePoints 50,
    // f=49, so samples 49 to 99 are drawn from x index 0. With no cut, x starts at 1 and the fixed
    // range is used.
    if (!m.showAllPoints && static_cast<float>(n) > m.visiblePoints) {
        const float f = static_cast<float>(n) - m.visiblePoints - 1;
        first = f > 0 ? static_cast<size_t>(f) : 0;
        firstIndex = 0;
    }
    std::vector<wxPoint> line;
    for (const auto& [trace, r] : m.traceRecords) {
        if (!r.visible || n == 0 || trace >= v.curves()) continue;
        // The range is computed once, for the first visible curve, and is shared by all curves so
        // that they line up.
        if (!rangeDone) {
            rangeDone = true;
            if (firstIndex == 0) {
                // The extremes span every curve over the drawn samples and skip invalid ones; when
                // no value is valid, the range is 0..0.
                float hi = -1e38f, lo = 1e38f;
                bool any = false;
                for (size_t i = first; i < n; ++i)
                    for (int c = 0; c < v.curves(); ++c) {
                        const float x = v.value(i, c);
                        if (IsInvalidTrendValue(x)) continue;
                        hi = std::max(hi, x), lo = std::min(lo, x), any = true;
                    }
                if (!any) hi = lo = 0;
                m.autoMax = hi, m.autoMin = lo, m.autoRanged = 1;
                top = hi, bottom = lo;
            } else {
                m.autoRanged = 0;
            }
            float margin = (top - bottom) * (v.average() ? 0.35f : 0.7f);
            // Head room is 35% of the range in average mode and 70% otherwise: hi 2 and lo 1 give
            // 0.3..2.7. A flat range takes 70% of top instead; when top is 0 the range stays flat
            // and PixelMap centres it.
            if (margin == 0) margin = top * 0.7f;
            top += margin;
            bottom -= margin;
        }
        dc.SetPen(wxPen(ColourFromRef(r.colour), std::max(r.width, 1), wxPENSTYLE_SOLID));
        float xi = firstIndex;
        for (size_t i = first; i < n; ++i, xi += 1) {
            wxPoint p;
            // Each sample lies 25 time units to the right of the one before.
            if (!ValueToPoint(m, w, h, xi * 25.0f, v.value(i, trace), top, bottom, p)) {
                if (line.size() >= 2) dc.DrawLines(static_cast<int>(line.size()), line.data());
                line.clear();
            } else {
                line.push_back(p);
            }
            // The last curve-0 sample with evaluated 0 sets the marker. Render shades every column
            // to the left of its x.
            if (trace == 0 && v.evaluated(i) == 0) {
                ValueToPoint(m, w, h, xi * 25.0f, 0, 1, 0, marker);
            }
        }
        if (line.size() >= 2) dc.DrawLines(static_cast<int>(line.size()), line.data());
        else if (line.size() == 1) dc.DrawPoint(line[0]);
        line.clear();
    }
    if (m.scaleVisible == 1) DrawSeriesScale(dc, w, h);
    return marker.x;
}

void CGraphWindow::DrawSeriesScale(wxDC& dc, int w, int h) {
    const GraphModel& m = *model_;
    const SeriesView v{m};
    const int nameWidth = TextExtent(dc, "WWWWWWWWWW").x;
    const wxSize value = TextExtent(dc, "9999.999");
    const size_t n = v.size();
    auto curveText = [&](int trace) -> std::string {
        // Each curve shows its newest value. Outside average mode only curves 0 and 1 exist, so
        // higher traces show dashes.
        if (n == 0 || (!v.average() && trace > 1)) return "-----";
        return Fixed3(v.value(n - 1, trace));
    };
    auto drawCurve = [&](int trace, int y) {
        auto it = m.traceRecords.find(trace);
        if (it == m.traceRecords.end() || !it->second.visible) return false;
        auto label = m.curveLabels.find(trace);
        const CurveLabel cl = label != m.curveLabels.end() ? label->second : CurveLabel{};
        dc.SetTextForeground(ColourFromRef(it->second.colour));
        // The label and unit indexes are clamped to 0..6 before the name tables are read.
        dc.DrawText(GraphItemKeys[std::clamp(cl.label, 0, 6)], 270, y);
        dc.DrawText(curveText(trace), 270 + nameWidth, y);
        dc.DrawText(GraphItemUnits[std::clamp(cl.unit, 0, 6)], 270 + nameWidth + value.x, y);
        return true;
    };
    if (v.average()) {
        // In average mode, curves 0 and 2 stack down from the top. Curves 3 and 1 start two text
        // lines above the bottom and step down one line each.
        int down = 0, up = h - 2 * value.y;
        for (int trace : {0, 2, 3, 1}) {
            const bool upper = trace == 0 || trace == 2;
            if (drawCurve(trace, upper ? down : up)) (upper ? down : up) += value.y;
        }
    } else {
        int y = 0;
        for (const auto& [trace, r] : m.traceRecords)
            if (drawCurve(trace, y)) y += value.y;
    }
    dc.SetTextForeground(ColourFromRef(ColourTitle));
    // Out-of-range modes are clamped to 0..5 so that the name table is not overrun.
    const int mode = std::clamp(m.drawMode, 0, 5);
    dc.DrawLabel(EvaluationMethodNames[mode], wxRect(0, 0, w, value.y), wxALIGN_CENTER_HORIZONTAL | wxALIGN_TOP);
    DrawSecPerDiv(dc, w, h, value.y);

    dc.SetTextForeground(ColourFromRef(ColourText));
    // Shows the auto range that the last DrawSeries stored, without its head room, or else the
    // fixed range.
    const float hi = m.autoRanged ? m.autoMax : m.fixedTop;
    const float lo = m.autoRanged ? m.autoMin : m.fixedBottom;
    const std::string topText = n == 0 ? "-----" : Fixed3(hi);
    const std::string bottomText = n == 0 ? "-----" : Fixed3(lo);
    const char* unit = v.average() ? "w" : "w/h";
    dc.DrawText(topText, 2, 1);
    dc.DrawText(unit, 2 + value.x, 1);
    dc.DrawText(bottomText, 2, h - 1 - value.y);
    dc.DrawText(unit, 2 + value.x, h - 1 - value.y);
}
