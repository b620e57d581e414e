/*
 * Applies the preparation rules using a fixed table of standards and the region tables. An
 * out-of-range standard index falls back to the default row. The region text decides how many
 * standards are offered. Time edits are clamped field by field. FromSettings and ToSettings move a
 * RunConditions value to and from SettingData.
 */
#include "core/RunConditions.h"

#include <algorithm>

#include "core/NameTables.h"
#include "core/NumberText.h"
#include "core/SettingData.h"

namespace prep {
namespace {

// One row per TestStandardNames index, giving fixed period, cycle edits and family. The last two
// rows are the JIS ones, which StandardsOffered hides outside Japan and Custom.
constexpr StandardRow kStandards[kStandardCount] = {
    {true, false, 1}, {false, true, 2}, {true, true, 2}, {false, true, 3},
    {false, true, 3}, {false, true, 4}, {true, true, 4},
};

// Spin ceilings indexed by TimeField: the period goes up to 50 h 59 m 59 s, the cycle up to 1 h 59
// m 50 s.
constexpr int kSpinMax[6] = {50, 59, 59, 1, 59, 50};

std::string LowerCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

const StandardRow& StandardOf(int standard) {
    return kStandards[standard >= 0 && standard < kStandardCount ? standard : kDefaultStandard];
}

int StandardsOffered(const std::string& region) {
    const bool jis = region == "Japan(East)" || region == "Japan(West)" || region == "Custom";
    return jis ? kStandardCount : kStandardCount - 2;
}

int StandardOfText(const std::string& stored, const std::string& region) {
    for (int i = 0; i < kStandardCount; ++i)
        if (stored.find(TestStandardNames[static_cast<size_t>(i)]) != std::string::npos)
            return i < StandardsOffered(region) ? i : kDefaultStandard;
    return kDefaultStandard;
}

int StandardAfterRegion(const std::string& chosen, const std::string& region) {
    const std::string prefix = LowerCase(chosen);
    if (prefix.empty()) return kDefaultStandard;
    for (int i = 0; i < StandardsOffered(region); ++i)
        if (LowerCase(TestStandardNames[static_cast<size_t>(i)]).rfind(prefix, 0) == 0) return i;
    return kDefaultStandard;
}

bool RegionNominal(int region, int& volts, int& hertz) {
    // For negative indices and kCustomRegion or above, volts and hertz are left untouched.
    if (region < 0 || region >= kCustomRegion) return false;
    volts = RegionVoltages[static_cast<size_t>(region)];
    hertz = RegionFrequencies[static_cast<size_t>(region)];
    return true;
}

Hms LimitTimes(TimeField changed, Hms v) {
    int &h = v[0], &m = v[1], &s = v[2];
    switch (changed) {
    case PeriodH:
        if (h > 50) h = 50;
        // With zero hours the minutes are raised to at least 5, so the period cannot fall below
        // 00:05:00.
        if (h == 0 && m < 5) m = 5;
        break;
    case PeriodM:
        if (m > 59) m = 59;
        if (m < 5 && h == 0) m = 5;
        break;
    case PeriodS:
        if (s > 59) s = 59;
        break;
    case CycleH:
        if (h > 1) h = 1;
        // With zero hours the cycle keeps at least one minute.
        if (h == 0 && m == 0) m = 1;
        break;
    case CycleM:
        if (m > 59) m = 59;
        if (m == 0 && h == 0) m = 1;
        break;
    // Worked values: 21 becomes 30, 37 becomes 30, 55 becomes 50. A step down from 20 gives 19,
    // which drops to 10.
    case CycleS:
        // Seconds go in tens; the spin's step up from a ten lands on 1.
        if (s > 50)
            s = 50;
        else if (s % 10 == 1)
            s = s - 1 + 10;
        else
            s -= s % 10;
        break;
    }
    return v;
}

Hms LimitGroup(TimeField first, Hms v) {
    // This relies on the three fields of a group being consecutive TimeField values. For example,
    // PeriodH on {0, 2, 70} gives {0, 5, 59}.
    for (int k = 0; k < 3; ++k) v = LimitTimes(static_cast<TimeField>(first + k), v);
    return v;
}

// The clamp keeps a field value outside 0..5 inside the table.
int SpinMax(TimeField field) { return kSpinMax[std::clamp(static_cast<int>(field), 0, 5)]; }

Hms SplitPeriod(int seconds) { return {seconds / 3600, (seconds % 3600) / 60, seconds % 60}; }

// The units digit of the seconds is dropped: 95 s gives {0, 1, 30}.
Hms SplitCycle(int seconds) { return {seconds / 3600, (seconds % 3600) / 60, seconds % 60 - seconds % 10}; }

int Seconds(const Hms& v) { return v[0] * 3600 + v[1] * 60 + v[2]; }

RunConditions FromSettings(const SettingData& s) {
    RunConditions c;
    c.region = s.GetRegion();
    c.ratedVoltage = s.GetVoltageText();
    c.ratedFrequency = s.GetFrequencyText();
    // The standard is matched against the region read just above, so a JIS name under a non-JIS
    // region yields the default.
    c.standard = StandardOfText(s.GetStandard(), c.region);
    c.period = s.GetStablePeriod();
    c.cycle = s.GetCyclePeriod();
    for (int m = 0; m < kMethodCount; ++m) c.methods[static_cast<size_t>(m)] = s.GetCheckAlgorithm(m) != 0;
    c.range = s.GetCurrentRange();
    c.sensorRatio = s.GetSensor();
    c.crestFactor6 = s.GetCheckCrestFactor6() != 0;
    return c;
}

void ToSettings(const RunConditions& c, SettingData& s) {
    // A region text that is not in RegionNames leaves the stored region index as it was.
    for (size_t i = 0; i < RegionNames.size(); ++i)
        if (c.region == RegionNames[i]) s.SetRegionIndex(static_cast<int>(i));
    s.SetVoltage(numtext::ParseLeadingIntClamped(c.ratedVoltage));
    s.SetFrequency(numtext::ParseLeadingIntClamped(c.ratedFrequency));
    // The edition and the period check use this clamped index. StandardName applies the same
    // default to the stored name, so the two stay consistent.
    const int standard = c.standard >= 0 && c.standard < kStandardCount ? c.standard : kDefaultStandard;
    s.SetStandard(c.StandardName());
    s.SetEditionByStandard(standard);
    s.SetCheckPeriod(StandardOf(standard).period ? 1 : 0);
    s.SetStablePeriod(c.period);
    s.SetUnstablePeriod(c.period);
    s.SetCyclePeriod(c.cycle);
    for (int m = 0; m < kMethodCount; ++m) s.SetCheckAlgorithm(m, c.methods[static_cast<size_t>(m)] ? 1 : 0);
    s.SetCurrentRange(c.range);
    s.SetSensor(c.sensorRatio);
    s.SetCheckCrestFactor6(c.crestFactor6 ? 1 : 0);
}

}  // namespace prep

// An index outside the table reports the default standard's family, because StandardOf falls back
// to that row.
int RunConditions::Family() const { return prep::StandardOf(standard).family; }

const char* RunConditions::StandardName() const {
    const bool listed = standard >= 0 && standard < prep::kStandardCount;
    return TestStandardNames[static_cast<size_t>(listed ? standard : prep::kDefaultStandard)];
}

bool RunConditions::FixedPeriod() const { return prep::StandardOf(standard).period; }

bool RunConditions::AnyMethod() const {
    return std::any_of(methods.begin(), methods.end(), [](bool on) { return on; });
}
