#pragma once
// The test report as the main view shows it: the PDF's content laid out in
// units of 0.1 mm (y grows upwards, the paper's top edge at y = 0) on any
// canvas that can measure and draw text, lines and cells.
#include <string>

#include "report/ReportTable.h"

// The six report fonts by use.
enum ReportFontStyle : int {
    FontLabel = 0,       // labels and wrapped texts
    FontTable = 1,       // tables
    FontCompliance = 2,  // compliance line
    FontCaption = 3,     // captions and period text
    FontHeading = 4,     // section headings, "Remarks column"
    FontTitle = 5,       // title
};

struct TextSize {
    int cx = 0, cy = 0;
};

class ReportCanvas {
public:
    virtual ~ReportCanvas() = default;
    virtual void SelectFont(int style) = 0;
    // Extent of a text in the selected font, in report units.
    virtual TextSize MeasureText(const std::string& text) = 0;
    // Text with its top-left corner at (x, y).
    virtual void DrawText(int x, int y, const std::string& text) = 0;
    virtual void DrawLine(int x1, int y1, int x2, int y2) = 0;
    // A cell from (left, top) to (right, bottom), filled grey or white and
    // outlined in black.
    virtual void DrawCell(int left, int top, int right, int bottom, bool grey) = 0;
};

struct ReportMargins {
    int left = 200, top = 100, right = 200, bottom = 100;
};

enum class TextAlign { Left, RightMargin, Centre, EndOfLastTable, AfterLastTable };

class ReportPainter {
public:
    ReportPainter(ReportTable& table, ReportCanvas& canvas, int paperWidth, int paperHeight);

    // The paper's right edge, as eight segments down eight paper heights.
    void DrawPaperEdge();
    // The whole report; returns the y below its last line.
    int DrawReport(const ReportMargins& m);

    int DrawAlignedText(int y, const ReportMargins& m, const std::string& text, TextAlign align);
    int DrawLabeledBox(int y, const ReportMargins& m, const std::string& label, const std::string& text);
    int DrawWrappedText(int x, int y, const std::string& text, const ReportMargins& m);
    int DrawTable(int x, int y, ReportRows rows);

    int lastTableRight = 0;

private:
    int Blocks(int y, const ReportMargins& m, const int* blocks, int count);
    int MeasuredData(int y, const ReportMargins& m, int editionForm);

    ReportTable& table_;
    ReportCanvas& canvas_;
    int paperWidth_, paperHeight_;
};
