// A full repaint of the trend graph at its default size with a three-hour
// store (54,001 appends per trace; every trace keeps its newest 27,000),
// against the simple way of drawing the traces: a cleared bitmap, then per
// trace one polyline through each pixel column's lowest and highest point.
// Ours draws the graticule and the scale texts besides, so it cannot be
// faster (below 0.8 is impossible), and should cost at most kRatioBound times
// as much. Runs pinned to one core; a round is the median of nine
// back-to-back pairs, repeated until five rounds agree within 10 %. Exits 1
// when a figure is impossible, 2 when the repaint takes 20 ms or more (it
// runs on the UI thread at each 400 ms poll, beside the other graphs) or
// exceeds the ratio bound, 3 when the ratio does not settle.
// Run by hand under a display: xvfb-run -a build/bin/bench_graph
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/init.h>

#include "BenchPlacement.h"
#include "BenchTiming.h"
#include "app/MeasureTrendDialog.h"
#include "core/GraphModel.h"
#include "core/TrendSetup.h"
#include "report/CGraphWindow.h"

namespace {

using benchtime::MedianMs;

constexpr double kBudgetMs = 20.0;
// The graticule and the scale texts cost about as much again as one trace.
constexpr double kRatioBound = 3.0;
constexpr double kImpossibleBelow = 0.8;
constexpr float kTop = 3.1f, kBottom = 0.9f;  // the range 1..3 with its 5 % margins

// Each pixel column's lowest and highest point, joined column to column.
void DrawThinned(wxDC& dc, const GraphModel& m, int traces, const wxSize& size, std::vector<wxPoint>& pts) {
    for (int t = 0; t < traces; ++t) {
        const auto& s = m.TraceStore(t);
        pts.clear();
        int column = -1, low = 0, high = 0;
        for (size_t i = 0; i < s.Size(); ++i) {
            wxPoint q;
            if (!CGraphWindow::ValueToPoint(m, size.x, size.y, static_cast<float>(i), s[i], kTop, kBottom, q)) continue;
            if (q.x != column) {
                if (column >= 0) pts.emplace_back(column, low), pts.emplace_back(column, high);
                column = q.x, low = high = q.y;
            } else {
                low = std::min(low, q.y), high = std::max(high, q.y);
            }
        }
        if (column >= 0) pts.emplace_back(column, low), pts.emplace_back(column, high);
        dc.SetPen(*wxYELLOW_PEN);
        if (pts.size() >= 2) dc.DrawLines(static_cast<int>(pts.size()), pts.data());
    }
}

template <size_t N>
double Median(std::array<double, N> v) {
    std::sort(v.begin(), v.end());
    return v[N / 2];
}

struct Figures {
    double oursMs = 0, simpleMs = 0;
};

// Returns the exit status for this number of traces.
int RunCase(int traces, const wxSize& size) {
    TrendSetup setup;
    GraphModel m;
    m.SetCreated();
    m.xSpan = 30000;
    m.showAllPoints = 1;
    for (int t = 0; t < traces; ++t) {
        m.SetTrace(t, 0x00FFFF >> t, 0, 1, 1);
        m.SetTraceRange(t, 3.0f, 1.0f);
        setup.traceFunction[t] = t;
    }
    for (int i = 0; i < 54001; ++i)
        for (int t = 0; t < traces; ++t)
            m.AppendTraceSample(t, static_cast<float>(2.0 + 0.5 * std::sin(i / 300.0 + t) + 0.05 * std::sin(i * 1.7)));
    CGraphWindow graph(&m, &setup);
    wxBitmap bmp, base(size.x, size.y, 24);
    std::vector<wxPoint> pts;
    pts.reserve(2 * static_cast<size_t>(size.x) + 2);
    Figures last;
    const benchplace::Series ratio = benchplace::RepeatUntilStable(
        [&] {
            std::array<double, 9> ours{}, simple{}, pairs{};
            for (size_t k = 0; k < pairs.size(); ++k) {
                ours[k] = MedianMs(3, [&] { graph.Render(bmp, size); });
                simple[k] = MedianMs(3, [&] {
                    wxMemoryDC dc(base);
                    if (wxGraphicsContext* gc = dc.GetGraphicsContext()) gc->SetAntialiasMode(wxANTIALIAS_NONE);
                    dc.SetBackground(*wxBLACK_BRUSH);
                    dc.Clear();
                    DrawThinned(dc, m, traces, size, pts);
                });
                pairs[k] = ours[k] > 0 && simple[k] > 0 ? ours[k] / simple[k] : -1.0;
            }
            last = {Median(ours), Median(simple)};
            return *std::min_element(pairs.begin(), pairs.end()) > 0 ? Median(pairs) : -1.0;
        },
        5, 30, 0.10);
    std::printf("trend repaint %dx%d, %2d trace(s) x %zu points: %.2f ms; the simple way %.2f ms\n", size.x, size.y,
                traces, m.TraceStore(0).Size(), last.oursMs, last.simpleMs);
    benchplace::PrintSeries("ratio ours/simple", ratio);
    if (ratio.failed) {
        std::printf("impossible: a repaint took no time\n");
        return 1;
    }
    if (ratio.last.median < kImpossibleBelow) {
        std::printf("impossible: ours below %.1f x the simple way\n", kImpossibleBelow);
        return 1;
    }
    if (!ratio.stable) return 3;
    const bool met = last.oursMs < kBudgetMs && ratio.last.median <= kRatioBound;
    std::printf("bounds: under %.0f ms and at most %.1f x the simple way: %s\n", kBudgetMs, kRatioBound,
                met ? "met" : "MISSED");
    return met ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxApp());
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    if (benchplace::PinToOneCore("bench_graph") < 0) return 1;
    const wxSize size(MeasureTrendDialog::FrameWidth, MeasureTrendDialog::FrameHeight - 3);
    int rc = 0;
    for (int traces : {1, 11}) rc = std::max(rc, RunCase(traces, size));
    return rc;
}
