/*
 * Checks the rows that ReportTable builds for each part of the report, with values filled from the
 * fixture's meter and settings, and the functions that pick a title and compliance line for each
 * edition. Each Add...Rows call is given the same rows vector, and the assertions see only that
 * call's rows, so a call replaces what was there. Items and Value read back the item names and
 * appliance texts. Measured values are checked before any elapsed second, after a fixture run, and
 * for edge samples such as unreadable readings or a zero-length window.
 */
#include <limits>

#include "ReportFixture.h"
#include "core/ReportData.h"

using Names = std::vector<std::string>;

TEST_F(ReportFixture, RowsOfEachTableByEditionAndProcedure) {
    const Names later = {"Measurement period", "Power variation", "Max Power Value", "Last Power Value",
                         "Accumulated energy", "Average Power"};
    const Names stable = {"Power variation *(Upper Limit)", "Max Power Value", "Last Power Value"};
    const Names unstable = {"Accumulated energy", "Average Power"};
    // The first field is the edition form passed to AddMeasuredDataRows and the second is its
    // stable flag. Form 1 lists the same six items either way, while form 0 splits them into a
    // stable set and an unstable set.
    struct Case {
        int form, stable;
        Names items;
    } cases[] = {{1, 0, later}, {1, 1, later}, {0, 1, stable}, {0, 0, unstable}};
    ReportRows rows;
    for (const Case& c : cases) {
        table->AddMeasuredDataRows(rows, c.form, c.stable);
        EXPECT_EQ(Items(rows), c.items) << c.form << "," << c.stable;
    }
    // With argument 1, all eight parameter rows appear.
    table->AddTestParameterRows(rows, 1);
    EXPECT_EQ(Items(rows), (Names{"Name of mode", "Mode category", "Cycle period", "THD            *(Upper Limit) ",
                                  "Crest Factor *(Range)", "Ambient temperature", "Other Ambient conditions",
                                  "Test voltage / frequency"}));
    settings->SetCheckAmbientConditions(0);
    // With the ambient check off, one row fewer is built: seven.
    table->AddTestParameterRows(rows, 1);
    EXPECT_EQ(rows.size(), 7u);
    // Argument 0 keeps only four of the parameter rows.
    table->AddTestParameterRows(rows, 0);
    EXPECT_EQ(Items(rows), (Names{"THD            *(Upper Limit) ", "Crest Factor *(Range)", "Ambient temperature",
                                  "Test voltage / frequency"}));
    table->AddDetailRows(rows);
    EXPECT_EQ(Items(rows), (Names{"Apparent Power", "Real Power Factor"}));
    table->AddReportIdRows(rows);
    EXPECT_EQ(Items(rows), (Names{"Test report No./reference", "Date of test"}));
    EXPECT_EQ(rows[1].appliance, "03 / 01 / 2026  09:05");
}

TEST_F(ReportFixture, InstrumentRowsCarryTheMetersValues) {
    settings->SetBrand("Acme");
    ReportRows rows;
    table->AddInstrumentRows(rows);
    // The appliance column comes from the settings (brand, rated supply) or reads N/A or -; the
    // equipment column carries the meter's own values.
    ASSERT_EQ(rows.size(), 7u);
    const std::vector<std::array<std::string, 3>> want = {
        {"Brand", "Acme", "KELVARIN"},
        {"Model", "N/A", "QM640"},
        {"Type", "N/A", "Firmware Ver.2.05"},
        {"Serial Number", "N/A", "91K000123"},
        {"Rated voltage / frequency", "230 V / 50 Hz", "-"},
        {"Voltage Range", "-", "300V"},
        {"Current Range", "-", "0.5A"},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rows[i].item, want[i][0]);
        EXPECT_EQ(rows[i].appliance, want[i][1]);
        EXPECT_EQ(rows[i].equipment, want[i][2]);
    }
}

TEST_F(ReportFixture, MeasuredCellsStayEmptyUntilASecondHasPassed) {
    settings->SetAmbient("23.5");
    ReportRows rows;
    // Both edition forms are checked while no second has elapsed.
    for (int form : {0, 1}) {
        table->AddMeasuredDataRows(rows, form, 1);
        for (const ReportRow& r : rows) EXPECT_EQ(r.appliance, "") << r.item;
    }
    table->AddDetailRows(rows);
    for (const ReportRow& r : rows) EXPECT_EQ(r.appliance, "") << r.item;
    table->AddTestParameterRows(rows, 1);
    // Settings-based rows still fill before the run, while values taken from samples stay empty.
    EXPECT_EQ(Value(rows, "Crest Factor *(Range)"), "");
    EXPECT_EQ(Value(rows, "Test voltage / frequency"), "");
    EXPECT_EQ(Value(rows, "Cycle period"), "00:05:00");
    // The ambient text gets a " degree" suffix.
    EXPECT_EQ(Value(rows, "Ambient temperature"), "23.5 degree");
    EXPECT_EQ(Value(rows, "Mode category"), settings->GetModeCategory());

    // A run that has started but stored nothing yet reads as zeros.
    meter->elapsedSeconds = 1;
    // Zero is printed with three decimals, like every power figure here.
    table->AddMeasuredDataRows(rows, 1, 0);
    EXPECT_EQ(Value(rows, "Last Power Value"), "0.000 W");
    table->AddTestParameterRows(rows, 1);
    EXPECT_EQ(Value(rows, "Test voltage / frequency"), "0.000 V / 0.000 Hz");
}

TEST_F(ReportFixture, MeasuredValuesAfterARun) {
    // 600 s of samples at 0.5 W.
    Run(600, 0.5);
    ReportRows rows;
    table->AddMeasuredDataRows(rows, 1, 0);
    EXPECT_EQ(Value(rows, "Measurement period"), "00:10:00 (LR Stable)");
    EXPECT_EQ(Value(rows, "Last Power Value"), "0.500 W");
    EXPECT_EQ(Value(rows, "Max Power Value"), "0.500 W");
    // 0.5 W × 600 s = 300 J = 0.0833 Wh, shown to three decimals.
    EXPECT_EQ(Value(rows, "Accumulated energy"), "0.083 Wh");
    EXPECT_EQ(Value(rows, "Average Power"), "0.500 W");
    table->AddDetailRows(rows);
    // The real power factor is 0.5 W / 1 VA = 0.5.
    EXPECT_EQ(Value(rows, "Apparent Power"), "1.000 VA");
    EXPECT_EQ(Value(rows, "Real Power Factor"), "0.500");
    table->AddTestParameterRows(rows, 1);
    EXPECT_EQ(Value(rows, "Test voltage / frequency"), "230.000 V / 50.000 Hz");
    // The measured minimum and maximum crest factor come first, then the permitted range in
    // brackets.
    EXPECT_EQ(Value(rows, "Crest Factor *(Range)"), "1.410 - 1.410 (1.34 - 1.49)");
    // THD only from a meter with the harmonics option.
    EXPECT_EQ(Value(rows, "THD            *(Upper Limit) "), "");
    meter->harmonicsOption = 1;
    table->AddTestParameterRows(rows, 1);
    // With the option on, the measured THD is printed with its upper limit.
    EXPECT_EQ(Value(rows, "THD            *(Upper Limit) "), "0.000 % (2.000 %)");
}

// The report window starts where the power was judged stable: its energy is
// what the meter counted from there, not the meter's whole count.
TEST_F(ReportFixture, EnergyCountsFromTheStartOfTheReportWindow) {
    ReportData& d = meter->GetReportData();
    Run(900, 0.5, 230.0, 50.0, 7.0);
    d.standardIndex = 1;
    d.enableLR = 1;
    // LR finds the power stable, and OnStabilized moves the report window's start to 300 s.
    ASSERT_EQ(d.EvalStability(), 1);  // LR over [300, 900]
    d.OnStabilized();
    ReportRows rows;
    table->AddMeasuredDataRows(rows, 1, 0);
    EXPECT_EQ(Value(rows, "Accumulated energy"), "0.083 Wh");  // 600 s at 0.5 W
    EXPECT_EQ(Value(rows, "Average Power"), "0.500 W");
}

TEST_F(ReportFixture, MissingVoltageOrFrequencyShowsTheFirstSamples) {
    ReportData& d = meter->GetReportData();
    Run(2, 0.5, 229.5, 50.0);
    MeasSample s;
    s.voltage = std::numeric_limits<double>::max();
    s.frequency = std::numeric_limits<double>::max();
    s.time = 3;
    // Maximum doubles mark unreadable readings; with earlier samples stored, the row falls back to
    // the first samples' 229.5 V and 50 Hz.
    d.AppendSample(s);
    ReportRows rows;
    table->AddTestParameterRows(rows, 1);
    EXPECT_EQ(Value(rows, "Test voltage / frequency"), "229.500 V / 50.000 Hz");
    s.voltage = 230, s.frequency = 10000.0, s.time = 4;
    d.AppendSample(s);
    table->AddTestParameterRows(rows, 1);
    // A frequency of 10000 prints as ---, while this newest sample's 230 V is shown.
    EXPECT_EQ(Value(rows, "Test voltage / frequency"), "230.000 V / --- Hz");
}

TEST_F(ReportFixture, AveragePowerWithoutAWindowDurationIsEmpty) {
    // One sample at the window start: a span of 0 would print inf or nan.
    MeasSample s;
    s.power = 0.5, s.energy = 0.1, s.time = 0;
    meter->GetReportData().AppendSample(s);
    // One elapsed second lets the measured rows fill, so only the zero span leaves Average Power
    // empty.
    meter->elapsedSeconds = 1;
    ReportRows rows;
    table->AddMeasuredDataRows(rows, 0, 0);
    EXPECT_EQ(Value(rows, "Average Power"), "");
}

TEST_F(ReportFixture, HeaderRowAndCellLimit) {
    ReportRows rows;
    ReportTable::AddRow(rows, "a", "b");
    ReportTable::AddRow3(rows, "c", "d", "e");
    // AddHeaderRow puts an Item/Data header in front and returns the column count: 2 here.
    EXPECT_EQ(ReportTable::AddHeaderRow(rows), 2);
    EXPECT_EQ(rows[0].item, "Item");
    EXPECT_EQ(rows[0].appliance, "Data");
    table->AddInstrumentRows(rows);
    // For the instrument rows the header gains Equipment and the count is 3.
    EXPECT_EQ(ReportTable::AddHeaderRow(rows), 3);
    EXPECT_EQ(rows[0].equipment, "Equipment");

    // A long text is cut at 511 bytes, never inside a character.
    rows.clear();
    ReportTable::AddRow(rows, "x", std::string(510, 'a') + "\xC3\xA9" + "tail");
    // The bytes after the 510 letters are one character, so the cut drops all of them.
    EXPECT_EQ(rows[0].appliance, std::string(510, 'a'));
}

TEST(ReportTitles, PerEdition) {
    const char* titles[] = {"IEC 62301 Test Report", "IEC 62301 Test Report", "EN 50564 Test Report",
                            "JIS C62301 Test Report"};
    // Editions 0 and 1 share the IEC title.
    for (int e = 0; e < 4; ++e) EXPECT_EQ(ReportTitle(e), titles[e]);
    EXPECT_EQ(ReportCompliance(1, "IEC62301 Second Edition compliance"), "IEC62301 Second Edition compliance");
    // For editions 2 and 3 the given text is ignored and a fixed compliance line is returned.
    EXPECT_EQ(ReportCompliance(2, "whatever"), "EN 50564:2011 compliance");
    EXPECT_EQ(ReportCompliance(3, "whatever"), "JIS C62301:2016 compliance");
}
