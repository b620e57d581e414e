// A finished run's CSV file and report rows against a scripted meter: edits
// for the next run and STARTs the meter refuses leave them describing the
// run that was measured; a START that succeeds takes the new conditions.
#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>

#include "RunHelpers.h"
#include "TestMeter.h"
#include "TestSupport.h"
#include "core/MeasureTrendModel.h"
#include "core/QMConnect.h"
#include "core/SettingData.h"
#include "report/ReportTable.h"

namespace {

// The second edition's manual procedure: 300 s at 100 V / 50 Hz.
const RunConditions kMeasured{.region = "Custom", .ratedVoltage = "100", .ratedFrequency = "50", .standard = 2,
                              .period = 300, .cycle = 120, .range = "1A"};
// The next run as the operator prepares it: JIS manual, 600 s, 230 V / 60 Hz.
const RunConditions kNext{.region = "Custom", .ratedVoltage = "230", .ratedFrequency = "60", .standard = 6,
                          .period = 600, .cycle = 90, .range = "5A", .crestFactor6 = true};

class KeptRun : public ::testing::Test {
protected:
    void SetUp() override {
        meter.handler = [this](const std::string& cmd) { return Handle(cmd); };
        settings = std::make_unique<SettingData>(dir.File("appdata"), dir.File("docs"));
        settings->ResetDefaults();
        d = std::make_unique<QMConnect>("libfakebusgate.so");
        d->wire = 4;
        d->address = "a,b,c";
        d->SetSelectedModel(3);  // QM640
        ASSERT_EQ(d->Connect(), 1);
        table = std::make_unique<ReportTable>(*settings, *d);
    }
    void TearDown() override { d->JoinMeasureThread(); }

    // A QM640 reading 0.5 W, one second further on per reading; it refuses
    // a voltage range while `refuseVoltageRange` is set.
    std::optional<std::string> Handle(const std::string& cmd) {
        if (cmd == ":INTEG:START") t = 0;
        if (cmd.rfind(":INPUT:VOLTAGE:RANGE", 0) == 0 && refuseVoltageRange) refusePending = true;
        if (cmd == ":STAT:ERR?" && refusePending) {
            refusePending = false;
            return std::string("846,\"Range\"\n");
        }
        if (cmd == "STAT:EESR?") return std::string("1\n");
        if (cmd == ":NUMERIC:NORMAL:VALUE?") {
            const int now = ++t;
            return "1.414,2.000,0.5000," + std::to_string(0.5 * now / 3600.0) + ",50.000,230.00,1.0000,0.500," +
                   std::to_string(now) + "\n";
        }
        return drivertest::Conforming("KELVARIN,531201,S,F\n", "\n", cmd);
    }

    // An edit on the Preparation page: the settings, and the store's copy.
    void Prepare(const RunConditions& c) {
        prep::ToSettings(c, *settings);
        d->reportData.SetPreparedConditions(prep::FromSettings(*settings));
    }
    // START as the measurement page gives it: the settings' conditions.
    int Start() { return d->StartMeasuer(prep::FromSettings(*settings)); }
    void Measure() {
        ASSERT_EQ(Start(), 1) << d->GetMessageLog();
        ASSERT_TRUE(drivertest::WaitIdle(*d));
    }

    // What the run's files show of its set-up: the CSV file's header as the
    // output page writes it, the report's edition and compliance line, and
    // the rows.
    std::string Files() {
        ReportData& r = d->reportData;
        const std::string path = dir.File("run.csv");
        EXPECT_EQ(r.WriteCsv(path, r.Conditions().StandardName(), TrendCurves{}), 1);
        const std::string csv = testsupport::ReadFile(path);
        std::string out = csv.substr(0, csv.find("**DATA_BEGIN**"));
        out += std::to_string(r.SampleCount()) + " samples\n";
        const int edition = table->EditionIndex();
        out += "edition " + std::to_string(edition) + "\n" + table->Compliance() + "\n";
        ReportRows rows;
        table->AddInstrumentRows(rows);
        for (const ReportRow& row : rows) out += row.item + "|" + row.appliance + "|" + row.equipment + "\n";
        table->AddTestParameterRows(rows, edition != 0 ? 1 : 0);
        for (const ReportRow& row : rows) out += row.item + "|" + row.appliance + "\n";
        return out;
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    static void ExpectParts(const std::string& text, std::initializer_list<const char*> parts) {
        for (const char* part : parts) EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
    }

    testsupport::TempDir dir;
    drivertest::ScaledClock fast{2000};
    drivertest::TestMeter meter;
    std::unique_ptr<SettingData> settings;
    std::unique_ptr<QMConnect> d;
    std::unique_ptr<ReportTable> table;
    std::atomic<int> t{0};
    std::atomic<bool> refuseVoltageRange{false}, refusePending{false};
};

TEST_F(KeptRun, EditsAndRefusedStartsLeaveTheFinishedRunsFiles) {
    Prepare(kMeasured);
    Measure();
    const std::string kept = Files();
    ExpectParts(kept, {"Voltage Range,100,V\r\n", "Current Range,1,A\r\n", "Crest Factor,3\r\n",
                       "Standard,IEC62301 Ed.2(Manual)\r\n", "Period Time,300\r\n", "Cycle Time,120\r\n",
                       "IEC62301 Second Edition compliance\n", "Rated voltage / frequency|100 V / 50 Hz|-\n",
                       "Voltage Range|-|100V\n", "Cycle period|00:02:00\n"});

    // Edits for the next run.
    Prepare(kNext);
    EXPECT_EQ(Files(), kept);

    // STARTs with those edits that the meter refuses, or that find no voltage range.
    struct Case {
        const char* what;
        const char* rated;
        bool refuse;
    } cases[] = {{"a voltage range the meter refuses", "230", true}, {"no voltage range for 2000 V", "2000", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunConditions next = kNext;
        next.ratedVoltage = c.rated;
        Prepare(next);
        refuseVoltageRange = c.refuse;
        EXPECT_EQ(Start(), 0);
        EXPECT_EQ(Files(), kept);
    }
}

TEST_F(KeptRun, ASucceededStartTakesTheNewConditions) {
    // Before the first run the report follows the page.
    Prepare(kMeasured);
    Prepare(kNext);
    EXPECT_TRUE(Has(Files(), "Rated voltage / frequency|230 V / 60 Hz|-\n"));
    EXPECT_EQ(table->EditionIndex(), 3);

    Prepare(kMeasured);
    Measure();
    Prepare(kNext);
    Measure();
    ExpectParts(Files(), {"Voltage Range,300,V\r\n", "Current Range,5,A\r\n", "Crest Factor,6\r\n",
                          "Standard,JIS C62301:2016(Manual)\r\n", "Period Time,600\r\n", "Cycle Time,90\r\n",
                          "JIS C62301:2016 compliance\n", "Rated voltage / frequency|230 V / 60 Hz|-\n",
                          "Voltage Range|-|300V\n", "Current Range|-|5A\n", "Cycle period|00:01:30\n"});
    EXPECT_EQ(d->reportData.SampleCount(), 600u);
}

}  // namespace
