// A full repaint of the trend graph at its default size with a three-hour
// store (54,001 appends per trace; every trace keeps its newest 27,000), the
// dotted graticule and the scale texts, against the same picture drawn the
// plain way into a bitmap kept between repaints. The two pictures are
// compared pixel for pixel first: a baseline that draws something else
// measures nothing. Runs pinned to one core; a round is the median of nine
// back-to-back pairs, repeated until five rounds agree within 10 %. Exits 1
// when the pictures differ or a figure is impossible, 2 when the repaint
// takes 20 ms or more (it runs on the UI thread at each 400 ms poll, beside
// the other graphs) or costs more than the plain drawing, 3 when the ratio
// does not settle (see BenchVerdict.h).
// Run by hand under a display: xvfb-run -a build/bin/bench_graph
// OSTREL_BENCH_CALLS_ONLY=1 only makes the calls, for counting instructions
// under callgrind: for 1 and for 11 traces, a first repaint of each kind and
// ten more (22 of each in all).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/settings.h>

#include "BenchPlacement.h"
#include "BenchTiming.h"
#include "BenchVerdict.h"
#include "app/MeasureTrendDialog.h"
#include "core/GraphModel.h"
#include "core/TrendPoints.h"
#include "core/TrendSetup.h"
#include "report/CGraphWindow.h"

namespace {

using benchtime::MedianMs;

constexpr double kBudgetMs = 20.0;
// Ours draws the same picture and should cost no more than drawing it
// plainly: level means within 5 %, about what two rounds differ by here. The
// plain way does strictly less, so ours below 0.8 of it is impossible.
constexpr double kRatioBound = 1.05;
constexpr double kImpossibleBelow = 0.8;

// The same picture drawn the plain way, into a bitmap kept between repaints:
// clear, grid lines, one polyline per trace, the scale texts at places
// measured once (the font never changes).
class PlainPicture {
public:
    PlainPicture(const GraphModel& m, const TrendSetup& setup, const wxSize& size)
        : m_(m), setup_(setup), size_(size), bmp_(size.x, size.y, 24) {
        font_ = wxFont(wxFontInfo(wxSize(0, 10)).FaceName("Arial"));
        if (!font_.IsOk()) font_ = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
        wxMemoryDC dc(bmp_);
        dc.SetFont(font_);
        nameWidth_ = dc.GetTextExtent("WWWWWW(99)").x;
        value_ = dc.GetTextExtent("-9999.9999");
        char text[64];
        std::snprintf(text, sizeof text, "%.0f sec/div", 0.4 * m.xSpan / 10.0);
        secText_ = text;
        const wxSize e = dc.GetTextExtent(secText_);
        secAt_ = wxPoint((size.x - e.x) / 2, size.y - value_.y + (value_.y - e.y) / 2);
        pts_.reserve(3 * static_cast<size_t>(size.x) + 8);
    }
    const wxBitmap& Bitmap() const { return bmp_; }

    void Draw() {
        const int w = size_.x, h = size_.y;
        wxMemoryDC dc(bmp_);
        if (wxGraphicsContext* gc = dc.GetGraphicsContext()) gc->SetAntialiasMode(wxANTIALIAS_NONE);
        dc.SetFont(font_);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        dc.SetTextBackground(*wxBLACK);
        dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
        const wxColour grey = ColourFromRef(CGraphWindow::ColourGrid);
        const wxPen frame(grey), dotted(grey, 1, wxPENSTYLE_DOT);
        for (int i = 0; i <= m_.yDivisions; ++i) {
            const int y = static_cast<int>(i * (h - 1) / static_cast<double>(m_.yDivisions) + 0.5);
            dc.SetPen(i == 0 || i == m_.yDivisions ? frame : dotted);
            dc.DrawLine(0, y, w, y);
        }
        dc.SetPen(dotted);
        const float step = m_.xSpan / static_cast<float>(m_.xDivisions);
        for (float t = step; t < m_.xSpan; t += step) {
            const int x = static_cast<int>(static_cast<float>(w) * t / m_.xSpan);
            dc.DrawLine(x, 0, x, h);
        }
        for (const auto& [trace, r] : m_.traceRecords) {
            DrawTrace(dc, trace, r);
            dc.DrawLines(static_cast<int>(pts_.size()), pts_.data());
        }
        int topY = 0, bottomY = h - value_.y;
        for (const auto& [trace, r] : m_.traceRecords) {
            const int f = setup_.traceFunction[static_cast<size_t>(trace)];
            const wxString upper = wxString::Format("%.3f", static_cast<double>(r.upper));
            const wxString lower = wxString::Format("%.3f", static_cast<double>(r.lower));
            dc.SetTextForeground(ColourFromRef(r.colour));
            for (auto [y, v] : {std::pair{topY, &upper}, std::pair{bottomY, &lower}}) {
                dc.DrawText(TrendFunctionName(f), 0, y);
                dc.DrawText(*v, nameWidth_, y);
                dc.DrawText(TrendFunctionUnit(f), nameWidth_ + value_.x, y);
            }
            topY += value_.y;
            bottomY -= value_.y;
        }
        dc.SetTextForeground(*wxWHITE);
        dc.DrawText(secText_, secAt_);
    }

private:
    // Every sample to its pixel; the samples that share a column become one
    // vertical stroke between the strokes that enter and leave it.
    void DrawTrace(wxDC& dc, int trace, const TraceRecord& r) {
        dc.SetPen(wxPen(ColourFromRef(r.colour), r.width));
        const auto& s = m_.TraceStore(trace);
        const float margin = (r.upper - r.lower) * 0.05f;
        const float top = r.upper + margin, bottom = r.lower - margin;
        const float w = static_cast<float>(size_.x), h = static_cast<float>(size_.y);
        pts_.clear();
        wxPoint prev;
        int low = 0, high = 0;
        bool several = false;
        for (size_t i = 0; i < s.Size(); ++i) {
            const wxPoint q(static_cast<int>(w * static_cast<float>(i) / m_.xSpan),
                            size_.y - static_cast<int>(h * (s[i] - bottom) / (top - bottom)));
            if (i > 0 && q.x == prev.x) {
                low = std::min(low, q.y), high = std::max(high, q.y);
                several = true;
                prev = q;
                continue;
            }
            if (several) pts_.emplace_back(prev.x, low), pts_.emplace_back(prev.x, high), pts_.push_back(prev);
            pts_.push_back(q);
            prev = q, low = high = q.y, several = false;
        }
        if (several) pts_.emplace_back(prev.x, low), pts_.emplace_back(prev.x, high);
    }

    const GraphModel& m_;
    const TrendSetup& setup_;
    wxSize size_;
    wxBitmap bmp_;
    wxFont font_;
    int nameWidth_ = 0;
    wxSize value_;
    wxString secText_;
    wxPoint secAt_;
    std::vector<wxPoint> pts_;
};

template <size_t N>
double Median(std::array<double, N> v) {
    std::sort(v.begin(), v.end());
    return v[N / 2];
}

struct Figures {
    double oursMs = 0, plainMs = 0;
};

// Pixels where two pictures differ; -1 when their sizes do.
long DifferentPixels(const wxBitmap& a, const wxBitmap& b) {
    const wxImage x = a.ConvertToImage(), y = b.ConvertToImage();
    if (x.GetSize() != y.GetSize()) return -1;
    const unsigned char *p = x.GetData(), *q = y.GetData();
    long n = 0;
    for (long i = 0, end = static_cast<long>(x.GetWidth()) * x.GetHeight(); i < end; ++i, p += 3, q += 3)
        n += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
    return n;
}

// Returns the exit status for this number of traces.
int RunCase(int traces, const wxSize& size) {
    TrendSetup setup;
    GraphModel m;
    m.SetCreated();
    m.xSpan = 30000;
    m.showAllPoints = 1;
    m.gridStyle = 0;  // the dotted graticule
    for (int t = 0; t < traces; ++t) {
        m.SetTrace(t, 0x00FFFF >> t, 0, 1, 1);
        m.SetTraceRange(t, 3.0f, 1.0f);
        setup.traceFunction[static_cast<size_t>(t)] = t;
    }
    for (int i = 0; i < 54001; ++i)
        for (int t = 0; t < traces; ++t)
            m.AppendTraceSample(t, static_cast<float>(2.0 + 0.5 * std::sin(i / 300.0 + t) + 0.05 * std::sin(i * 1.7)));
    CGraphWindow graph(&m, &setup);
    PlainPicture plain(m, setup, size);
    wxBitmap bmp;
    graph.Render(bmp, size);
    plain.Draw();
    if (std::getenv("OSTREL_BENCH_CALLS_ONLY") != nullptr) {
        for (int i = 0; i < 10; ++i) graph.Render(bmp, size), plain.Draw();
        return benchverdict::Met;
    }
    const long differ = DifferentPixels(bmp, plain.Bitmap());
    if (differ != 0) {
        std::printf("%2d trace(s): the plain picture differs from ours in %ld pixels: no baseline\n", traces, differ);
        return benchverdict::Failed;
    }
    Figures last;
    const benchplace::Series ratio = benchplace::RepeatUntilStable(
        [&] {
            std::array<double, 9> ours{}, simple{}, pairs{};
            for (size_t k = 0; k < pairs.size(); ++k) {
                // Each goes first in every other pair.
                if (k % 2 == 0) ours[k] = MedianMs(3, [&] { graph.Render(bmp, size); });
                simple[k] = MedianMs(3, [&] { plain.Draw(); });
                if (k % 2 == 1) ours[k] = MedianMs(3, [&] { graph.Render(bmp, size); });
                pairs[k] = ours[k] > 0 && simple[k] > 0 ? ours[k] / simple[k] : -1.0;
            }
            last = {Median(ours), Median(simple)};
            return *std::min_element(pairs.begin(), pairs.end()) > 0 ? Median(pairs) : -1.0;
        },
        5, 30, 0.10);
    std::printf("trend repaint %dx%d, %2d trace(s) x %zu points, grid and scale: %.2f ms; the same picture drawn "
                "plainly %.2f ms (identical pixels)\n",
                size.x, size.y, traces, m.TraceStore(0).Size(), last.oursMs, last.plainMs);
    benchplace::PrintSeries("ratio ours/plain", ratio);
    if (ratio.failed) {
        std::printf("impossible: a repaint took no time\n");
        return benchverdict::Failed;
    }
    if (ratio.last.median < kImpossibleBelow) {
        std::printf("impossible: ours below %.1f x the plain drawing of the same picture\n", kImpossibleBelow);
        return benchverdict::Failed;
    }
    const int rc = benchverdict::Verdict()
                       .Add(last.oursMs < kBudgetMs ? benchverdict::Met : benchverdict::Missed)
                       .Add(benchplace::Judge(ratio, [](double r) { return r <= kRatioBound; }))
                       .Status();
    std::printf("bounds: under %.0f ms and at most %.2f x the plain drawing: %s\n", kBudgetMs, kRatioBound,
                benchverdict::Text(rc));
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxApp());
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fprintf(stderr, "no display\n");
        return benchverdict::Failed;
    }
    if (benchplace::PinToOneCore("bench_graph") < 0) return benchverdict::Failed;
    const wxSize size(MeasureTrendDialog::FrameWidth, MeasureTrendDialog::FrameHeight - 3);
    benchverdict::Verdict verdict;
    for (int traces : {1, 11}) verdict.Add(RunCase(traces, size));
    return verdict.Status();
}
