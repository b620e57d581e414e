// The layout of the PDF test report: title, compliance line, four sections
// with their labelled blocks and tables, and the page breaks.
#include "core/TextFormat.h"
#include "core/ReportData.h"
#include "core/SettingData.h"
#include "report/PdfWriter.h"

namespace {
constexpr const char* kHelvetica = "Helvetica";
constexpr const char* kItalic = "Times-Italic";
constexpr const char* kBoldItalic = "Times-BoldItalic";
}  // namespace

// y falls down the page. The heading takes 15 points above its baseline and 5+bodySize below. When
// the cursor then lies under topMargin, a new page begins after the heading, except for the first
// section.
HPDF_Page PdfWriter::SectionHeading(HPDF_Page page, const char* text, bool first) {
    SetFont(page, kItalic, headingSize);
    cursorY -= 5 + 10;
    DrawUnderlinedText(page, leftMargin, cursorY, text);
    cursorY -= 5 + bodySize;
    if (!first && cursorY < topMargin) page = NewPage(kHelvetica, bodySize);
    return page;
}

HPDF_Page PdfWriter::LabeledBlocks(HPDF_Page page, const int* blocks, int count) {
    const int edition = table_->EditionIndex();
    std::string label, text;
    // The loop stops once the writer has failed. A block that GetReportBlock does not supply is
    // skipped and uses no space.
    for (int i = 0; i < count && !Failed(); ++i) {
        if (!GetReportBlock(table_->Settings(), blocks[i], edition, label, text)) continue;
        DrawText(page, leftMargin + 10, cursorY, label);
        // The label line takes 10 points, and the wrapped text starts below it, indented 10
        // points.
        cursorY -= 10;
        page = DrawWrappedText(page, text, leftMargin + 10, pageWidth - leftMargin, bodySize);
    }
    return page;
}

// A new page is started when needed points would take the cursor below topMargin.
HPDF_Page PdfWriter::RoomTest(HPDF_Page page, float needed) {
    if (cursorY - needed < topMargin) page = NewPage(kHelvetica, bodySize);
    return page;
}

HPDF_Page PdfWriter::MeasuredData(HPDF_Page page, int editionForm) {
    ReportRows rows;
    cursorY -= 3;
    if (editionForm) {
        table_->AddMeasuredDataRows(rows, 1, 0);
        // Each row takes 10 points, plus two rows and 2 points for the caption: 8 rows need 102.
        page = RoomTest(page, 10.0f * static_cast<float>(rows.size() + 2) + 2);
        SetFont(page, kBoldItalic, bodySize);
        DrawText(page, leftMargin, cursorY, "Measured data");
        cursorY -= 2;
        SetFont(page, kHelvetica, bodySize);
        cursorY = DrawTable(page, leftMargin, cursorY, rows);
        return page;
    }
    // First edition: the stable and the unstable-load table side by side
    // under one caption line, the period above the right end of each.
    table_->AddMeasuredDataRows(rows, 0, 1);
    page = RoomTest(page, 10.0f * static_cast<float>(rows.size() + 2) + 2);
    std::string period;
    FormatPeriod(&period, table_->Data().State().ElapsedTime());
    const float y0 = cursorY;
    SetFont(page, kBoldItalic, bodySize);
    DrawText(page, leftMargin, y0, "Stable Measurement");
    SetFont(page, kHelvetica, bodySize);
    const float y1 = DrawTable(page, leftMargin, y0 - 2, rows);
    SetFont(page, kBoldItalic, bodySize);
    const float w = TextWidth(page, period);
    // The period is right-aligned to the end of the left table, at the lastTableRight that the
    // preceding DrawTable left.
    DrawText(page, lastTableRight - w, y0, period);
    DrawText(page, lastTableRight + 20, y0, "Unstable load Measurement");
    table_->AddMeasuredDataRows(rows, 0, 0);
    SetFont(page, kHelvetica, bodySize);
    DrawTable(page, lastTableRight + 20, y0 - 2, rows);
    SetFont(page, kBoldItalic, bodySize);
    DrawText(page, lastTableRight - w, y0, period);
    // The cursor continues below the left table, and the right table's height is not used.
    cursorY = y1;
    return page;
}

HPDF_Page PdfWriter::DetailData(HPDF_Page page) {
    cursorY -= 10;
    SetFont(page, kBoldItalic, bodySize);
    DrawText(page, leftMargin, cursorY, "Detail Measured data");
    // The caption stays where it is; only the table moves on.
    if (cursorY - 10 < topMargin) page = NewPage(kHelvetica, bodySize);
    cursorY -= 2;
    ReportRows rows;
    table_->AddDetailRows(rows);
    // Reserves one line per row plus one more for the table.
    page = RoomTest(page, 10.0f * static_cast<float>(rows.size() + 1));
    SetFont(page, kHelvetica, bodySize);
    cursorY = DrawTable(page, leftMargin, cursorY, rows);
    return page;
}

void PdfWriter::LayoutReport(HPDF_Page page) {
    const SettingData& s = table_->Settings();
    const int edition = table_->EditionIndex();
    // Every edition other than 0 uses the later form of the tables.
    const int editionForm = edition != 0 ? 1 : 0;
    ReportRows rows;
    // Each section's closing table is checked for room (rows plus one line), drawn at the left
    // margin, and the cursor moves below it.
    auto table = [&](HPDF_Page p) {
        p = RoomTest(p, 10.0f * static_cast<float>(rows.size() + 1));
        cursorY = DrawTable(p, leftMargin, cursorY, rows);
        return p;
    };

    // The title baseline sits titleSize below the top margin, centred across the page. The
    // compliance line is right-aligned leftMargin in from the right edge.
    cursorY = pageHeight - topMargin - titleSize;
    const std::string title = ReportTitle(edition);
    DrawText(page, (pageWidth - TextWidth(page, title)) / 2, cursorY, title);
    SetFont(page, kHelvetica, complianceSize);
    cursorY -= 5 + complianceSize;
    const std::string compliance = table_->Compliance();
    DrawText(page, pageWidth - TextWidth(page, compliance) - leftMargin, cursorY, compliance);

    page = SectionHeading(page, "Appliance(equipment) Details", true);
    SetFont(page, kHelvetica, bodySize);
    static constexpr int kAppliance[] = {BlockProduct, BlockDetails};
    page = LabeledBlocks(page, kAppliance, 2);
    table_->AddInstrumentRows(rows);
    page = table(page);

    page = SectionHeading(page, "Test Parameters", false);
    SetFont(page, kHelvetica, bodySize);
    static constexpr int kParameters[] = {BlockInformation};
    page = LabeledBlocks(page, kParameters, 1);
    table_->AddTestParameterRows(rows, editionForm);
    page = table(page);

    page = SectionHeading(page, "Measured data, for each mode as applicable", false);
    SetFont(page, kHelvetica, bodySize);
    static constexpr int kMeasured[] = {BlockJustification, BlockDescription, BlockNotes};
    page = LabeledBlocks(page, kMeasured, 3);
    page = MeasuredData(page, editionForm);
    // The detail table appears only when the setting asks for it.
    if (s.GetCheckDetailMeasure()) page = DetailData(page);

    page = SectionHeading(page, "Test and laboratory details", false);
    SetFont(page, kHelvetica, bodySize);
    static constexpr int kLaboratory[] = {BlockApplicant, BlockLaboratory, BlockOfficer, BlockApprover};
    page = LabeledBlocks(page, kLaboratory, 4);
    table_->AddReportIdRows(rows);
    page = table(page);

    // The remarks section is written only when enabled, as wrapped text after the laboratory
    // table.
    if (s.GetCheckRemarks()) {
        page = SectionHeading(page, "Remarks column", false);
        SetFont(page, kHelvetica, bodySize);
        DrawWrappedText(page, s.GetTextRemarks(), leftMargin + 10, pageWidth - leftMargin, bodySize);
    }
}
