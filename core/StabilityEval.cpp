// The stability judgement of the automatic procedures, run by the measurement
// thread at each whole ten seconds. The thread is the only writer of the
// samples, so it reads them here without the lock; what other threads read
// (trace, flags, snapshot, window start) is written under it.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/AppLog.h"
#include "core/ReportData.h"
#include "core/ReportText.h"
#include "core/StabilityMath.h"

namespace {

void Log(const char* method, const std::string& description, const std::string& details, unsigned level) {
    LogWrite("", "ReportData", method, description, details, level);
}

std::string F(double v) { return reporttext::FormatFixed(v, 6); }

// The trace text of a rate judged against its limit.
std::string RateComparison(const StabilityRate& r) { return "(" + F(r.value) + " < [" + F(r.limit) + "])"; }

// SP1 runs once a window of two periods of at least ten minutes each has
// passed, and then once per cycle. A cycle time of 0 or less never opens it.
bool Sp1Open(double t, int cycleTime) {
    if (cycleTime <= 0 || !std::isfinite(t)) return false;
    const long long cycle = cycleTime;
    const long long m = 2 * cycle >= 600 ? 2 * cycle : 600;
    if (!(t >= 2.0 * static_cast<double>(m) + 600) || t > 9e15) return false;
    const long long whole = static_cast<long long>(t);
    return ((whole - 600) / 2) % cycle == 0;
}

}  // namespace

TimeOrder ReportData::SampleOrder() const {
    return timesAscending ? TimeOrder::Ascending : TimeOrder::Unknown;
}

void ReportData::AppendTrace(const std::string& text) {
    std::lock_guard<std::mutex> lock(dataMutex);
    stabilityTrace += text;
}

void ReportData::ClearEvaluatedFlags() {
    std::lock_guard<std::mutex> lock(dataMutex);
    evaluatedLR = evaluatedCA = evaluatedSP1 = evaluatedSP2 = evaluatedSAE = 0;
}

int ReportData::EvalStability() {
    Log("EvalStability", "Start", "", LogDebug);
    const double t = lastTime;
    const bool en4 = standardIndex == 4;  // "EN50564:2011(Other)"
    const double lateStart = en4 ? 600 : 1800;
    const bool lateOpen = en4 ? (t >= 1800 && t <= 4200) : (t >= 3000 && t <= 5400);

    struct Method {
        const char* name;
        const char* label;
        unsigned bit;
        bool run;
        double start;
        int (ReportData::*eval)(double);
    };
    const Method methods[5] = {
        {"LR", " LR:", BitLR, enableLR != 0 && t >= 900 && t <= 10800, t / 3, &ReportData::EvalLinearRegression},
        {"CA", " CA:", BitCA, enableCA != 0 && t >= 3600, t / 3, &ReportData::EvalCumulativeAverage},
        {"SP1", " SP1:", BitSP1, enableSP1 != 0 && Sp1Open(t, cycleTime), 600, &ReportData::EvalSectionCompareP},
        {"SP2", " SP2:", BitSP2, enableSP2 != 0 && lateOpen, lateStart, &ReportData::EvalSectionCompareP},
        {"SAE", " SAE:", BitSAE, enableSAE != 0 && lateOpen, lateStart, &ReportData::EvalSectionCompareAE},
    };

    int evaluated[5] = {0, 0, 0, 0, 0};
    bool any = false;
    for (const Method& m : methods) any = any || m.run;

    bool stable = false;
    if (!any) {
        Log("EvalStability", "None", "", LogDebug);
        std::lock_guard<std::mutex> lock(dataMutex);
        stabilityTrace.clear();
    } else {
        {
            std::lock_guard<std::mutex> lock(dataMutex);
            stabilityTrace = "[Stability Check]";
        }
        for (int i = 0; i < 5; ++i) {
            const Method& m = methods[i];
            if (!m.run) continue;
            Log("EvalStability", m.name, "current time = " + F(t), LogDebug);
            evaluated[i] = 1;
            AppendTrace(m.label);
            if ((this->*m.eval)(m.start) == 1) {
                resultBits.fetch_or(m.bit);
                if (!stable) {
                    std::lock_guard<std::mutex> lock(dataMutex);
                    validStart = m.start;
                }
                stable = true;
            }
        }
    }

    // The flags and the snapshot change together, so the trend page never
    // pairs one evaluation's flags with another's list.
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        evaluatedLR = evaluated[0];
        evaluatedCA = evaluated[1];
        evaluatedSP1 = evaluated[2];
        evaluatedSP2 = evaluated[3];
        evaluatedSAE = evaluated[4];
        if (!samples.empty()) {
            // Only what was stored since the last call is new: the samples are
            // only appended to until they are cleared.
            snapshot.resize(std::min(snapshotShared, snapshot.size()));
            snapshot.insert(snapshot.end(), samples.begin() + static_cast<std::ptrdiff_t>(snapshot.size()),
                            samples.end());
            snapshotShared = snapshot.size();
            snapshotTime = lastTime;
            snapshotReady = 1;
        }
    }
    Log("EvalStability", "End", stable ? "result = TRUE" : "result = FALSE", LogDebug);
    return stable ? 1 : 0;
}

bool ReportData::CheckWindow(const char* method, double windowStart) {
    Log(method, "Start", "", LogDebug);
    if (!samples.empty() && !(windowStart > samples.back().time)) return true;
    InvalidWindow(method);
    return false;
}

int ReportData::InvalidWindow(const char* method) {
    Log(method, "Error", "Invalid time", LogError);
    AppendTrace("InvalidTime ");
    return 0;
}

int ReportData::FinishEvaluation(const char* method, const std::string& comparison, bool stable) {
    AppendTrace(comparison);
    Log(method, "End", stable ? "Result TRUE" : "Result FALSE", LogDebug);
    AppendTrace(stable ? ":T " : ":F ");
    return stable ? 1 : 0;
}

int ReportData::EvalLinearRegression(double windowStart) {
    static constexpr const char* kMethod = "EvalLinearRegression";
    if (!CheckWindow(kMethod, windowStart)) return 0;
    const StabilityRate r = LinearRegressionRate(samples, windowStart, SampleOrder());
    // A window of a single time has no slope: not stable, reported like a late start.
    if (!r.valid) return InvalidWindow(kMethod);
    return FinishEvaluation(kMethod, RateComparison(r), r.stable);
}

int ReportData::EvalCumulativeAverage(double windowStart) {
    static constexpr const char* kMethod = "EvalCumulativeAverage";
    if (!CheckWindow(kMethod, windowStart)) return 0;
    const StabilityBand b = CumulativeAverageBand(samples, windowStart, SampleOrder());
    if (!b.valid) return InvalidWindow(kMethod);
    return FinishEvaluation(
        kMethod, "(([" + F(b.lower) + "] < " + F(b.smallest) + ") & (" + F(b.largest) + " < [" + F(b.upper) + "]))",
        b.stable);
}

int ReportData::EvalSectionCompareP(double windowStart) {
    static constexpr const char* kMethod = "EvalSectionCompareP";
    if (!CheckWindow(kMethod, windowStart)) return 0;
    const double mid = (lastTime - windowStart) / 2 + windowStart;
    const StabilityRate r = SectionComparePowerRate(samples, windowStart, mid, SampleOrder());
    if (!r.valid) return InvalidWindow(kMethod);
    return FinishEvaluation(kMethod, RateComparison(r), r.stable);
}

int ReportData::EvalSectionCompareAE(double windowStart) {
    static constexpr const char* kMethod = "EvalSectionCompareAE";
    if (!CheckWindow(kMethod, windowStart)) return 0;
    const double mid = (lastTime - windowStart) / 2 + windowStart;
    // No sample at or before a section bound (the list starts later) means not stable.
    const StabilityRate r = SectionCompareEnergyRate(samples, windowStart, mid, SampleOrder());
    if (!r.valid) return InvalidWindow(kMethod);
    return FinishEvaluation(kMethod, RateComparison(r), r.stable);
}
