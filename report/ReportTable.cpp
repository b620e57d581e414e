/*
 * Builds the rows of the report's tables from the settings and the meter's report data, and
 * supplies the title, the compliance line and the optional labelled text blocks. Each Add...Rows
 * method clears the caller's rows and refills them, so one ReportRows can be reused section by
 * section, and every cell is cut to MaxCellLength bytes on a UTF-8 boundary. Methods that show
 * live values call UpdateLatestSample first, which copies the newest sample into latest_. The
 * painters call AddHeaderRow, which picks two or three columns from the first row.
 */
#include "report/ReportTable.h"

#include <cmath>
#include <limits>

#include "core/NameTables.h"
#include "core/TextFormat.h"
#include "core/QMConnect.h"
#include "core/ReportText.h"
#include "core/SettingData.h"

using reporttext::FormatFixed;

namespace {

// Cuts a cell at MaxCellLength bytes without splitting a UTF-8 sequence.
std::string Cell(const std::string& text) {
    if (text.size() <= ReportRow::MaxCellLength) return text;
    size_t n = ReportRow::MaxCellLength;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

std::string Hms(int seconds) {
    std::string s;
    FormatHms(&s, seconds);
    return s;
}

}  // namespace

ReportTable::ReportTable(const SettingData& settings, QMConnect& meter) : settings_(settings), meter_(meter) {}

ReportData& ReportTable::Data() { return meter_.GetReportData(); }

int ReportTable::EditionIndex() const {
    const ReportData& d = meter_.GetReportData();
    // After a run the edition comes from the run's conditions, Family() - 1. Before any run it
    // comes from the settings.
    return d.HasRun() ? d.Conditions().Family() - 1 : settings_.GetEditionIndex();
}

std::string ReportTable::Compliance() const {
    const int edition = EditionIndex();
    const ReportData& d = meter_.GetReportData();
    // Editions 2 and 3 have fixed texts in ReportCompliance. For any other edition the text is
    // ComplianceTitles[edition] after a run and the settings' edition text before one.
    return ReportCompliance(edition, d.HasRun() ? ComplianceTitles[static_cast<size_t>(edition)] : settings_.GetEdition());
}

// A negative measured time is taken as no run; values in the tables are left blank until then.
bool ReportTable::MeasurementRan() const { return meter_.GetMeasuredSeconds() >= 0; }

void ReportTable::UpdateLatestSample() {
    ReportData& data = meter_.GetReportData();
    MeasSample newest;
    if (!data.LatestSample(newest)) {
        // With no sample, all six values are zeroed so no earlier report's figures remain.
        latest_.voltage = latest_.frequency = latest_.power = 0;
        latest_.energy = latest_.powerFactor = latest_.apparentPower = 0;
        return;
    }
    latest_.energy = newest.energy;
    latest_.powerFactor = newest.powerFactor;
    latest_.power = newest.power;
    latest_.apparentPower = newest.apparentPower;
    // The largest double marks a value the meter did not give: show the
    // first sample's value instead.
    constexpr double kMissing = std::numeric_limits<double>::max();
    latest_.voltage = newest.voltage;
    latest_.frequency = newest.frequency;
    if (newest.voltage == kMissing || newest.frequency == kMissing) {
        MeasSample oldest;
        std::vector<MeasSample> first;
        // The first sample stands in for missing voltage or frequency. If the copy from index 0
        // yields no samples, oldest keeps its default-constructed values.
        if (data.CopySamplesFrom(0, first) > 0 && !first.empty()) oldest = first.front();
        if (newest.voltage == kMissing) latest_.voltage = oldest.voltage;
        if (newest.frequency == kMissing) latest_.frequency = oldest.frequency;
    }
}

void ReportTable::AddRow(ReportRows& rows, const std::string& item, const std::string& value) {
    AddRow3(rows, item, value, std::string());
}

void ReportTable::AddRow3(ReportRows& rows, const std::string& item, const std::string& appliance,
                          const std::string& equipment) {
    // Every cell goes through Cell, so no cell is longer than MaxCellLength bytes.
    rows.push_back(ReportRow{Cell(item), Cell(appliance), Cell(equipment)});
}

void ReportTable::AddInstrumentRows(ReportRows& rows) {
    rows.clear();
    const ReportData& d = meter_.GetReportData();
    // The first row's equipment cell is never empty, so AddHeaderRow gives this table three
    // columns.
    AddRow3(rows, "Brand", settings_.GetBrand(), "KELVARIN");
    AddRow3(rows, "Model", settings_.GetModel(), d.model);
    AddRow3(rows, "Type", settings_.GetType(), "Firmware Ver." + d.firmwareVersion);
    AddRow3(rows, "Serial Number", settings_.GetSerial(), d.serialNumber);
    const RunConditions& c = d.Conditions();
    AddRow3(rows, "Rated voltage / frequency", c.ratedVoltage + " V" + " / " + c.ratedFrequency + " Hz", "-");
    AddRow3(rows, "Voltage Range", "-", d.voltageRange);
    AddRow3(rows, "Current Range", "-", c.range);
}

void ReportTable::AddTestParameterRows(ReportRows& rows, int editionForm) {
    rows.clear();
    UpdateLatestSample();
    const bool ran = MeasurementRan();
    const ReportData& d = meter_.GetReportData();
    const ReportData::Status st = d.State();
    if (editionForm) {
        AddRow(rows, "Name of mode", settings_.GetModeName());
        AddRow(rows, "Mode category", settings_.GetModeCategory());
        AddRow(rows, "Cycle period", Hms(d.HasRun() ? d.Conditions().cycle : settings_.GetCyclePeriod()));
    }
    std::string thd;
    // THD is shown only after a run and only when the meter has the harmonics option; otherwise
    // the row is empty.
    if (ran && meter_.HasHarmonicsOption()) thd = FormatFixed(st.thd, 3) + " %" + " (2.000 %)";
    AddRow(rows, "THD            *(Upper Limit) ", thd);
    std::string crest;
    if (ran) crest = st.MinCrestFactorText() + " - " + st.MaxCrestFactorText() + " (1.34 - 1.49)";
    AddRow(rows, "Crest Factor *(Range)", crest);
    const std::string ambient = settings_.GetAmbient();
    AddRow(rows, "Ambient temperature", ambient.empty() ? std::string() : ambient + " degree");
    if (editionForm && settings_.GetCheckAmbientConditions())
        AddRow(rows, "Other Ambient conditions", settings_.GetTextAmbientConditions());
    std::string test;
    if (ran) {
        test = FormatFixed(latest_.voltage, 3) + " V / ";
        // Any frequency above 9999.9 prints as "---" instead of a number.
        test += latest_.frequency > 9999.9 ? std::string("---") : FormatFixed(latest_.frequency, 3);
        test += " Hz";
    }
    AddRow(rows, "Test voltage / frequency", test);
}

void ReportTable::AddMeasuredDataRows(ReportRows& rows, int editionForm, int stableTable) {
    rows.clear();
    UpdateLatestSample();
    const bool ran = MeasurementRan();
    ReportData& d = meter_.GetReportData();
    const ReportData::Status st = d.State();
    // Before a run every value row is still added, with an empty value, so the table's shape does
    // not change.
    auto measured = [ran](const std::string& text) { return ran ? text : std::string(); };
    // Three shapes: edition forms get every row; the stable table gets the variation with its
    // limit plus the max and last power; the unstable table gets energy and average power.
    if (editionForm) {
        std::string period = Hms(st.MeasurementPeriod());
        d.AppendStopFactorText(period);
        AddRow(rows, "Measurement period", measured(period));
        AddRow(rows, "Power variation", measured(FormatFixed(st.maxVariation, 3) + " %"));
    }
    if (!editionForm && stableTable)
        AddRow(rows, "Power variation *(Upper Limit)",
               measured(FormatFixed(st.maxVariation, 3) + " %" + " (5.000 %)"));
    if (editionForm || stableTable) {
        AddRow(rows, "Max Power Value", measured(st.MaxPowerText() + " W"));
        AddRow(rows, "Last Power Value", measured(FormatFixed(latest_.power, 3) + " W"));
    }
    if (editionForm || !stableTable) {
        // Energy is counted from the first valid reading, not from zero.
        const double energy = latest_.energy - st.firstValidEnergy;
        AddRow(rows, "Accumulated energy", measured(FormatFixed(energy, 3) + " Wh"));
        // A report window without a duration has no average yet.
        const double span = st.TimeSinceReportStart();
        std::string average;
        if (span > 0) {
            // energy·3600/span turns the energy in Wh into watts when span is in seconds: 0.5 Wh
            // over 1800 s gives 1.000 W. The span > 0 and isfinite checks leave the cell empty
            // instead of printing a division by zero or an overflow.
            const double avg = energy * 3600.0 / span;
            if (std::isfinite(avg)) average = FormatFixed(avg, 3) + " W";
        }
        AddRow(rows, "Average Power", measured(average));
    }
}

void ReportTable::AddDetailRows(ReportRows& rows) {
    rows.clear();
    UpdateLatestSample();
    const bool ran = MeasurementRan();
    AddRow(rows, "Apparent Power", ran ? FormatFixed(latest_.apparentPower, 3) + " VA" : std::string());
    AddRow(rows, "Real Power Factor", ran ? FormatFixed(latest_.powerFactor, 3) : std::string());
}

void ReportTable::AddReportIdRows(ReportRows& rows) {
    rows.clear();
    AddRow(rows, "Test report No./reference", settings_.GetReportNo());
    AddRow(rows, "Date of test", meter_.GetReportData().FormatTestDate());
}

int ReportTable::AddHeaderRow(ReportRows& rows) {
    // The column count depends only on the first row's equipment cell: non-empty gives three
    // columns, and an empty one or an empty list gives two (Item, Data). The header goes in front,
    // and the count is returned for the painter's loops.
    if (!rows.empty() && !rows.front().equipment.empty()) {
        rows.insert(rows.begin(), ReportRow{"Item", "Appliance", "Equipment"});
        return 3;
    }
    rows.insert(rows.begin(), ReportRow{"Item", "Data", ""});
    return 2;
}

std::string ReportTitle(int editionIndex) {
    // Every edition other than 2 and 3, including unknown ones, gets the IEC title.
    switch (editionIndex) {
    case 2:
        return "EN 50564 Test Report";
    case 3:
        return "JIS C62301 Test Report";
    default:
        return "IEC 62301 Test Report";
    }
}

std::string ReportCompliance(int editionIndex, const std::string& editionSetting) {
    switch (editionIndex) {
    case 2:
        return "EN 50564:2011 compliance";
    case 3:
        return "JIS C62301:2016 compliance";
    default:
        return editionSetting;
    }
}

bool GetReportBlock(const SettingData& s, int block, int editionIndex, std::string& label, std::string& text) {
    // Edition 0 turns on the description block and turns off the justification, applicant and
    // approver blocks; other editions do the reverse. The remaining blocks follow their setting
    // alone.
    const bool first = editionIndex == 0;
    int on = 0;
    switch (block) {
    case BlockProduct:
        // Label and text are filled even when the block is off; callers must go by the return
        // value.
        on = s.GetCheckProduct(), label = "<Product description>", text = s.GetTextProduct();
        break;
    case BlockDetails:
        on = s.GetCheckDetails(), label = "<Details of manufacture marked on the product>", text = s.GetTextDetails();
        break;
    case BlockInformation:
        on = s.GetCheckInformation(), label = "<Information and documentation on the instrumentation>",
        text = s.GetTextInformation();
        break;
    case BlockJustification:
        on = !first && s.GetCheckTechJustification(),
        label = "<If applicable, technical justification of inappropriateness for intended use>",
        text = s.GetTextTechJustification();
        break;
    case BlockDescription:
        on = first && s.GetCheckDescription(), label = "<Description of how the appliance mode>",
        text = s.GetTextDescription();
        break;
    case BlockNotes:
        on = s.GetCheckAnyNotes(), label = "<Any notes regarding the operation>", text = s.GetTextAnyNotes();
        break;
    case BlockApplicant:
        on = !first && s.GetCheckApplicant(), label = "<Applicant name and address>", text = s.GetTextApplicant();
        break;
    case BlockLaboratory:
        on = s.GetCheckLaboName(), label = "<Laboratory name and address>", text = s.GetTextLaboName();
        break;
    case BlockOfficer:
        on = s.GetCheckOfficer(), label = "<Test officer(s)>", text = s.GetTextOfficer();
        break;
    case BlockApprover:
        on = !first && s.GetCheckApprover(), label = "<Approver>", text = s.GetTextApprover();
        break;
    default:
        // An unknown block returns false and leaves label and text untouched.
        return false;
    }
    return on != 0;
}
