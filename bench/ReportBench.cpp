// The test report of a three-hour run (54,001 samples, all five stability
// methods evaluated): the PDF written, and the report view painted at
// 1024 pixels. Each is timed as the median of many runs and compared with the
// same work over an empty store (what the samples add); the view is also
// compared with the same layout on a canvas that only counts.
// Run under a display (xvfb-run); exits 1 on a missed bound or when the view
// could not be measured.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/init.h>

#include "BenchTiming.h"
#include "core/QMConnect.h"
#include "core/SettingData.h"
#include "platform/Notifier.h"
#include "report/PdfWriter.h"
#include "report/ReportPainter.h"
#include "report/WxReportCanvas.h"

namespace {

using benchtime::MedianMs;

constexpr int kSamples = 54001;

class Quiet : public platform::Notifier {
public:
    platform::NotifyAnswer Show(const std::string&, const std::string&, platform::NotifyIcon,
                                platform::NotifyButtons) override {
        return platform::NotifyAnswer::Ok;
    }
};

// A finished run: every 0.2 s for three hours, all methods on and judged.
void FillRun(QMConnect& meter) {
    ReportData& d = meter.GetReportData();
    d.updateInterval = 0.2;
    d.ResetForStart();
    d.cycleTime = 300;
    d.standardIndex = 1;
    d.enableLR = d.enableCA = d.enableSP1 = d.enableSP2 = d.enableSAE = 1;
    double e = 0;
    for (int k = 0; k < kSamples; ++k) {
        const double t = k * 0.2, p = 12.0 + 0.05 * std::sin(t / 37.0);
        e += p * 0.2 / 3600;
        d.AppendSample(MeasSample{230, 50, 0, 1.41, 2.0, p, e, 0.9, p / 0.9, t});
    }
    d.EvalStability();
    d.OnStabilized();
    d.resultBits = d.resultBits.load() | ReportData::BitTimeLimit;
    meter.elapsedSeconds = 10801;
}

class CountingCanvas : public ReportCanvas {
public:
    void SelectFont(int style) override { style_ = style; }
    TextSize MeasureText(const std::string& t) override { return {static_cast<int>(t.size()) * 10, 34 + style_}; }
    void DrawText(int, int, const std::string&) override { ++ops; }
    void DrawLine(int, int, int, int) override { ++ops; }
    void DrawCell(int, int, int, int, bool) override { ++ops; }
    long ops = 0;

private:
    int style_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Quiet quiet;
    platform::SetNotifier(&quiet);
    char tmpl[] = "/tmp/ostrel-report-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const std::string dir = std::string(tmpl) + "/";
    SettingData settings(dir + "appdata", dir + "docs");
    settings.ResetDefaults();
    settings.SetEditionByStandard(1);
    QMConnect full(dir + "none.so"), empty(dir + "none.so");
    FillRun(full);
    ReportTable fullTable(settings, full), emptyTable(settings, empty);
    int paper = 0;
    PdfWriter pdf;
    if (!pdf.IsLibraryLoaded()) {
        std::fprintf(stderr, "libharu not found (%s)\n", pdf.LibraryFile().c_str());
        return 1;
    }
    bool ok = true;

    auto writeWith = [&](ReportTable& t) {
        pdf.BindReport(&t);
        if (!pdf.WriteReport(dir + "r.pdf", paper)) ok = false;
    };
    const double pdfFull = MedianMs(31, [&] { writeWith(fullTable); });
    const double pdfEmpty = MedianMs(31, [&] { writeWith(emptyTable); });
    std::printf("PDF report, 3 h run (%d samples, 5 methods): %.2f ms; empty store %.2f ms; ratio %.2f; bound 1000 ms: %s\n",
                kSamples, pdfFull, pdfEmpty, pdfFull / pdfEmpty, pdfFull < 1000 ? "met" : "MISSED");
    ok = ok && pdfFull < 1000 && pdfFull / pdfEmpty < 50;

    // The view needs a display.
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        std::printf("report view: no display, not measured (run under xvfb-run)\n");
        ok = false;  // a bound not measured is not met
    } else {
        wxBitmap bmp(1024, 1500);
        auto paint = [&](ReportTable& t) {
            wxMemoryDC dc(bmp);
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            WxReportCanvas canvas(dc, 1024);
            ReportPainter p(t, canvas, 2100, 2970);
            p.DrawPaperEdge();
            p.DrawReport(ReportMargins{});
        };
        const double viewFull = MedianMs(51, [&] { paint(fullTable); });
        const double viewEmpty = MedianMs(51, [&] { paint(emptyTable); });
        CountingCanvas counting;
        const double layoutOnly = MedianMs(51, [&] {
            ReportPainter p(fullTable, counting, 2100, 2970);
            p.DrawReport(ReportMargins{});
        });
        std::printf("report view repaint at 1024 px: %.2f ms; empty store %.2f ms; ratio %.2f; layout alone %.3f ms "
                    "(toolkit share %.1f%%); bound 50 ms: %s\n",
                    viewFull, viewEmpty, viewFull / viewEmpty, layoutOnly, 100.0 * (viewFull - layoutOnly) / viewFull,
                    viewFull < 50 ? "met" : "MISSED");
        ok = ok && viewFull < 50;
        wxEntryCleanup();
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
