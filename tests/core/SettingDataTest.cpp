/*
 * Tests the settings store built on two root folders. Construction creates the application-data
 * and documents folders and leaves every item text empty until ResetDefaults fills each row of the
 * key table with its default and parses the typed values from those texts. Typed setters write the
 * item text that the getters read back: periods go through hh:mm:ss text, trend bounds through
 * three-decimal text, and indices outside an item's list leave it unchanged. The fixture supplies
 * s and dir, and most tests call ResetDefaults first.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "SettingsTestUtil.h"

namespace {

// stat must succeed and report a directory, so a missing path and a plain file both give false.
bool IsDir(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using SettingDataTest = SettingsFixture;

// The folders lie below each root given to the constructor and the settings file lies in the
// application-data folder; before ResetDefaults even the voltage reads 0 and IsLoadedOrReset is
// false.
TEST_F(SettingDataTest, ConstructionBuildsFoldersAndLeavesItemsEmpty) {
    EXPECT_EQ(s->GetAppDataFolder(), dir.File("appdata/KELVARIN/Ostrelware/"));
    EXPECT_EQ(s->GetDocumentsFolder(), dir.File("docs/KELVARIN/Ostrelware/"));
    EXPECT_TRUE(IsDir(s->GetAppDataFolder()));
    EXPECT_TRUE(IsDir(s->GetDocumentsFolder()));
    EXPECT_EQ(s->GetSettingsFilePath(), s->GetAppDataFolder() + "Ostrel.dorm");
    for (int i = 0; i < SettingKeyCount; ++i) EXPECT_EQ(s->GetItemText(i), "") << i;
    EXPECT_EQ(s->GetVoltage(), 0);
    EXPECT_FALSE(s->IsLoadedOrReset());
}

// The constructor must record the working directory it starts in; the previous directory is
// restored before any assertion on the result, so a failing check cannot leave later tests running
// inside the temporary folder.
TEST_F(SettingDataTest, StartupDirectoryIsTheCurrentDirectory) {
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    char here[4096];
    const bool gotHere = ::getcwd(here, sizeof here) != nullptr;
    SettingData d(dir.File("appdata"), dir.File("docs"));
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_TRUE(gotHere);
    EXPECT_EQ(d.GetStartupDirectory(), here);
}

// Every item's key and default, written out here rather than read from the
// key table, so that a wrong row in the table shows.
std::vector<std::pair<std::string, std::string>> ExpectedDefaults() {
    // Rows are in key-table order, since the test compares row i with key i, so an inserted or
    // moved key fails at its index.
    std::vector<std::pair<std::string, std::string>> rows = {
        {"Ostrel_Version", "Version x.x.x"}, {"Edition", "IEC62301 Second Edition compliance"},
        {"Last_QM", "QM140"}, {"Last_Device", "GPIB"}, {"GPIB", "1"}, {"IP", "0.0.0.0"},
        {"UserName", "anonymous"}, {"UsbSerial", ""}, {"UsbPort", "1"}, {"RS232", "COM1"},
        {"Check:CrestFactor6", "OFF"}, {"Region", "Europe"}, {"Voltage", "230"}, {"Frequency", "50"},
        {"Standard", "IEC62301 Ed.2(Auto)"}, {"StablePeriod", "00:05:00"}, {"UnstablePeriod", "00:05:00"},
        {"CurrentRange", "20A"}, {"Sensor", "1.000"}, {"Brand", "N/A"}, {"Type", "N/A"}, {"Model", "N/A"},
        {"Serial", "N/A"}, {"Text:Product", "N/A"}, {"Text:Details", "N/A"}, {"Check:Product", "ON"},
        {"Check:Details", "ON"}, {"Text:Description", "N/A"}, {"Text:AnyNotes", "N/A"},
        {"Check:Detail_Measure", "ON"}, {"Check:Description", "ON"}, {"Check:AnyNotes", "ON"}, {"Ambient", ""},
        {"Text:Information", "N/A"}, {"Check:Information", "ON"}, {"Report_No", "N/A"}, {"Text:LaboName", "N/A"},
        {"Text:Officer", "N/A"}, {"Check:LaboName", "ON"}, {"Check:Officer", "ON"}, {"Text:Remarks", "N/A"},
        {"Check:Remarks", "ON"}, {"Check:Period", "OFF"}, {"Check:Algorithm_LR", "ON"},
        {"Check:Algorithm_CA", "ON"}, {"Check:Algorithm_SP1", "ON"}, {"Check:Algorithm_SP2", "ON"},
        {"Check:Algorithm_SAE", "ON"}, {"CyclePeriod", "00:05:00"}, {"ModeName", "N/A"},
        {"ModeCategory", "Low power mode(Off mode)"}, {"Text:Applicant", "N/A"}, {"Check:Applicant", "ON"},
        {"Text:Approver", "N/A"}, {"Check:Approver", "ON"}, {"Text:TechJustification", "N/A"},
        {"Check:TechJustification", "ON"}, {"Text:AmbientConditions", "N/A"}, {"Check:AmbientConditions", "ON"},
        {"Check:Trend_ONOFF", "ON"}, {"Check:Trend_LR", "ON"}, {"Check:Trend_CA", "ON"},
        {"Check:Trend_SP1", "ON"}, {"Check:Trend_SP2", "ON"}, {"Check:Trend_SAE", "ON"},
        {"TrendSetup_AutoRange", "ON"}, {"TrendSetup_Graticule", "ON"}, {"TrendSetup_YScale", "ON"},
        {"TrendSetup_TdivTime", "10"},
    };
    // The 11 trace rows are generated: trace 1 is ON, function n holds n - 1, and every bound is
    // 1.000 above and -1.000 below.
    for (int n = 1; n <= 11; ++n) rows.push_back({"TrendSetup_Trace" + std::to_string(n), n == 1 ? "ON" : "OFF"});
    for (int n = 1; n <= 11; ++n) rows.push_back({"TrendSetup_Function" + std::to_string(n), std::to_string(n - 1)});
    for (int n = 1; n <= 11; ++n) rows.push_back({"TrendSetup_upper" + std::to_string(n), "1.000"});
    for (int n = 1; n <= 11; ++n) rows.push_back({"TrendSetup_lower" + std::to_string(n), "-1.000"});
    const char* colours[] = {"65535",    "65280",    "16711935", "16776960", "255",    "41215",
                             "16752640", "12632256", "16711680", "8421376",  "8388736"};
    for (int n = 1; n <= 11; ++n) rows.push_back({"TrendSetup_color" + std::to_string(n), colours[n - 1]});
    return rows;
}

TEST_F(SettingDataTest, ResetDefaultsSetsTableDefaultsAndParsedValues) {
    const auto expected = ExpectedDefaults();
    // The size check comes first so that expected[i] stays in range for every key index.
    ASSERT_EQ(expected.size(), static_cast<size_t>(SettingKeyCount));
    s->ResetDefaults();
    for (int i = 0; i < SettingKeyCount; ++i) {
        EXPECT_EQ(SettingKeyTable[i].key, expected[i].first) << i;
        EXPECT_EQ(s->GetItemText(i), expected[i].second) << i << " " << expected[i].first;
        // The flag is 1 exactly where the default text is "ON"; "OFF" and every other text give 0.
        EXPECT_EQ(s->GetItemFlag(i), expected[i].second == "ON" ? 1 : 0) << i;
    }
    EXPECT_EQ(s->GetEditionIndex(), 1);
    EXPECT_EQ(s->GetEdition(), "IEC62301 Second Edition compliance");
    EXPECT_EQ(s->GetVoltage(), 230);
    EXPECT_EQ(s->GetFrequency(), 50);
    EXPECT_EQ(s->GetStablePeriod(), 300);
    EXPECT_EQ(s->GetCyclePeriod(), 300);
    EXPECT_EQ(s->GetModeCategoryIndex(), 1);
    EXPECT_EQ(s->GetLastQMIndex(), 0);
    EXPECT_EQ(s->GetLastDeviceIndex(), 0);
    EXPECT_EQ(s->GetRegionIndex(), 0);
    EXPECT_TRUE(s->IsLoadedOrReset());
}

// ResetTail restores the items from Check:Period to the end of the key order and nothing before
// it: Brand and Check:Remarks, which come earlier, keep their new values, while Check:Period, the
// trace flags, the cycle period and the mode category with its index go back to their defaults.
TEST_F(SettingDataTest, ResetTailRestoresOnlyTheTailAndTheModeCategoryIndex) {
    s->ResetDefaults();
    s->SetBrand("Acme");
    s->SetCheckRemarks(0);
    s->SetCheckPeriod(1);
    s->SetTrendSetupTrace1(0);
    s->SetTrendSetupTrace2(1);
    s->SetModeCategoryIndex(3);
    s->SetCyclePeriod(60);
    s->ResetTail();
    EXPECT_EQ(s->GetBrand(), "Acme");
    EXPECT_EQ(s->GetCheckRemarks(), 0);
    EXPECT_EQ(s->GetItemText(KeyCheckPeriod), "OFF");
    EXPECT_EQ(s->GetCheckPeriod(), 0);
    EXPECT_EQ(s->GetItemText(KeyTrendSetupTrace1), "ON");
    EXPECT_EQ(s->GetTrendSetupTrace1(), 1);
    EXPECT_EQ(s->GetTrendSetupTrace2(), 0);
    EXPECT_EQ(s->GetCyclePeriod(), 300);
    EXPECT_EQ(s->GetModeCategory(), "Low power mode(Off mode)");
    EXPECT_EQ(s->GetModeCategoryIndex(), 1);
}

// Standards 0 to 6 fall onto four editions: 0 alone, then 1 and 2, 3 and 4, 5 and 6 in pairs; 7
// and -1 leave the edition where the last case put it, at 3.
TEST_F(SettingDataTest, EditionFollowsTheStandard) {
    const struct { int standard; int edition; const char* text; } cases[] = {
        {0, 0, "IEC62301 First Edition compliance"},  {1, 1, "IEC62301 Second Edition compliance"},
        {2, 1, "IEC62301 Second Edition compliance"}, {3, 2, "EN 50564:2011 compliance"},
        {4, 2, "EN 50564:2011 compliance"},           {5, 3, "JIS C62301:2016 compliance"},
        {6, 3, "JIS C62301:2016 compliance"},
    };
    s->ResetDefaults();
    for (const auto& c : cases) {
        s->SetEditionByStandard(c.standard);
        EXPECT_EQ(s->GetEditionIndex(), c.edition) << c.standard;
        EXPECT_EQ(s->GetEdition(), c.text) << c.standard;
    }
    s->SetEditionByStandard(7);
    s->SetEditionByStandard(-1);
    EXPECT_EQ(s->GetEditionIndex(), 3);
}

// model is the Last_QM index set before each SetSensor call, since the format depends on it.
struct SensorCase {
    int model;
    const char* input;
    const char* expected;
};

TEST_F(SettingDataTest, SetSensorValidatesAndFormatsByModel) {
    const SensorCase cases[] = {
        // QM140: four significant digits, limits 0.001 .. 9999
        {0, "abc", "1.000"},
        {0, "0.0005", "0.001"},
        {0, "12000", "9999"},
        {0, "12", "12"},
        {0, "1.23456", "1.235"},
        {0, "2.5", "2.500"},
        {0, "25.5", "25.50"},
        {0, "255.5", "255.5"},
        {0, "2555.5", "2555"},
        {0, ".5", "0.500"},  // not "0": that is below the minimum
        {0, "0.001", "0.001"},
        {0, "9999", "9999"},
        {0, "  3.25xyz", "3.250"},
        {0, "1e3", "1000"},
        {0, "-2", "0.001"},
        {0, "", "1.000"},
        // non-finite and non-decimal input counts as unreadable
        {0, "nan", "1.000"},
        {0, "inf", "1.000"},
        {0, "-inf", "1.000"},
        {0, "1e999", "1.000"},
        {5, "2.5", "2.500"},  // QM520 like QM140
        // other models: four decimals, limits 0.0001 .. 99999.9999
        {3, "1.5", "1.5000"},
        {3, "100000", "99999.9999"},
        {3, "0.00001", "0.0001"},
        {3, "abc", "1.0000"},
        {3, "42", "42"},
        {7, "2.5", "2.5000"},  // QM520E is not QM520
        {3, "nan", "1.0000"},
    };
    s->ResetDefaults();
    for (const auto& c : cases) {
        s->SetLastQMIndex(c.model);
        s->SetSensor(c.input);
        EXPECT_EQ(s->GetSensor(), c.expected) << "model " << c.model << " input '" << c.input << "'";
    }
}

TEST_F(SettingDataTest, VersionString) {
    EXPECT_EQ(FormatVersionString(2, 1, 3, 0), "Version 2.1.3");
    // The build number is appended as two digits after a dash only when it is non-zero.
    EXPECT_EQ(FormatVersionString(2, 1, 3, 4), "Version 2.1.3-04");
    EXPECT_EQ(FormatVersionString(2, 1, 3, 12), "Version 2.1.3-12");
    std::string v = s->GetVersionString();
    EXPECT_EQ(v.rfind("Version ", 0), 0u);
    EXPECT_EQ(s->GetItemText(KeyOstrelVersion), v);
}

TEST_F(SettingDataTest, PrimitivesAndTypedAccessors) {
    s->ResetDefaults();
    // A stored 2 reads back as 2 through the typed getter while the text becomes "ON"; 0 gives
    // "OFF".
    s->SetItemOnOff(KeyCheckAlgorithmLR, 2);
    EXPECT_EQ(s->GetCheckAlgorithmLR(), 2);
    EXPECT_EQ(s->GetItemText(KeyCheckAlgorithmLR), "ON");
    s->SetCheckAlgorithmLR(0);
    EXPECT_EQ(s->GetItemText(KeyCheckAlgorithmLR), "OFF");

    // A voltage above 9999 is capped, but a negative value is kept as given, in both the number
    // and its text.
    s->SetVoltage(12000);
    EXPECT_EQ(s->GetVoltage(), 9999);
    EXPECT_EQ(s->GetVoltageText(), "9999");
    s->SetVoltage(-5);
    EXPECT_EQ(s->GetVoltage(), -5);
    EXPECT_EQ(s->GetVoltageText(), "-5");
    s->SetFrequency(60);
    EXPECT_EQ(s->GetFrequencyText(), "60");

    // Periods are written as hh:mm:ss, e.g. 3725 s as 01:02:05, and the hours widen past two
    // digits: 360000 s gives 100:00:00.
    s->SetStablePeriod(3725);
    EXPECT_EQ(s->GetItemText(KeyStablePeriod), "01:02:05");
    EXPECT_EQ(s->GetStablePeriod(), 3725);
    s->SetStablePeriod(0);
    EXPECT_EQ(s->GetItemText(KeyStablePeriod), "00:00:00");
    s->SetUnstablePeriod(360000);
    EXPECT_EQ(s->GetItemText(KeyUnstablePeriod), "100:00:00");
    s->SetCyclePeriod(59);
    EXPECT_EQ(s->GetItemText(KeyCyclePeriod), "00:00:59");
    EXPECT_EQ(s->GetCyclePeriod(), 59);

    // Trend bounds keep three decimals, so -0.0004 rounds to "-0.000" with its sign, and 1e300
    // gives 301 integer digits plus ".000", 305 characters.
    s->SetTrendSetupUpper1(2.5);
    EXPECT_EQ(s->GetTrendSetupUpper1(), "2.500");
    s->SetTrendSetupLower2(-0.0004);
    EXPECT_EQ(s->GetTrendSetupLower2(), "-0.000");
    s->SetTrendSetupColor3(255);
    EXPECT_EQ(s->GetTrendSetupColor3(), "255");
    s->SetTrendSetupUpper4(1e300);  // long fixed text, no overflow
    EXPECT_EQ(s->GetTrendSetupUpper4().size(), 301u + 4u);

    // Changing the region index changes the region text only; voltage and frequency keep their
    // earlier values.
    s->SetRegionIndex(2);
    EXPECT_EQ(s->GetRegion(), "Japan(East)");
    EXPECT_EQ(s->GetVoltage(), -5);
    EXPECT_EQ(s->GetFrequency(), 60);
    s->SetLastDeviceIndex(3);
    EXPECT_EQ(s->GetItemText(KeyLastDevice), "RS232");
    s->SetLastQMIndex(9);
    EXPECT_EQ(s->GetItemText(KeyLastQM), "QM8400");
    // An index from a radio group with nothing checked changes nothing.
    s->SetLastQMIndex(-1);
    s->SetLastQMIndex(10);
    EXPECT_EQ(s->GetLastQMIndex(), 9);
    EXPECT_EQ(s->GetItemText(KeyLastQM), "QM8400");

    // Multi-line text is stored with its CR LF pair unchanged.
    s->SetTextProduct("line1\r\nline2");
    EXPECT_EQ(s->GetTextProduct(), "line1\r\nline2");
    s->SetReportNo("R-1");
    EXPECT_EQ(s->GetItemText(KeyReportNo), "R-1");
    s->SetCheckTrendONOFF(0);
    EXPECT_EQ(s->GetItemText(KeyCheckTrendONOFF), "OFF");
    s->SetCheckDetailMeasure(0);
    EXPECT_EQ(s->GetItemText(KeyCheckDetailMeasure), "OFF");
}

// Trace index n addresses item n + 1, so index 10 reaches the eleventh trace and index 0 the first
// lower bound.
TEST_F(SettingDataTest, TrendAccessorsByTraceIndex) {
    s->ResetDefaults();
    for (int n = 0; n < 11; ++n) {
        EXPECT_EQ(s->GetTrendSetupFunction(n), std::to_string(n));
        EXPECT_EQ(s->GetTrendSetupTrace(n), n == 0 ? 1 : 0);
    }
    EXPECT_EQ(s->GetTrendSetupColor(0), "65535");
    EXPECT_EQ(s->GetTrendSetupColor(10), "8388736");
    s->SetTrendSetupFunction(10, 3);
    EXPECT_EQ(s->GetTrendSetupFunction11(), "3");
    s->SetTrendSetupTrace(10, 1);
    EXPECT_EQ(s->GetItemText(KeyTrendSetupTrace11), "ON");
    s->SetTrendSetupLower(0, 0.25);
    EXPECT_EQ(s->GetTrendSetupLower1(), "0.250");

    // Out-of-range indices, INT_MAX included, read fixed fallbacks, function and colour "1",
    // bounds 1.000 and -1.000, trace 0, and their writes are dropped.
    for (int n : {-1, 11, std::numeric_limits<int>::max()}) {
        EXPECT_EQ(s->GetTrendSetupTrace(n), 0);
        EXPECT_EQ(s->GetTrendSetupFunction(n), "1");
        EXPECT_EQ(s->GetTrendSetupUpper(n), "1.000");
        EXPECT_EQ(s->GetTrendSetupLower(n), "-1.000");
        EXPECT_EQ(s->GetTrendSetupColor(n), "1");
        s->SetTrendSetupTrace(n, 1);
        s->SetTrendSetupFunction(n, 7);
        s->SetTrendSetupUpper(n, 9);
        s->SetTrendSetupLower(n, 9);
        s->SetTrendSetupColor(n, 9);
    }
    // A second store given only the in-range changes must match s item for item, which shows that
    // none of the out-of-range writes reached any item.
    SettingData fresh(dir.File("appdata"), dir.File("docs"));
    fresh.ResetDefaults();
    fresh.SetTrendSetupFunction(10, 3);
    fresh.SetTrendSetupTrace(10, 1);
    fresh.SetTrendSetupLower(0, 0.25);
    for (int i = 0; i < SettingKeyCount; ++i) EXPECT_EQ(s->GetItemText(i), fresh.GetItemText(i)) << i;
}

}  // namespace
