/*
 * Lays out the test report on a ReportCanvas in integer report units, with its texts and tables
 * taken from ReportTable and the settings. DrawReport walks the sections from the top, starting at
 * y = -m.top. Each helper draws at y and returns the y below what it drew, so the calls must chain
 * in order. DrawTable records each table's right edge in lastTableRight, and captions aligned
 * after a table use it. The font is canvas state: each step selects its font before it measures or
 * draws, since sizes depend on it.
 */
#include "report/ReportPainter.h"

#include <algorithm>

#include "core/TextFormat.h"
#include "core/ReportData.h"
#include "core/SettingData.h"

ReportPainter::ReportPainter(ReportTable& table, ReportCanvas& canvas, int paperWidth, int paperHeight)
    : table_(table), canvas_(canvas), paperWidth_(paperWidth), paperHeight_(paperHeight) {}

void ReportPainter::DrawPaperEdge() {
    // Segment k runs from y = -k·paperHeight_ to -(k+1)·paperHeight_ at x = paperWidth_, so the
    // line covers eight paper heights.
    for (int k = 0; k < 8; ++k) canvas_.DrawLine(paperWidth_, -k * paperHeight_, paperWidth_, -(k + 1) * paperHeight_);
}

// Returns y minus the text's height, which is where the next line starts.
int ReportPainter::DrawAlignedText(int y, const ReportMargins& m, const std::string& text, TextAlign align) {
    const TextSize s = canvas_.MeasureText(text);
    int x = m.left;
    switch (align) {
    case TextAlign::Left:
        break;
    case TextAlign::RightMargin:
        x = paperWidth_ - s.cx - m.right;
        break;
    case TextAlign::Centre:
        x = (paperWidth_ - s.cx) / 2;
        break;
    case TextAlign::EndOfLastTable:
        // The text ends 10 units left of lastTableRight, inside the last table's width.
        x = lastTableRight - s.cx - 10;
        break;
    case TextAlign::AfterLastTable:
        x = lastTableRight + 20;
        break;
    }
    canvas_.DrawText(x, y, text);
    return y - s.cy;
}

int ReportPainter::DrawWrappedText(int x, int y, const std::string& text, const ReportMargins& m) {
    // Lines are drawn at m.left + 50 whatever x is; x only narrows the room for the first line.
    const int lineLeft = m.left + 50;
    auto drawLine = [&](const std::string& line) {
        // An empty line is drawn as a space so it still has a height and moves y down.
        const std::string shown = line.empty() ? std::string(" ") : line;
        const TextSize s = canvas_.MeasureText(shown);
        // y steps down by the line's height plus 10 before the line is drawn, so the first line
        // lands below the y passed in.
        y = y - s.cy - 10;
        canvas_.DrawText(lineLeft, y, shown);
    };
    // Empty text still takes one blank line.
    if (text.empty()) {
        drawLine(std::string());
        return y;
    }
    int available = paperWidth_ - x - m.right;
    std::string line;
    // One character at a time; a UTF-8 sequence is one character.
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
        const std::string ch = text.substr(i, len);
        i += len;
        line += ch;
        // The CR and LF arrive as separate characters; when the pair completes, it is removed and
        // the line before it ends. The line after that gets the width from lineLeft.
        if (line.size() >= 2 && line.back() == '\n' && line[line.size() - 2] == '\r') {
            line.resize(line.size() - 2);
            drawLine(line);
            line.clear();
            available = paperWidth_ - lineLeft - m.right;
            continue;
        }
        // Every line keeps at least one character, however narrow the room,
        // so the text always comes to an end.
        if (line.size() > ch.size() && canvas_.MeasureText(line).cx >= available) {
            line.resize(line.size() - ch.size());
            drawLine(line);
            line = ch;
            available = paperWidth_ - lineLeft - m.right;
        }
    }
    if (!line.empty()) drawLine(line);
    return y;
}

int ReportPainter::DrawLabeledBox(int y, const ReportMargins& m, const std::string& label, const std::string& text) {
    // The wrapped text's first line steps down from the label's y, and another label height plus
    // 10 is taken off the result as space after the box.
    canvas_.DrawText(m.left + 50, y, label);
    const int labelHeight = canvas_.MeasureText(label).cy;
    return DrawWrappedText(m.left + 50, y, text, m) - (labelHeight + 10);
}

// rows is a copy, so the header that AddHeaderRow inserts stays local. Each column is its widest
// text plus 40 units, and text is inset 10 across and 5 down. With n = 2 and widest texts 100 and
// 60, column 1 is raised to 100, so the columns span x…x+140 and x+140…x+280. Rows are the tallest
// text plus 5 high; only the header row is grey.
int ReportPainter::DrawTable(int x, int y, ReportRows rows) {
    const int n = ReportTable::AddHeaderRow(rows);
    int w[3] = {0, 0, 0};
    int hmax = 0;
    auto cell = [](const ReportRow& r, int c) -> const std::string& {
        return c == 0 ? r.item : c == 1 ? r.appliance : r.equipment;
    };
    for (const ReportRow& r : rows)
        for (int c = 0; c < n; ++c) {
            const TextSize s = canvas_.MeasureText(cell(r, c));
            w[c] = std::max(w[c], s.cx);
            hmax = std::max(hmax, s.cy);
        }
    w[2] = std::max(w[2], w[0]);
    w[1] = std::max(w[1], w[0]);
    const int h = hmax + 5;
    int left[3] = {x, 0, 0}, right[3] = {0, 0, 0};
    for (int c = 0; c < n; ++c) {
        if (c > 0) left[c] = right[c - 1];
        right[c] = left[c] + w[c] + 40;
    }
    lastTableRight = right[n - 1];
    bool grey = true;
    for (const ReportRow& r : rows) {
        for (int c = 0; c < n; ++c) {
            canvas_.DrawCell(left[c], y, right[c], y - h, grey);
            canvas_.DrawText(left[c] + 10, y - 5, cell(r, c));
        }
        grey = false;
        y -= h;
    }
    return y;
}

int ReportPainter::Blocks(int y, const ReportMargins& m, const int* blocks, int count) {
    const SettingData& s = table_.Settings();
    const int edition = table_.EditionIndex();
    std::string label, text;
    // One label font for all blocks; a block that GetReportBlock reports as off is skipped and
    // does not move y.
    canvas_.SelectFont(FontLabel);
    for (int i = 0; i < count; ++i)
        if (GetReportBlock(s, blocks[i], edition, label, text)) y = DrawLabeledBox(y, m, label, text);
    return y;
}

int ReportPainter::MeasuredData(int y, const ReportMargins& m, int editionForm) {
    ReportRows rows;
    // Edition forms show one table. The first form shows the stable table under its caption and
    // the unstable table to its right, both captions on the row y0.
    if (editionForm) {
        canvas_.SelectFont(FontCaption);
        y = DrawAlignedText(y, m, "Measured data", TextAlign::Left);
        table_.AddMeasuredDataRows(rows, 1, 0);
        canvas_.SelectFont(FontTable);
        return DrawTable(m.left, y, rows) - 20;
    }
    std::string period;
    FormatPeriod(&period, table_.Data().State().ElapsedTime());
    const int y0 = y;
    canvas_.SelectFont(FontCaption);
    y = DrawAlignedText(y, m, "Stable Measurement", TextAlign::Left);
    table_.AddMeasuredDataRows(rows, 0, 1);
    canvas_.SelectFont(FontTable);
    const int y1 = DrawTable(m.left, y, rows) - 20;
    canvas_.SelectFont(FontCaption);
    // Runs right after the stable table, so the period ends just inside that table's right edge.
    DrawAlignedText(y0, m, period, TextAlign::EndOfLastTable);
    // The x is taken before the unstable table is drawn, so the caption and the table below it
    // start at the same edge.
    const int unstableX = lastTableRight + 20;
    const int yUnstable = DrawAlignedText(y0, m, "Unstable load Measurement", TextAlign::AfterLastTable);
    table_.AddMeasuredDataRows(rows, 0, 0);
    canvas_.SelectFont(FontTable);
    // The unstable table's height is not returned; the next section follows the stable table at
    // y1.
    DrawTable(unstableX, yUnstable, rows);
    canvas_.SelectFont(FontCaption);
    // lastTableRight now comes from the unstable table, so this copy of the period ends inside
    // that table.
    DrawAlignedText(y0, m, period, TextAlign::EndOfLastTable);
    return y1;
}

int ReportPainter::DrawReport(const ReportMargins& m) {
    const SettingData& s = table_.Settings();
    const int edition = table_.EditionIndex();
    const int editionForm = edition != 0 ? 1 : 0;
    ReportRows rows;
    auto heading = [&](int y, const char* text) {
        canvas_.SelectFont(FontHeading);
        return DrawAlignedText(y, m, text, TextAlign::Left) - 20;
    };
    auto table = [&](int y) {
        canvas_.SelectFont(FontTable);
        return DrawTable(m.left, y - 10, rows) - 40;
    };

    // The paper's top edge is y = 0 and y falls down the page, so the first line starts at -m.top.
    int y = -m.top;
    canvas_.SelectFont(FontTitle);
    y = DrawAlignedText(y, m, ReportTitle(edition), TextAlign::Centre);
    y -= 30;
    canvas_.SelectFont(FontCompliance);
    y = DrawAlignedText(y, m, table_.Compliance(), TextAlign::RightMargin);
    y -= 10;

    y = heading(y, "Appliance(equipment) Details");
    static constexpr int kAppliance[] = {BlockProduct, BlockDetails};
    y = Blocks(y, m, kAppliance, 2);
    table_.AddInstrumentRows(rows);
    // Each Add...Rows call clears rows before refilling it, so the one list serves every table in
    // turn.
    y = table(y);

    y = heading(y, "Test Parameters");
    static constexpr int kParameters[] = {BlockInformation};
    y = Blocks(y, m, kParameters, 1);
    table_.AddTestParameterRows(rows, editionForm);
    y = table(y);

    y = heading(y, "Measured data, for each mode as applicable");
    static constexpr int kMeasured[] = {BlockJustification, BlockDescription, BlockNotes};
    y = Blocks(y, m, kMeasured, 3);
    y = MeasuredData(y, m, editionForm);

    // The detail table is optional and leaves the same 40-unit gap as the other tables.
    if (s.GetCheckDetailMeasure()) {
        canvas_.SelectFont(FontCaption);
        y = DrawAlignedText(y, m, "Detail Measured data", TextAlign::Left);
        table_.AddDetailRows(rows);
        canvas_.SelectFont(FontTable);
        y = DrawTable(m.left, y, rows) - 40;
    }

    y = heading(y, "Test and laboratory details");
    static constexpr int kLaboratory[] = {BlockApplicant, BlockLaboratory, BlockOfficer, BlockApprover};
    y = Blocks(y, m, kLaboratory, 4);
    table_.AddReportIdRows(rows);
    y = table(y);

    if (s.GetCheckRemarks()) {
        canvas_.SelectFont(FontHeading);
        // The heading is drawn at y without moving it; the first wrapped line steps down below it.
        canvas_.DrawText(m.left, y, "Remarks column");
        canvas_.SelectFont(FontLabel);
        y = DrawWrappedText(m.left, y, s.GetTextRemarks(), m);
    }
    return y;
}
