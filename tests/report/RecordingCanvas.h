#pragma once
// A report canvas for tests.
#include <array>
#include <string>
#include <vector>

#include "report/ReportPainter.h"

// A canvas with fixed metrics: every byte 10 units wide, a line as high as
// its font's height below; it records what is drawn.
class RecordingCanvas : public ReportCanvas {
public:
    struct Text {
        int x, y, style;
        std::string text;
    };
    struct Cell {
        int left, top, right, bottom;
        bool grey;
    };
    static int Height(int style) { return style == FontTitle ? 68 : style == FontHeading ? 38 : 34; }
    void SelectFont(int style) override { style_ = style; }
    TextSize MeasureText(const std::string& t) override { return {static_cast<int>(t.size()) * 10, Height(style_)}; }
    void DrawText(int x, int y, const std::string& t) override { texts.push_back({x, y, style_, t}); }
    void DrawLine(int x1, int y1, int x2, int y2) override { lines.push_back({x1, y1, x2, y2}); }
    void DrawCell(int l, int t, int r, int b, bool grey) override { cells.push_back({l, t, r, b, grey}); }

    const Text* Find(const std::string& t) const {
        for (const Text& x : texts)
            if (x.text == t) return &x;
        return nullptr;
    }
    std::vector<const Text*> FindAll(const std::string& t) const {
        std::vector<const Text*> out;
        for (const Text& x : texts)
            if (x.text == t) out.push_back(&x);
        return out;
    }
    std::vector<Text> texts;
    std::vector<std::array<int, 4>> lines;
    std::vector<Cell> cells;

private:
    int style_ = 0;
};
