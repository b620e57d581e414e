// The preparation rules and the family rows, without a window.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "core/MeterFamilies.h"
#include "core/NameTables.h"
#include "core/RunConditions.h"
#include "core/SettingData.h"

namespace {

using prep::Hms;

// Standards 0 to 6 each have their own row; -1 and 7 fall back to the default's row, which matches
// standard 1's, and RunConditions::FixedPeriod and Family read the same row, so they must agree
// with StandardOf.
TEST(Standards, EachFixesItsPeriodCycleAndFamily) {
    const struct {
        int standard;
        bool period, cycle;
        int family;
    } cases[] = {
        {0, true, false, 1}, {1, false, true, 2}, {2, true, true, 2}, {3, false, true, 3},
        {4, false, true, 3}, {5, false, true, 4}, {6, true, true, 4},
        {-1, false, true, 2}, {7, false, true, 2},  // outside: the default's row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        const prep::StandardRow& row = prep::StandardOf(c.standard);
        EXPECT_EQ(row.period, c.period);
        EXPECT_EQ(row.cycle, c.cycle);
        EXPECT_EQ(row.family, c.family);
        RunConditions r;
        r.standard = c.standard;
        EXPECT_EQ(r.FixedPeriod(), c.period);
        EXPECT_EQ(r.Family(), c.family);
    }
}

// JIS standards only in Japan and for "Custom"; a stored or remembered
// standard the region does not offer gives the automatic second edition.
TEST(Standards, ChoiceByRegion) {
    // Outside Japan and Custom only 5 standards are offered, so a stored JIS text in Europe maps
    // to 1, as do an empty text and an unknown one; a stored text with words after a known name
    // still finds its row, and StandardAfterRegion matches a lowercase text and a cut-off prefix,
    // e.g. "IEC62301 Ed.2(M" gives 2.
    const struct {
        const char* region;
        int offered;
        const char* stored;
        int fromText;
        const char* chosen;
        int afterRegion;
    } cases[] = {
        {"Europe", 5, "JIS C62301:2016(Auto)", 1, "JIS C62301:2016(Auto)", 1},
        {"Japan(East)", 7, "JIS C62301:2016(Auto)", 5, "JIS C62301:2016(Auto)", 5},
        {"Japan(West)", 7, "JIS C62301:2016(Manual)", 6, "jis c62301:2016(manual)", 6},
        {"Custom", 7, "IEC62301 Ed.1", 0, "IEC62301 Ed.1", 0},
        {"China", 5, "EN50564:2011(Other) and more", 4, "EN50564:2011(Other)", 4},
        {"North America", 5, "", 1, "", 1},
        {"Australia and New Zealand", 5, "no standard", 1, "IEC62301 Ed.2(M", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.region) + " / " + c.stored);
        EXPECT_EQ(prep::StandardsOffered(c.region), c.offered);
        EXPECT_EQ(prep::StandardOfText(c.stored, c.region), c.fromText);
        EXPECT_EQ(prep::StandardAfterRegion(c.chosen, c.region), c.afterRegion);
    }
}

// Regions 0 to 5 report a fixed nominal voltage and frequency; 6 and 7 return false and leave both
// outputs at the caller's -1, showing they are not written.
TEST(Regions, NominalValuesExceptForCustom) {
    const struct {
        int region;
        bool fixed;
        int volts, hertz;
    } cases[] = {{0, true, 230, 50}, {1, true, 115, 60}, {2, true, 100, 50}, {3, true, 100, 60},
                 {4, true, 220, 50}, {5, true, 230, 50}, {6, false, -1, -1}, {7, false, -1, -1}};
    for (const auto& c : cases) {
        int v = -1, f = -1;
        EXPECT_EQ(prep::RegionNominal(c.region, v, f), c.fixed) << c.region;
        EXPECT_EQ(v, c.volts) << c.region;
        EXPECT_EQ(f, c.hertz) << c.region;
    }
}

// The period between 00:05:00 and 50:59:59, the cycle between 00:01:00 and
// 01:59:50 in ten-second steps; only the changed field's rule applies.
TEST(TimeLimits, RuleOfTheChangedField) {
    using prep::TimeField;
    // A period hour of 60 is capped at 50, a total under five minutes is raised to 00:05:00 when
    // hours or minutes change but left as typed when only seconds change, and minutes or seconds
    // above 59 become 59; cycle seconds become a multiple of ten no higher than 50, e.g. 35 to 30,
    // 41 to 50, 9 to 0.
    const struct {
        TimeField field;
        Hms typed, limited;
    } cases[] = {
        {prep::PeriodH, {60, 10, 20}, {50, 10, 20}}, {prep::PeriodH, {0, 3, 0}, {0, 5, 0}},
        {prep::PeriodM, {0, 3, 0}, {0, 5, 0}},       {prep::PeriodM, {1, 3, 20}, {1, 3, 20}},
        {prep::PeriodM, {1, 75, 20}, {1, 59, 20}},   {prep::PeriodS, {1, 10, 99}, {1, 10, 59}},
        {prep::PeriodS, {0, 3, 0}, {0, 3, 0}},       {prep::CycleH, {3, 10, 30}, {1, 10, 30}},
        {prep::CycleH, {0, 0, 30}, {0, 1, 30}},      {prep::CycleM, {0, 0, 30}, {0, 1, 30}},
        {prep::CycleM, {0, 75, 30}, {0, 59, 30}},    {prep::CycleS, {0, 10, 35}, {0, 10, 30}},
        {prep::CycleS, {0, 10, 41}, {0, 10, 50}},    {prep::CycleS, {0, 10, 55}, {0, 10, 50}},
        {prep::CycleS, {0, 10, 9}, {0, 10, 0}},      {prep::CycleS, {0, 10, 21}, {0, 10, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.field) + ": " + std::to_string(c.typed[0]) + ":" + std::to_string(c.typed[1]) +
                     ":" + std::to_string(c.typed[2]));
        EXPECT_EQ(prep::LimitTimes(c.field, c.typed), c.limited);
    }
    // LimitGroup applies every rule at once: 00:00:75 has its seconds cut to 59 and its minutes
    // raised to 5, and the cycle 05:00:59 becomes 01:00:50.
    EXPECT_EQ(prep::LimitGroup(prep::PeriodH, {0, 0, 75}), (Hms{0, 5, 59}));
    EXPECT_EQ(prep::LimitGroup(prep::CycleH, {5, 0, 59}), (Hms{1, 0, 50}));
    // SplitPeriod keeps the exact seconds, 10925 s as 3:02:05, while SplitCycle drops the seconds
    // below ten, 3725 s as 1:02:00.
    EXPECT_EQ(prep::SplitPeriod(3 * 3600 + 125), (Hms{3, 2, 5}));
    EXPECT_EQ(prep::SplitCycle(3600 + 125), (Hms{1, 2, 0}));
    EXPECT_EQ(prep::Seconds({1, 2, 3}), 3723);
    // SpinMax gives the upper limit of each field: 50 hours for the period, 1 hour for the cycle
    // and 50 for the cycle seconds.
    EXPECT_EQ(prep::SpinMax(prep::PeriodH), 50);
    EXPECT_EQ(prep::SpinMax(prep::CycleH), 1);
    EXPECT_EQ(prep::SpinMax(prep::CycleS), 50);
}

// Written into the settings and read back, the conditions are the same, and
// the standard brings its edition and "Check:Period".
TEST(ConditionsAndSettings, RoundTrip) {
    // ToSettings then FromSettings must give back equal conditions for two sets that differ in
    // every field; writing also sets Check:Period from FixedPeriod, the edition index to Family()
    // - 1, and the unstable period text to the stable one.
    testsupport::TempDir dir;
    const RunConditions cases[] = {
        {.region = "Japan(West)", .ratedVoltage = "100", .ratedFrequency = "60", .standard = 6, .period = 3723,
         .cycle = 620, .methods = {true, false, false, false, true}, .range = "50mV", .sensorRatio = "2.500",
         .crestFactor6 = true},
        {.region = "Europe", .ratedVoltage = "230", .ratedFrequency = "50", .standard = 3, .period = 300,
         .cycle = 60, .methods = {false, true, true, true, false}, .range = "1A", .sensorRatio = "1.000"},
    };
    for (const RunConditions& c : cases) {
        SCOPED_TRACE(c.standard);
        SettingData s(dir.File("app"), dir.File("docs"));
        s.ResetDefaults();
        prep::ToSettings(c, s);
        EXPECT_EQ(prep::FromSettings(s), c);
        EXPECT_EQ(s.GetCheckPeriod(), c.FixedPeriod() ? 1 : 0);
        EXPECT_EQ(s.GetEditionIndex(), c.Family() - 1);
        EXPECT_EQ(s.GetItemText(KeyUnstablePeriod), s.GetItemText(KeyStablePeriod));
    }
}

// The index-based accessors and the named ones read the same items: setting method SP1 by index
// shows in GetCheckAlgorithmSP1.
TEST(MethodItems, ByMethodIndex) {
    testsupport::TempDir dir;
    SettingData s(dir.File("app"), dir.File("docs"));
    s.ResetDefaults();
    for (int m = 0; m < kMethodCount; ++m) {
        s.SetCheckAlgorithm(m, 0);
        s.SetCheckTrend(m, m == MethodSP2 ? 0 : 1);
    }
    s.SetCheckAlgorithm(MethodSP1, 1);
    EXPECT_EQ(s.GetCheckAlgorithmSP1(), 1);
    EXPECT_EQ(s.GetCheckAlgorithmSP2(), 0);
    EXPECT_EQ(s.GetCheckTrendSP2(), 0);
    EXPECT_EQ(s.GetCheckTrendSP1(), 1);
    EXPECT_EQ(s.GetCheckAlgorithm(MethodSP1), 1);
    EXPECT_EQ(s.GetCheckTrend(MethodSAE), 1);
    // Outside the five: nothing read, nothing written.
    s.SetCheckAlgorithm(5, 1);
    EXPECT_EQ(s.GetCheckAlgorithm(5), 0);
    EXPECT_EQ(s.GetCheckAlgorithm(-1), 0);
    EXPECT_EQ(s.GetCheckTrendONOFF(), 1);
}

// The Connection page's tables: wire per interface and model, where the
// device search works, login and port addressing.
TEST(FamilyRows, WiresSearchAndAddressing) {
    using namespace meters;
    const struct {
        int family;
        const char* name;
        int wires[4];
        bool search[4];
        bool login, byPort;
    } cases[] = {
        {FamilyQM140, "QM140", {1, 0, 0, 2}, {true, false, false, false}, false, false},
        {FamilyQM640, "QM640", {1, 8, 7, 0}, {true, true, true, false}, false, false},
        {FamilyQM6700, "QM6700", {1, 4, 3, 2}, {true, false, false, false}, true, true},
        {FamilyQM4300, "QM4300", {1, 8, 7, 0}, {true, true, true, false}, false, false},
        {FamilyQM2900, "QM2900", {1, 4, 0, 2}, {true, false, false, false}, true, false},
        {FamilyQM520, "QM520", {1, 8, 7, 0}, {true, true, true, false}, false, false},
        {FamilyQM8400, "QM8400", {1, 8, 7, 0}, {true, true, true, false}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FamilyFacts* f = FactsOf(c.family);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->name, c.name);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(f->WireOn(i), c.wires[i]) << i;
            EXPECT_EQ(f->SearchOn(i), c.search[i]) << i;
        }
        // Index 4 and -1 lie outside the four interfaces and must give wire 0 and no search.
        EXPECT_EQ(f->WireOn(4), 0);
        EXPECT_FALSE(f->SearchOn(-1));
        EXPECT_EQ(f->EthernetLogsIn(), c.login);
        EXPECT_EQ(f->UsbByPort(), c.byPort);
    }
    // FactsOf returns null for codes that are not a family, here an extension code and CodeNone.
    EXPECT_EQ(FactsOf(CodeQM640Ext), nullptr);
    EXPECT_EQ(FactsOf(CodeNone), nullptr);
}

// "Last_QM" holds the model-name row; a family's E models belong to it.
TEST(FamilyRows, StoredModelIndex) {
    using namespace meters;
    // LastQMIndexOf and FamilyOfLastQM invert each other for each family's own row; rows 6, 7 and
    // 8 belong to a family through IsOfFamily, 8 to the family whose row is 3, but map back to no
    // family, and the last >= 0 guard keeps the -1 that fills unused slots from matching.
    const struct {
        int family, lastQM;
        int sameFamily[2];
    } cases[] = {
        {FamilyQM140, 0, {0, -1}},  {FamilyQM640, 1, {1, -1}},  {FamilyQM2900, 2, {2, -1}},
        {FamilyQM4300, 3, {3, 8}},  {FamilyQM6700, 4, {4, 6}},  {FamilyQM520, 5, {5, 7}},
        {FamilyQM8400, 9, {9, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        EXPECT_EQ(LastQMIndexOf(c.family), c.lastQM);
        EXPECT_EQ(FamilyOfLastQM(c.lastQM), c.family);
        for (int last = -1; last <= 10; ++last)
            EXPECT_EQ(IsOfFamily(last, c.family), last >= 0 && (last == c.sameFamily[0] || last == c.sameFamily[1]))
                << last;
    }
    for (int last : {-1, 6, 7, 8, 10}) EXPECT_EQ(FamilyOfLastQM(last), -1) << last;
    EXPECT_EQ(LastQMIndexOf(CodeQM640Ext), -1);
}

// RangeRowOf moves the base sensor codes of two families to their extension rows and returns every
// other code as given, including an extension code, CodeNone and an unknown 200.
TEST(FamilyRows, RangeRowOfTheSensorVariant) {
    using namespace meters;
    const struct {
        int code, row;
    } cases[] = {
        {CodeQM2900_5A, CodeQM2900Ext_5A},   {CodeQM2900_50A, CodeQM2900Ext_50A}, {CodeQM6700_2A, CodeQM6700Ext_2A},
        {CodeQM6700_30A, CodeQM6700Ext_30A}, {CodeQM6700E_2A, CodeQM6700EExt_2A}, {CodeQM6700E_30A, CodeQM6700EExt_30A},
        {CodeQM140, CodeQM140},              {CodeQM4300_5A, CodeQM4300_5A},      {CodeQM2900Ext_5A, CodeQM2900Ext_5A},
        {CodeNone, CodeNone},                {200, 200},
    };
    for (const auto& c : cases) EXPECT_EQ(RangeRowOf(c.code), c.row) << c.code;
}

}  // namespace
