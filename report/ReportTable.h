#pragma once
// The five small tables of the test report, built as text rows from the
// settings, the meter driver and the measured data. The PDF and the screen
// both build their tables here, so both always show the same rows.
#include <string>
#include <vector>

#include "core/MeasSample.h"

class QMConnect;
class ReportData;
class SettingData;

// One table row: title, value, and the meter's value (instrumentation only).
struct ReportRow {
    // The longest cell text; a longer text is cut at a character boundary.
    static constexpr size_t MaxCellLength = 511;
    std::string item;
    std::string appliance;
    std::string equipment;
};

using ReportRows = std::vector<ReportRow>;

class ReportTable {
public:
    // The sources are owned by the caller and outlive the table.
    ReportTable(const SettingData& settings, QMConnect& meter);

    void UpdateLatestSample();
    static void AddRow(ReportRows& rows, const std::string& item, const std::string& value);
    static void AddRow3(ReportRows& rows, const std::string& item, const std::string& appliance,
                        const std::string& equipment);
    void AddInstrumentRows(ReportRows& rows);
    void AddTestParameterRows(ReportRows& rows, int editionForm);
    void AddMeasuredDataRows(ReportRows& rows, int editionForm, int stableTable);
    void AddDetailRows(ReportRows& rows);
    void AddReportIdRows(ReportRows& rows);
    // Inserts the column header; 3 when the first row has an equipment text.
    static int AddHeaderRow(ReportRows& rows);

    // What the layouts read beside the tables.
    const SettingData& Settings() const { return settings_; }
    // The edition the report is laid out for, and its compliance line: the
    // measured run's standard (before any run, the Preparation page's).
    int EditionIndex() const;
    std::string Compliance() const;
    ReportData& Data();
    const MeasSample& LatestSample() const { return latest_; }

private:
    // The elapsed-seconds count of the run; measured cells stay empty below 0.
    bool MeasurementRan() const;

    const SettingData& settings_;
    QMConnect& meter_;
    MeasSample latest_{};
};

// The edition's report title and compliance line (edition index 0..3).
std::string ReportTitle(int editionIndex);
std::string ReportCompliance(int editionIndex, const std::string& editionSetting);

// The labelled text blocks of the report, in the order they appear.
enum ReportBlock : int {
    BlockProduct, BlockDetails, BlockInformation, BlockJustification, BlockDescription,
    BlockNotes, BlockApplicant, BlockLaboratory, BlockOfficer, BlockApprover,
};
// The block's label and text when its settings flag is on and the edition
// prints it (justification, applicant and approver only after the first
// edition, description only in it); false otherwise.
bool GetReportBlock(const SettingData& settings, int block, int editionIndex, std::string& label,
                    std::string& text);
