#pragma once
// The conditions of a measurement run as one value, and the preparation
// rules that make them: what each standard fixes, the limits of the period
// and the cycle, the nominal values of a region. The Preparation page applies
// the rules; the driver takes the value when a run starts.
#include <array>
#include <string>

class SettingData;

// The stability methods, in the order of their checks and settings items.
enum StabilityMethod : int { MethodLR, MethodCA, MethodSP1, MethodSP2, MethodSAE };
inline constexpr int kMethodCount = 5;

// Every member has an initializer, so a test names only what it needs.
struct RunConditions {
    std::string region{};
    std::string ratedVoltage{};    // volts as decimal text
    std::string ratedFrequency{};  // hertz as decimal text
    int standard = 1;            // TestStandardNames index; "IEC62301 Ed.2(Auto)"
    int period = 0;              // seconds of a fixed measuring period
    int cycle = 0;               // seconds
    std::array<bool, kMethodCount> methods{};
    std::string range{};  // current range, or an external sensor's range (no "A")
    std::string sensorRatio{};
    bool crestFactor6 = false;

    // 1 IEC 62301 Ed.1, 2 Ed.2, 3 EN 50564, 4 JIS C62301.
    int Family() const;
    // The procedures with a fixed measuring period (the manual ones and Ed.1).
    bool FixedPeriod() const;
    bool AnyMethod() const;
    bool SensorRange() const { return range.find('A') == std::string::npos; }
    // The standard's name as the settings store it; the default's for an
    // index outside the list.
    const char* StandardName() const;
    bool operator==(const RunConditions&) const = default;
};

namespace prep {

// What a standard fixes: the period edits (a fixed period), the cycle edits,
// its family. The method checks are enabled exactly without a fixed period.
struct StandardRow {
    bool period;
    bool cycle;
    int family;
};
inline constexpr int kStandardCount = 7;
inline constexpr int kDefaultStandard = 1;  // "IEC62301 Ed.2(Auto)"
// Row of a standard index; an index outside 0..6 has the default's row.
const StandardRow& StandardOf(int standard);

// How many standards the list offers in a region: the JIS ones only in Japan
// and for "Custom" (they are the last two).
int StandardsOffered(const std::string& region);
// The standard a stored "Standard" text selects: the first name found in it
// that the region offers; otherwise the default.
int StandardOfText(const std::string& stored, const std::string& region);
// After the region changed: the first offered standard whose name begins
// with the one chosen before (any letter case); otherwise the default.
int StandardAfterRegion(const std::string& chosen, const std::string& region);

inline constexpr int kCustomRegion = 6;
// Nominal voltage and frequency of a region; false for "Custom" (typed in).
bool RegionNominal(int region, int& volts, int& hertz);

// Hours, minutes, seconds of the period (0..2) and of the cycle (3..5).
enum TimeField : int { PeriodH, PeriodM, PeriodS, CycleH, CycleM, CycleS };
using Hms = std::array<int, 3>;
// The limit rule of the field just changed applied to its group's numbers:
// the period lies in 00:05:00..50:59:59, the cycle in 00:01:00..01:59:50 with
// its seconds in tens (a step up from a ten lands on 1 and goes to the next).
Hms LimitTimes(TimeField changed, Hms v);
// All three rules of the group that begins at `first` (PeriodH or CycleH).
Hms LimitGroup(TimeField first, Hms v);
// The highest value each field's spin offers.
int SpinMax(TimeField field);
Hms SplitPeriod(int seconds);
// Cycle seconds are shown in tens.
Hms SplitCycle(int seconds);
int Seconds(const Hms& v);

// The conditions the settings describe, and the same written back. Writing
// sets the edition and "Check:Period" by the standard too, and stores the
// period as both the stable and the unstable period.
RunConditions FromSettings(const SettingData& settings);
void ToSettings(const RunConditions& c, SettingData& settings);

}  // namespace prep
