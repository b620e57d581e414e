// The measurement step's costs at the end of a three-hour run at the fastest
// update rate (54,001 samples) against their baselines in the same run:
//  - one monitor poll with the trend model and all five methods, against the
//    same poll after 1,000 samples (the poll must work on what is new);
//  - the CSV file with trend columns, against one fprintf per row;
//  - the memory the graphs' stores hold per trend sample.
// Pinned to one core; each ratio is repeated in rounds until five agree
// within 10 %. Exits 1 when a figure is impossible or a file was not
// written, 2 when a bound is missed, 3 when a ratio does not settle (the
// graver status wins, see BenchVerdict.h).
// Run by hand: build/bin/bench_measure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchPlacement.h"
#include "BenchVerdict.h"
#include "BenchTiming.h"
#include "core/MeasureMonitor.h"
#include "core/MeasureTrendModel.h"
#include "core/QMConnect.h"
#include "core/SettingData.h"
#include "core/TrendSetup.h"
#include "platform/Notifier.h"

namespace {

using benchtime::MedianMicros;
constexpr int kRun = 54001;

class Quiet : public platform::Notifier {
public:
    platform::NotifyAnswer Show(const std::string&, const std::string&, platform::NotifyIcon,
                                platform::NotifyButtons) override {
        return platform::NotifyAnswer::Ok;
    }
};

MeasSample SampleAt(int k, double& energy) {
    const double t = 0.2 * (k + 1);
    const double p = 2.0 + 0.02 * std::sin(t / 37.0);
    energy += p * 0.2 / 3600;
    return MeasSample{230, 50, 1.2, 1.41, 2.0, p, energy, 0.5, p / 0.5, t};
}

struct PollRig {
    QMConnect meter{"libno-such-busgate.so"};
    SettingData settings;  // in the run's folder: it makes its folders at once
    MeasureMonitor monitor{meter, settings};
    MeasureTrendModel trend;
    TrendSetup setup;
    MonitorView view;
    double energy = 0;
    int next = 0;

    PollRig(int samples, const std::string& folder) : settings(folder + "/app", folder + "/docs") {
        settings.SetEditionByStandard(1);
        settings.SetCheckPeriod(0);
        settings.SetCheckTrendONOFF(1);
        setup.tdivTime = 10;
        setup.autoRange = 1;
        for (int i = 0; i < TrendSetup::TraceCount; ++i) setup.traceOn[i] = 1, setup.traceFunction[i] = i;
        trend.SetSelection({1, 1, 1, 1, 1}, {1, 1, 1, 1, 1});
        ReportData& r = meter.reportData;
        r.SetConditions({.standard = 1, .cycle = 300, .methods = {true, true, true, true, true}});
        trend.ClearForStart(r);
        for (; next < samples; ++next) r.AppendSample(SampleAt(next, energy));
        r.EvalStability();  // the snapshot of the run so far (the thread's work)
        meter.state = QMConnect::RUN;
        monitor.Reset(view);
        monitor.Begin(view);
        Poll();  // the first poll after a start copies what exists
    }
    ~PollRig() { meter.state = QMConnect::WAIT_START; }
    // One poll of the monitor; the thread has stored two new samples.
    void Poll() {
        ReportData& r = meter.reportData;
        for (int i = 0; i < 2; ++i, ++next) r.AppendSample(SampleAt(next, energy));
        const MeasureMonitor::Poll p = monitor.Tick(view);
        for (int f = 0; f < TrendFunctionCount; ++f) trend.SetLatestValue(p.trend[f], f);
        trend.UpdateAll(true, r, TrendInputs{&setup, true, 0});
    }
    // A poll that finds a new snapshot ready (one in 25: every 10 s).
    void SnapshotPoll() {
        meter.reportData.SetSnapshotReady(1);
        Poll();
    }
};

struct PollCost {
    double plain, snapshot, cycle;
};

PollCost MeasurePolls(int samples, const std::string& folder) {
    PollRig rig(samples, folder);
    PollCost c{};
    c.plain = MedianMicros(401, [&] { rig.Poll(); });
    c.snapshot = MedianMicros(401, [&] { rig.SnapshotPoll(); });
    c.cycle = (24 * c.plain + c.snapshot) / 25;
    return c;
}

// The baseline: one fprintf per row with the same columns.
void PlainCsv(const std::string& path, const std::vector<MeasSample>& rows, const TrendCurves& c) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    size_t k = 0;
    for (const MeasSample& s : rows) {
        if (std::fmod(s.time, 10.0) == 0 && k + 1 < c.lr.size()) ++k;
        std::fprintf(f, "%.03f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%zu,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f\r\n", s.time, s.voltage,
                     s.frequency, s.thd, s.crestFactorU, s.crestFactorI, s.power, s.energy, s.powerFactor,
                     s.apparentPower, k, c.lr[k].value, c.lr[k].limit, c.ca[k].highest, c.ca[k].lowest, c.ca[k].upper,
                     c.ca[k].lower, c.sp1[k].value, c.sp1[k].limit, c.sp2[k].value, c.sp2[k].limit, c.sae[k].value,
                     c.sae[k].limit);
    }
    std::fclose(f);
}

bool Check(bool ok, const char* what) {
    if (!ok) std::printf("MISSED: %s\n", what);
    return ok;
}

// A ratio repeated until it settles, printed.
template <class Round>
benchplace::Series Settle(const char* what, Round&& round) {
    const benchplace::Series s = benchplace::RepeatUntilStable(round, 5, 30, 0.10);
    benchplace::PrintSeries(what, s);
    return s;
}

// Returns the exit status of this part.
int PollFigures(const std::string& folder) {
    PollCost small{}, large{};
    const benchplace::Series ratio = Settle("  ratio of the 10 s cycle, 54,001 / 1,000", [&] {
        small = MeasurePolls(1000, folder);
        large = MeasurePolls(kRun, folder);
        const double r = large.cycle / small.cycle;
        return std::isfinite(r) && small.cycle > 0 ? r : -1.0;
    });
    std::printf("monitor poll, all five methods       1,000 samples   54,001 samples   ratio\n");
    std::printf("  plain poll                       %9.1f us     %9.1f us   %5.2f\n", small.plain, large.plain,
                large.plain / small.plain);
    std::printf("  poll with a new snapshot         %9.1f us     %9.1f us   %5.2f\n", small.snapshot, large.snapshot,
                large.snapshot / small.snapshot);
    std::printf("  average over a 10 s cycle        %9.1f us     %9.1f us   %5.2f\n", small.cycle, large.cycle,
                large.cycle / small.cycle);
    if (ratio.failed) return benchverdict::Failed;
    const int ratioRc = benchplace::Judge(ratio, [](double r) { return r <= 1.5; });
    bool ok = Check(ratioRc != benchverdict::Missed && large.snapshot <= 1.5 * small.snapshot,
                    "poll at 54,001 samples within 1.5 x the poll at 1,000");
    ok &= Check(large.snapshot < 5000, "poll under 5 ms");
    return benchverdict::Verdict().Add(ratioRc).Add(ok ? benchverdict::Met : benchverdict::Missed).Status();
}

// CSV of a three-hour run with trend columns (one point per 10 s per method).
int CsvFigures(const std::string& dir) {
    ReportData rd;
    rd.SetConditions({.standard = 1, .methods = {true, true, true, true, true}});
    rd.thdInReply = 1;
    double e = 0;
    for (int k = 0; k < kRun; ++k) rd.AppendSample(SampleAt(k, e));
    TrendCurves curves;
    for (int i = 0; i < 1081; ++i) {
        const float v = 0.01f + 0.001f * static_cast<float>(i % 17);
        curves.lr.push_back({v, 0.02f, 10.0 * i, 1, 1});
        curves.sp1.push_back({v, 0.02f, 10.0 * i, 1, 1});
        curves.sp2.push_back({v, 0.02f, 10.0 * i, 1, 1});
        curves.sae.push_back({v, 0.02f, 10.0 * i, 1, 1});
        curves.ca.push_back({2.01f, 1.99f, 2.02f, 1.98f, 10.0 * i, 1, 1});
    }
    const std::vector<MeasSample> rows = rd.CopySamples();
    int written = 1;
    double ours = 0, plain = 0;
    const benchplace::Series ratio = Settle("  ratio CSV ours/fprintf", [&] {
        ours = MedianMicros(5, [&] { written &= rd.WriteCsv(dir + "/ours.csv", "IEC62301 Ed.2(Auto)", curves); });
        plain = MedianMicros(5, [&] { PlainCsv(dir + "/plain.csv", rows, curves); });
        return written == 1 && ours > 0 && plain > 0 ? ours / plain : -1.0;
    });
    std::printf("CSV of 54,001 rows with trend columns: %.1f ms, one fprintf per row %.1f ms\n", ours / 1000,
                plain / 1000);
    if (!Check(written == 1, "the CSV file was written") || ratio.failed) return benchverdict::Failed;
    const int ratioRc = benchplace::Judge(ratio, [](double r) { return r <= 1.05; });
    bool ok = Check(ours < 150000, "CSV under 150 ms");
    ok &= Check(ratioRc != benchverdict::Missed, "CSV no slower than one fprintf per row");
    return benchverdict::Verdict().Add(ratioRc).Add(ok ? benchverdict::Met : benchverdict::Missed).Status();
}

}  // namespace

int main() {
    Quiet quiet;
    platform::SetNotifier(&quiet);
    if (benchplace::PinToOneCore("bench_measure") < 0) return benchverdict::Failed;
    // Every file and folder of the run goes here, and goes with it.
    const std::string dir = benchplace::TempFolder("ostrel-measure-bench");
    if (dir.empty()) {
        std::printf("no temporary folder\n");
        return benchverdict::Failed;
    }
    const int pollRc = PollFigures(dir);
    const int csvRc = CsvFigures(dir);
    // Memory of the stores after a three-hour run: 27,000 trend samples.
    {
        PollRig rig(kRun, dir);
        for (int i = 0; i < 27000; ++i) rig.Poll();
        size_t stores = 0;
        for (int g = 0; g < MeasureTrendModel::GraphCount; ++g) stores += rig.trend.GetGraph(g).BytesHeld();
        const size_t bytes = rig.trend.BytesHeld();
        std::printf("after 27,000 polls (%d samples): point stores %.0f bytes per trend sample; with the model's "
                    "copy of the run %.0f bytes (%.1f MB)\n",
                    rig.next, static_cast<double>(stores) / 27000, static_cast<double>(bytes) / 27000, bytes / 1e6);
    }
    std::filesystem::remove_all(dir);
    const int rc = benchverdict::Verdict().Add(pollRc).Add(csvRc).Status();
    if (rc == benchverdict::Met) std::printf("all bounds met\n");
    return rc;
}
