// A full repaint of the trend graph at its default size with a three-hour
// store (54,001 appends per trace; every trace keeps its newest 27,000),
// against drawing one polyline through every stored point in the same run.
// Exits non-zero when the repaint takes 20 ms or more, or a time is not a
// time at all.
// Run by hand under a display: xvfb-run -a build/bin/bench_graph
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/init.h>

#include "BenchTiming.h"
#include "core/GraphModel.h"
#include "core/TrendSetup.h"
#include "report/CGraphWindow.h"
#include "app/MeasureTrendDialog.h"

namespace {

using benchtime::MedianMs;

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxApp());
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    const wxSize size(MeasureTrendDialog::FrameWidth, MeasureTrendDialog::FrameHeight - 3);
    TrendSetup setup;
    for (int traces : {1, 11}) {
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
        wxBitmap bmp;
        const double ours = MedianMs(21, [&] { graph.Render(bmp, size); });

        // The baseline: the same background, then every stored point joined.
        wxBitmap base(size.x, size.y, 24);
        const double polyline = MedianMs(21, [&] {
            wxMemoryDC dc(base);
            if (wxGraphicsContext* gc = dc.GetGraphicsContext()) gc->SetAntialiasMode(wxANTIALIAS_NONE);
            dc.SetBackground(*wxBLACK_BRUSH);
            dc.Clear();
            std::vector<wxPoint> pts(m.TraceStore(0).Size());
            for (int t = 0; t < traces; ++t) {
                const auto& s = m.TraceStore(t);
                for (size_t i = 0; i < s.Size(); ++i)
                    CGraphWindow::ValueToPoint(m, size.x, size.y, static_cast<float>(i), s[i], 3.1f, 0.9f, pts[i]);
                dc.SetPen(*wxYELLOW_PEN);
                dc.DrawLines(static_cast<int>(pts.size()), pts.data());
            }
        });
        std::printf("trend repaint %dx%d, %2d trace(s) x %zu points: %.2f ms per column; one polyline %.2f ms; ratio %.2f\n",
                    size.x, size.y, traces, m.TraceStore(0).Size(), ours, polyline, ours / polyline);
        if (!(ours > 0) || !(polyline > 0)) {
            std::printf("impossible: a repaint took no time\n");
            return 1;
        }
        if (ours >= 20.0) {
            std::printf("MISSED: repaint under 20 ms\n");
            return 1;
        }
    }
    std::printf("all bounds met\n");
    return 0;
}
