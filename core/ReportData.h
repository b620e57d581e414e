#pragma once
// The measured-data store: identity of the connected meter, the conditions of
// the run, the samples parsed from the meter's numeric replies, the snapshot
// that the trend page draws from, the statistics and the result bits.
//
// Threads: the measurement thread is the only writer of the samples, the
// snapshot, the statistics and the trace while a run goes on. Every other
// thread reads them through the copy accessors below, which take the one
// data lock; the result bits are atomic. The conditions and identity texts
// are plain fields written on the UI thread while no run is going on.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/MeasSample.h"
#include "core/RunConditions.h"
#include "core/StabilityMath.h"

// Local date and time of the measurement start, 16 bits per part.
struct ReportDateTime {
    uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0;
    uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// The snapshot hand-over as one unit: the list, its time, the methods that
// ran in that evaluation and whether the trend page has drawn it yet.
struct StabilitySnapshot {
    std::vector<MeasSample> samples;
    double time = 0;
    int evaluatedLR = 0, evaluatedCA = 0, evaluatedSP1 = 0, evaluatedSP2 = 0, evaluatedSAE = 0;
    int ready = 0;
};

// The snapshot's facts without its list: the list is always the first
// `count` samples of the run, so a reader with its own copy needs no more.
struct SnapshotInfo {
    double time = 0;
    size_t count = 0;
    int evaluated[5] = {0, 0, 0, 0, 0};  // LR, CA, SP1, SP2, SAE
    int ready = 0;
};

struct TrendCurves;

// The running and report-window statistics, copied together.
struct ReportStatistics {
    double lastTime = 0;
    double validStart = 0;
    double firstValidTime = 0;
    double firstValidEnergy = 0;
    double maxVariation = 0;
    double maxCrestFactorU = 0, minCrestFactorU = 0;
    double maxPower = 0, minPower = 0;
    double thd = 0;
    int thdValid = 0;
};

class ReportData {
public:
    // Result bits: methods judged stable, then the stop factors.
    static constexpr unsigned BitLR = 0x1, BitCA = 0x2, BitSP1 = 0x4, BitSP2 = 0x8, BitSAE = 0x10;
    static constexpr unsigned BitMeasurePeriod = 0x100, BitTimeLimit = 0x200, BitUserStop = 0x1000;
    static constexpr unsigned BitCommError = 0x10000, BitDataError = 0x20000;
    static constexpr unsigned BitOverRange = 0x40000, BitPeakOver = 0x80000;
    // Longest numeric reply the parsers take (the driver's reply buffer).
    static constexpr size_t MaxReplyLength = 1000;

    ReportData();
    ~ReportData();
    ReportData(const ReportData&) = delete;
    ReportData& operator=(const ReportData&) = delete;

    // "Has measured data": 1 once a sample has been parsed; the program
    // clears it when the meter is disconnected. "THD valid": the newest
    // parsed sample carries a settled THD. Both are read without the lock.
    int GetHasMeasuredData() const { return hasMeasuredData_.load(); }
    void SetHasMeasuredData(int on) { hasMeasuredData_.store(on ? 1 : 0); }
    int GetAppThdValid() const { return appThdValid_.load(); }

    // Identification.
    void ParseIdn(const std::string& reply);

    // Numeric replies (measurement thread). 1 read (a sample stored, or a
    // reply before 0.1 s that counts as read), 0 unreadable: nothing stored.
    int ParseSample(const std::string& reply);
    int ParseSample140(const std::string& reply);
    int ParseSample2900(const std::string& reply);
    int ParseSampleThd(const std::string& reply);
    int ParseSampleStd(const std::string& reply);
    // Whole-second time of a reply as received; -1 when it cannot be read.
    int ParseElapsedTime(const std::string& reply);
    // THD from a harmonics reply (configuration script); 0 on "NAN"/"INF".
    int ParseHarm140(const std::string& reply);
    int ParseHarm2900(const std::string& reply);

    // Appends one sample as a parser does: lastTime, statistics, list.
    void AppendSample(const MeasSample& sample);
    void UpdateStatistics(double crestFactorU, double power);
    void OnStabilized();
    // Begins a new run's data: samples, statistics, THD and result bits.
    void ResetForStart();
    // The kept run is gone (the meter was disconnected): no samples, no
    // statistics, no run conditions, as before the first run. Only while no
    // run goes on.
    void DiscardRun();
    // The THD that the configuration measures before a run; a start that
    // fails puts the kept run's value back.
    struct ThdReading {
        double thd = 0;
        int valid = 0;
    };
    ThdReading TakeThd();
    void RestoreThd(const ThdReading& reading);
    // Saved means: this run's CSV file was written (alone or with the other
    // result files). Every new run starts unsaved; a run without samples has
    // nothing to lose.
    bool HasUnsavedData() const;
    // Empties the samples and the snapshot (the rest of a discard: DiscardRun).
    void ClearSampleLists();
    int LoadTrend(const std::string& fileName);

    void SetMeterGroup(int modelCode, int thdFlag);
    void SetUpdateRate(int familyCode, int wireType);
    void SetStartTime();
    std::string FormatTestDate() const;
    std::string FormatFilePrefix() const;

    // Stop-factor text of the current result bits, formatted when asked (a
    // stored text could name an earlier run's cause).
    static std::string StopFactorText(unsigned bits);
    std::string GetStopFactorText() const { return StopFactorText(resultBits.load()); }
    // o += " (" + the stop-factor text + ")".
    void AppendStopFactorText(std::string& o) const;

    // Stability evaluation (measurement thread).
    int EvalStability();
    int EvalLinearRegression(double windowStart);
    int EvalCumulativeAverage(double windowStart);
    int EvalSectionCompareP(double windowStart);
    int EvalSectionCompareAE(double windowStart);
    void ClearEvaluatedFlags();

    void SetSnapshotReady(int ready);

    // The statistics with the snapshot's time, evaluated flags and ready
    // flag, copied under the lock in one call; the derived values are worked
    // out from that copy.
    struct Status : ReportStatistics {
        double snapshotTime = 0;
        int snapshotReady = 0;
        int evaluatedLR = 0, evaluatedCA = 0, evaluatedSP1 = 0, evaluatedSP2 = 0, evaluatedSAE = 0;

        // Whole seconds of the run, and of the report window.
        int ElapsedTime() const;
        int MeasurementPeriod() const;
        double TimeSinceReportStart() const { return lastTime - firstValidTime; }
        // Three decimals, as the monitor and the report show them.
        std::string MaxPowerText() const;
        std::string MinCrestFactorText() const;
        std::string MaxCrestFactorText() const;
    };
    Status State() const;
    std::string GetStabilityTrace() const;

    // Thread-safe copies for readers on other threads.
    std::vector<MeasSample> CopySamples() const;
    // Appends samples [first, count) to out and returns the count: a reader
    // that keeps its own copy fetches only what is new.
    size_t CopySamplesFrom(size_t first, std::vector<MeasSample>& out) const;
    size_t SampleCount() const;
    bool LatestSample(MeasSample& out) const;
    // The snapshot with its time, evaluated flags and ready flag, read in one
    // piece; clearReady marks it drawn in the same step.
    StabilitySnapshot TakeSnapshot(bool clearReady = false);
    // The same into a caller's record, reusing its memory (no allocation
    // under the lock once the record has grown to the run's size).
    void TakeSnapshot(StabilitySnapshot& out, bool clearReady);
    ReportStatistics GetStatistics() const;
    SnapshotInfo PeekSnapshot(bool clearReady);

    // The CSV data file (CR LF, C locale) through a temporary file renamed
    // over path; 1 written, 0 failed (an earlier file stays as it was).
    // standardText is the settings text of the standard; curves are the
    // stability graphs' points (MeasureTrendModel::CopyCurves).
    int WriteCsv(const std::string& path, const std::string& standardText, const TrendCurves& curves) const;
    // Appends the trend column titles of the methods whose flag is 1.
    static void AppendTrendHeader(std::string& line, const int hasPoints[5]);
    // "20A" -> "20,A": a comma before the first letter.
    static std::string SplitRangeUnit(const std::string& range);

    // Identity of the connected meter (written at connection).
    std::string idnText, maker, model, serialNumber, firmwareVersion, optionText;

    // Conditions of the run: set on the UI thread while no run goes on (the
    // driver sets them at the start of each run), read by the run and output.
    void SetConditions(const RunConditions& c) { conditions_ = c; }
    const RunConditions& Conditions() const { return conditions_; }
    // A START has succeeded: the conditions and the voltage range are those
    // a run was measured with.
    bool HasRun() const { return runKept_.load(); }
    // The Preparation page's conditions stand in for a run's until the first
    // run; after that they wait in the settings for the next START, so a
    // finished run's files keep describing that run.
    void SetPreparedConditions(const RunConditions& c) {
        if (!HasRun()) conditions_ = c;
    }

    std::atomic<unsigned> resultBits{0};

    // The voltage range of the run: written by a configuration that succeeded.
    std::string voltageRange;
    std::string updateRate;  // "1S", "0.25S", "200MS", "500MS"
    double updateInterval = 0;

    // Kept by the measurement thread.
    int subSecondCount = 0;
    int replySeconds = 0;

    ReportDateTime startTime;

    int groupQM140 = 0, groupQM640 = 0, groupQM520 = 0, groupQM2900 = 0;
    int groupQM4300 = 0, groupQM6700 = 0, groupQM8400 = 0;
    int thdInReply = 0;

private:
    bool TimeFields(std::string_view reply, std::string_view& rest) const;
    int ParseSecondsFormat(const std::string& reply, bool withThd);
    int StoreSample(MeasSample& s, double replyThd, bool raiseThd);
    double SampleTime(long long wholeSeconds) const;
    void UpdateStatisticsLocked(double crestFactorU, double power);
    ReportStatistics StatisticsLocked() const;
    bool CheckWindow(const char* method, double windowStart);
    int InvalidWindow(const char* method);
    int FinishEvaluation(const char* method, const std::string& comparison, bool stable);
    void AppendTrace(const std::string& text);
    TimeOrder SampleOrder() const;
    void ClearSamplesLocked();
    void ResetStatisticsLocked();

    RunConditions conditions_;
    mutable std::mutex dataMutex;
    std::vector<MeasSample> samples;
    std::vector<MeasSample> snapshot;
    // The leading snapshot entries that are still the same as the samples.
    size_t snapshotShared = 0;
    // No sample time earlier than the one before it (the stability windows
    // are then found by halving).
    bool timesAscending = true;
    double snapshotTime = 0;
    int snapshotReady = 0;
    int evaluatedLR = 0, evaluatedCA = 0, evaluatedSP1 = 0, evaluatedSP2 = 0, evaluatedSAE = 0;
    std::string stabilityTrace;
    double validStart = 0;
    double firstValidTime = 0;
    double firstValidEnergy = 0;
    double maxVariation = 0;
    double lastTime = 0;
    double maxCrestFactorU = 0, minCrestFactorU = 5000.0;
    double maxPower = 0, minPower = std::numeric_limits<double>::max();
    double thd = 0;
    int thdValid = 0;

    void MarkSaved() const { savedRun_ = runSerial_.load(); }
    std::atomic<unsigned> runSerial_{0};
    std::atomic<bool> runKept_{false};
    mutable std::atomic<unsigned> savedRun_{0};

    std::atomic<int> hasMeasuredData_{0};
    std::atomic<int> appThdValid_{0};
};
