// The test report of a three-hour run (54,001 samples, all five stability
// methods evaluated): the PDF written, and the report view painted at
// 1024 pixels. Each is compared with the same work over an empty store (what
// the samples add); the view is also compared with the same layout on a
// canvas that only counts. Pinned to one core; each ratio is repeated in
// rounds (medians of seven runs) until five rounds agree within 10 %.
// Run under a display (xvfb-run); exits 1 when a figure is impossible, a
// file was not written or the view could not be measured, 2 on a missed
// bound, 3 when the PDF ratio does not settle (see BenchVerdict.h).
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

#include "BenchPlacement.h"
#include "BenchVerdict.h"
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
    d.SetConditions({.standard = 1, .cycle = 300, .methods = {true, true, true, true, true}});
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
    if (benchplace::PinToOneCore("bench_report") < 0) return benchverdict::Failed;
    Quiet quiet;
    platform::SetNotifier(&quiet);
    const std::string dir = benchplace::TempFolder("ostrel-report-bench") + "/";
    if (dir.size() == 1) {
        std::fprintf(stderr, "no temporary folder\n");
        return benchverdict::Failed;
    }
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
        std::filesystem::remove_all(dir);
        return benchverdict::Failed;
    }
    bool written = true;
    auto writeWith = [&](ReportTable& t) {
        pdf.BindReport(&t);
        if (!pdf.WriteReport(dir + "r.pdf", paper)) written = false;
    };
    double pdfFull = 0, pdfEmpty = 0;
    const benchplace::Series pdfRatio = benchplace::RepeatUntilStable(
        [&] {
            pdfFull = MedianMs(7, [&] { writeWith(fullTable); });
            pdfEmpty = MedianMs(7, [&] { writeWith(emptyTable); });
            return written && pdfEmpty > 0 ? pdfFull / pdfEmpty : -1.0;
        },
        5, 30, 0.10);
    std::printf("PDF report, 3 h run (%d samples, 5 methods): %.2f ms; empty store %.2f ms\n", kSamples, pdfFull,
                pdfEmpty);
    benchplace::PrintSeries("ratio PDF full/empty", pdfRatio);
    benchverdict::Verdict verdict;
    if (pdfRatio.failed) {
        verdict.Add(benchverdict::Failed);
    } else {
        const int pdfRc = benchverdict::Verdict()
                              .Add(benchplace::Judge(pdfRatio, [](double r) { return r < 50; }))
                              .Add(pdfFull < 1000 ? benchverdict::Met : benchverdict::Missed)
                              .Status();
        std::printf("bounds: under 1000 ms and under 50 x the empty store: %s\n", benchverdict::Text(pdfRc));
        verdict.Add(pdfRc);
    }

    // The view needs a display.
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        std::printf("report view: no display, not measured (run under xvfb-run)\n");
        std::filesystem::remove_all(dir);
        return benchverdict::Failed;  // a bound not measured is not met
    }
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
    double viewFull = 0, viewEmpty = 0;
    const benchplace::Series viewRatio = benchplace::RepeatUntilStable(
        [&] {
            viewFull = MedianMs(7, [&] { paint(fullTable); });
            viewEmpty = MedianMs(7, [&] { paint(emptyTable); });
            return viewEmpty > 0 ? viewFull / viewEmpty : -1.0;
        },
        5, 30, 0.10);
    CountingCanvas counting;
    const double layoutOnly = MedianMs(51, [&] {
        ReportPainter p(fullTable, counting, 2100, 2970);
        p.DrawReport(ReportMargins{});
    });
    std::printf("report view repaint at 1024 px: %.2f ms; empty store %.2f ms; layout alone %.3f ms "
                "(toolkit share %.1f%%)\n",
                viewFull, viewEmpty, layoutOnly, 100.0 * (viewFull - layoutOnly) / viewFull);
    benchplace::PrintSeries("ratio view full/empty", viewRatio);
    std::printf("bound: under 50 ms: %s\n", viewFull < 50 ? "met" : "MISSED");
    wxEntryCleanup();
    std::filesystem::remove_all(dir);
    // The view's ratio has no bound of its own: it only shows what the samples add.
    verdict.Add(viewRatio.failed ? benchverdict::Failed : viewFull < 50 ? benchverdict::Met : benchverdict::Missed);
    return verdict.Status();
}
