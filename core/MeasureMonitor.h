#pragma once
// What the measuring monitor does at each 400 ms poll, without its window:
// reads the driver and the measured-data store, formats every field, applies
// the three limit checks (each logged once per run) and hands the trend page
// its eleven newest values. The monitor page applies the texts to its
// controls; tests and the thread stress test drive it directly.
#include <array>
#include <cstddef>
#include <string>

#include "core/TrendPoints.h"

class QMConnect;
class SettingData;

struct MonitorField {
    enum : int {
        State,        // 1046
        CrestValue,   // 3047
        CrestRange,   // 1078
        ThdValue,     // 1077
        ThdLimit,     // 1079
        Voltage,      // 1082
        Frequency,    // 1083
        DataState,    // 1044
        Power,        // 3049
        MaxPower,     // 3050
        Variation,    // 3048
        VariationLimit,  // 1080
        AveragePower,    // 3052
        Energy,          // 3051
        Apparent,        // 1093
        PowerFactor,     // 1094
        Elapsed,         // 1081
        Count
    };
};

// Control ids of the fields, in MonitorField order.
inline constexpr std::array<int, MonitorField::Count> kMonitorFieldIds = {
    1046, 3047, 1078, 1077, 1079, 1082, 1083, 1044, 3049, 3050, 3048, 1080, 3052, 3051, 1093, 1094, 1081};

struct MonitorView {
    std::array<std::string, MonitorField::Count> text;
    int progressRange = 0;
    int progress = 0;
    std::string log;  // the message log as last shown
};

class MeasureMonitor {
public:
    MeasureMonitor(QMConnect& meter, const SettingData& settings);

    // Total of a fixed-period run in seconds.
    int TotalSeconds() const;
    // The page after a reset (ResetDisplay).
    void Reset(MonitorView& view) const;
    // Start of a run's polling: latches clear, the log as shown now.
    void Begin(const MonitorView& view);

    struct Poll {
        bool idle = false;        // the driver was idle when the poll began
        bool hadSample = false;
        bool logChanged = false;
        bool trendOn = false;     // the trend page takes the values
        std::array<float, TrendFunctionCount> trend{};
    };
    // One poll; the view's texts change in place.
    Poll Tick(MonitorView& view);

    // The widened time base after a run of elapsedSeconds (at most 1200).
    static int WidenedTdiv(int tdivSeconds, int elapsedSeconds);
    // The "Measure Stop" text for the result bits of a run that ended at
    // elapsedSeconds; empty when none is shown.
    static std::string StopReasonText(unsigned resultBits, int elapsedSeconds);
    // The box after a START that found the meter gone; dataKept: the last
    // run's samples are still there.
    static std::string LostAtStartText(bool dataKept);
    // The trend page applies: edition 1..3, fixed period off, trend view on.
    bool TrendApplies() const;

private:
    void Latch(bool& latch, int seconds, const char* what);

    QMConnect& meter_;
    const SettingData& settings_;
    bool thdLatch_ = false, crestLatch_ = false, variationLatch_ = false;
    size_t shownLogLength_ = 0;
    std::string totalText_;
};
