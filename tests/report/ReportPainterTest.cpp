/*
 * Checks the positions ReportPainter hands to a RecordingCanvas: where the report's title,
 * sections and texts land, how DrawTable sizes and shades its cells, how DrawWrappedText breaks
 * lines, how first-edition tables sit side by side, and the paper edge. Each test builds a painter
 * over the fixture's table with a paper size, draws, and reads back the recorded texts, cells or
 * lines. Lower rows on the page have more negative y values. Expected numbers are written as sums
 * of text heights, gaps and margins so that each term can be traced.
 */
#include "RecordingCanvas.h"
#include "ReportFixture.h"
#include "report/ReportPainter.h"

class ReportPainterTest : public ReportFixture {
protected:
    // Collects the drawn texts, cells and lines that the assertions read back.
    RecordingCanvas canvas;
    // Default margins; every expected coordinate below assumes them.
    ReportMargins m;
};

TEST_F(ReportPainterTest, TopOfTheReportStepsDownAsLaidOut) {
    // Edition index 1 selects the second-edition title and compliance line checked below.
    settings->SetEditionByStandard(1);
    ReportPainter p(*table, canvas, 2100, 2970);
    p.DrawReport(m);
    // Each entry gives a text and its exact recorded position; for example, the centred title
    // starts at (2100 - 210) / 2 = 945.
    struct Want {
        const char* text;
        int x, y;
    } want[] = {
        {"IEC 62301 Test Report", (2100 - 210) / 2, -100},
        {"IEC62301 Second Edition compliance", 2100 - 340 - 200, -100 - 68 - 30},
        {"Appliance(equipment) Details", 200, -198 - 34 - 10},
        // Label at the block's y, its text one line (34 + 10) below.
        {"<Product description>", 250, -242 - 38 - 20},
        {"Item", 210, -300 - 34 - 10 - 34 - 10 - 34 - 10 - 34 - 10 - 10 - 5},
    };
    for (const Want& w : want) {
        const auto* t = canvas.Find(w.text);
        // A missing text stops the test here, so the coordinates are never read through a null
        // pointer.
        ASSERT_NE(t, nullptr) << w.text;
        EXPECT_EQ(t->x, w.x) << w.text;
        EXPECT_EQ(t->y, w.y) << w.text;
    }
    const auto* product = canvas.Find("<Product description>");
    const auto text = canvas.FindAll("N/A");
    ASSERT_FALSE(text.empty());
    // The N/A value sits one line (44) below its product label and shares its x of 250.
    EXPECT_EQ(text[0]->y, product->y - 44);
    EXPECT_EQ(text[0]->x, 250);
}

TEST_F(ReportPainterTest, TableGeometry) {
    ReportPainter p(*table, canvas, 2100, 2970);
    ReportRows rows;
    ReportTable::AddRow3(rows, "Brand", "Acme", "KELVARIN");
    ReportTable::AddRow3(rows, "Rated voltage / frequency", "-", "-");
    // DrawTable returns the y below its last row: a header plus two rows, each 34 high with a 5
    // gap, gives -500 - 117.
    const int bottom = p.DrawTable(200, -500, rows);
    // Widest texts 250, 90, 90; value columns at least the title's width.
    const int h = 34 + 5;
    EXPECT_EQ(bottom, -500 - 3 * h);
    // Three rows by three columns, stored row by row.
    ASSERT_EQ(canvas.cells.size(), 9u);
    EXPECT_EQ(canvas.cells[0].left, 200);
    // Each column is its widest text, 250, plus 40 padding, so columns start at 200, 490 and 780.
    EXPECT_EQ(canvas.cells[0].right, 200 + 250 + 40);
    EXPECT_EQ(canvas.cells[1].right, 490 + 250 + 40);
    EXPECT_EQ(p.lastTableRight, 780 + 250 + 40);
    // The header row's cells are grey; cell 3 opens the first data row, which is not.
    EXPECT_TRUE(canvas.cells[0].grey && canvas.cells[2].grey);
    EXPECT_FALSE(canvas.cells[3].grey);
    EXPECT_EQ(canvas.cells[3].top, -500 - h);
    // Header text is inset 10 from its cell's left edge.
    EXPECT_EQ(canvas.Find("Equipment")->x, 780 + 10);
    // Cell text is drawn 5 below the top of its row.
    EXPECT_EQ(canvas.Find("Acme")->y, -500 - h - 5);
}

TEST_F(ReportPainterTest, WrappedTextLines) {
    ReportPainter p(*table, canvas, 2100, 2970);
    // A line ends when its width reaches the room: 1700 units (169
    // characters) on the first line, 1650 on the later ones.
    const std::string text = std::string(200, 'a') + "\r\nb";
    // Starting from y 0, each wrapped line steps down 44, and the text starts at x 250.
    const int y = p.DrawWrappedText(200, 0, text, m);
    ASSERT_EQ(canvas.texts.size(), 3u);
    // The 200 letters split 169 + 31, and the CRLF then forces "b" onto its own line.
    EXPECT_EQ(canvas.texts[0].text.size(), 169u);
    EXPECT_EQ(canvas.texts[1].text, std::string(31, 'a'));
    EXPECT_EQ(canvas.texts[2].text, "b");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(canvas.texts[static_cast<size_t>(i)].x, 250);
        EXPECT_EQ(canvas.texts[static_cast<size_t>(i)].y, -44 * (i + 1));
    }
    // The return value is the y after three lines: 3 × -44.
    EXPECT_EQ(y, -132);

    // An empty text still takes one blank line; a paper too narrow for one
    // character still ends, one character a line.
    canvas.texts.clear();
    // The label line plus one blank value line: two lines of 44.
    EXPECT_EQ(p.DrawLabeledBox(0, m, "<Approver>", ""), -44 - 44);
    EXPECT_EQ(canvas.texts[1].text, " ");
    canvas.texts.clear();
    // A zero-width paper has no room even for one character.
    ReportPainter narrow(*table, canvas, 0, 0);
    narrow.DrawWrappedText(200, 0, "xyz", m);
    // "xyz" still ends, as three one-character lines.
    EXPECT_EQ(canvas.texts.size(), 3u);
}

TEST_F(ReportPainterTest, RemarksStartOneLineBelowTheirHeading) {
    settings->SetTextRemarks("remark");
    ReportPainter p(*table, canvas, 2100, 2970);
    p.DrawReport(m);
    const auto* heading = canvas.Find("Remarks column");
    const auto* first = canvas.Find("remark");
    ASSERT_TRUE(heading && first);
    // The remark sits one text line (34 + 10) below its heading.
    EXPECT_EQ(first->y, heading->y - 34 - 10);
}

TEST_F(ReportPainterTest, FirstEditionTablesSideBySide) {
    settings->SetEditionByStandard(0);
    // Ten minutes of samples, so both period texts read 00:10:00.
    Run(600);
    ReportPainter p(*table, canvas, 2100, 2970);
    p.DrawReport(m);
    const auto* stable = canvas.Find("Stable Measurement");
    const auto* unstable = canvas.Find("Unstable load Measurement");
    const auto periods = canvas.FindAll("period (00 :10 :00)");
    ASSERT_TRUE(stable && unstable);
    ASSERT_EQ(periods.size(), 2u);
    // Both tables share one top row.
    EXPECT_EQ(unstable->y, stable->y);
    EXPECT_EQ(periods[0]->y, stable->y);
    EXPECT_EQ(periods[1]->y, stable->y);
    // Stable table: 300 + 190 + 40 wide from 200; the unstable one 20 after it.
    const int stableRight = 200 + 300 + 40 + 300 + 40;
    EXPECT_EQ(periods[0]->x, stableRight - 190 - 10);
    EXPECT_EQ(unstable->x, stableRight + 20);
    // 880 + 20 + 220 + 220 = 1340.
    const int unstableRight = stableRight + 20 + 180 + 40 + 180 + 40;
    EXPECT_EQ(periods[1]->x, unstableRight - 190 - 10);
    // The first edition prints no separate "Measurement period" text.
    EXPECT_EQ(canvas.Find("Measurement period"), nullptr);
}

TEST_F(ReportPainterTest, PaperEdgeFollowsThePaper) {
    // The same checks run for two paper sizes.
    for (auto [w, h] : {std::pair{2100, 2970}, std::pair{2159, 2794}}) {
        canvas.lines.clear();
        ReportPainter(*table, canvas, w, h).DrawPaperEdge();
        // Eight vertical lines run down the right edge, each one paper height long: line k runs
        // from y = -k·h to y = -(k+1)·h.
        ASSERT_EQ(canvas.lines.size(), 8u);
        EXPECT_EQ(canvas.lines[0], (std::array<int, 4>{w, 0, w, -h}));
        EXPECT_EQ(canvas.lines[7], (std::array<int, 4>{w, -7 * h, w, -8 * h}));
    }
}
