/*
 * Draws the meter-model, computer and link pictures into bitmaps on a white canvas. Each Make
 * function sizes a Canvas, draws through its graphics context and returns the bitmap from Done().
 * The model pictures come from one table of front-panel differences, and DrawFront turns a row
 * into a case, a name plate, value windows or a graphic screen, keys, a power switch and input
 * terminals. Every position in a front is derived from the row's width, height, displays and
 * inputs, so a new model needs only a new row.
 */
#include "app/ModelPictures.h"

#include "app/BitmapCanvas.h"

namespace {

// Fixes the background to white, so each picture gives only its size.
struct Canvas : BitmapCanvas {
    Canvas(int w, int h) : BitmapCanvas(w, h, *wxWHITE) {}
};

// How each model's front panel differs.
struct Front {
    const char* name;
    double width, height;  // body within 240 x 150
    int displays;          // value windows side by side
    bool colourScreen;     // one graphic screen instead of segment windows
    int inputs;            // terminal pairs on the right
    wxColour body;
};

// Indexed by the column passed to MakeModelBitmap, so the order of rows is the column order.
const Front kFronts[7] = {
    {"QM140", 150, 96, 1, false, 1, wxColour(226, 228, 224)},
    {"QM640", 190, 104, 2, false, 1, wxColour(214, 220, 226)},
    {"QM6700", 232, 118, 3, false, 3, wxColour(202, 208, 214)},
    {"QM4300", 224, 112, 2, false, 2, wxColour(218, 214, 204)},
    {"QM2900", 210, 124, 1, true, 1, wxColour(210, 214, 220)},
    {"QM520", 176, 100, 3, false, 1, wxColour(224, 222, 214)},
    {"QM8400", 232, 134, 1, true, 2, wxColour(60, 66, 76)},
};

void DrawFront(wxGraphicsContext* gc, const Front& f) {
    // Centres the body in the 240 x 150 picture and moves it 4 down to leave room for the shadow;
    // a body 150 x 96 starts at x 45, y 27 + 4 = 31.
    const double x = (240 - f.width) / 2, y = (150 - f.height) / 2 + 4;
    // Of the rows in the table, only the last has a red below 100; a dark body takes white text
    // and grey keys.
    const bool dark = f.body.Red() < 100;
    // Shadow, case and the bezel line.
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(wxColour(200, 202, 206)));
    // The shadow is offset by 3 and 4 and drawn first, so the case covers all but its right and
    // lower edges.
    gc->DrawRoundedRectangle(x + 3, y + 4, f.width, f.height, 7);
    gc->SetPen(wxPen(wxColour(90, 96, 106), 1));
    gc->SetBrush(wxBrush(f.body));
    gc->DrawRoundedRectangle(x, y, f.width, f.height, 7);
    gc->SetBrush(wxBrush(dark ? wxColour(40, 44, 52) : wxColour(120, 128, 140)));
    gc->SetPen(*wxTRANSPARENT_PEN);
    // The bezel strip sits 12 above the foot of the case and is 1 narrower on each side.
    gc->DrawRectangle(x + 1, y + f.height - 12, f.width - 2, 6);

    // Name plate.
    wxFont font(wxFontInfo(8).Family(wxFONTFAMILY_SWISS).Bold());
    gc->SetFont(font, dark ? *wxWHITE : wxColour(20, 30, 80));
    gc->DrawText(f.name, x + 8, y + 5);

    // Value windows or the graphic screen.
    const double panelW = f.width - (f.inputs > 0 ? 16 + 14 * f.inputs : 16) - 10;
    // The windows start 20 below the case top and take 42% of its height.
    const double top = y + 20, h = f.height * 0.42;
    if (f.colourScreen) {
        gc->SetBrush(wxBrush(wxColour(18, 30, 48)));
        gc->SetPen(wxPen(wxColour(10, 10, 10), 1));
        gc->DrawRoundedRectangle(x + 8, top, panelW, h, 2);
        gc->SetPen(wxPen(wxColour(250, 200, 60), 1.5));
        wxGraphicsPath p = gc->CreatePath();
        p.MoveToPoint(x + 12, top + h * 0.7);
        // Ten segments across the screen rise with i and wobble with i % 3; at i = 10 the point
        // sits at 0.7 - 0.04 - 0.3 = 0.36 of the height.
        for (int i = 1; i <= 10; ++i) p.AddLineToPoint(x + 12 + (panelW - 8) * i / 10.0, top + h * (0.7 - 0.04 * (i % 3) - 0.03 * i));
        gc->StrokePath(p);
        gc->SetFont(wxFont(wxFontInfo(7).Family(wxFONTFAMILY_TELETYPE)), wxColour(120, 230, 140));
        gc->DrawText("0.3214 W", x + 12, top + 3);
    } else {
        // The windows share the panel width with 5 between them; 164 over 3 windows gives (164 -
        // 10) / 3, about 51.3 each.
        const double gap = 5, w = (panelW - gap * (f.displays - 1)) / f.displays;
        for (int d = 0; d < f.displays; ++d) {
            const double dx = x + 8 + d * (w + gap);
            gc->SetBrush(wxBrush(wxColour(28, 40, 30)));
            gc->SetPen(wxPen(wxColour(10, 10, 10), 1));
            gc->DrawRoundedRectangle(dx, top, w, h, 2);
            // Windows wider than 60 take the 10-point font, narrower ones 8.
            gc->SetFont(wxFont(wxFontInfo(w > 60 ? 10 : 8).Family(wxFONTFAMILY_TELETYPE).Bold()),
                        wxColour(255, 120, 60));
            // Indexed by the window number, so displays must stay at most 3.
            static const char* const values[3] = {"0.321", "230.0", "50.00"};
            double tw = 0, th = 0;
            gc->GetTextExtent(values[d], &tw, &th);
            // The measured extent centres the value in its window both ways.
            gc->DrawText(values[d], dx + (w - tw) / 2, top + (h - th) / 2);
        }
    }

    // Keys below the windows.
    const double keyY = top + h + 9;
    // One key per whole 18 of panel width, truncated: 164 gives 9 keys.
    const int keys = static_cast<int>(panelW / 18);
    for (int k = 0; k < keys; ++k) {
        // The first key is green on every model; the others follow the body's darkness.
        gc->SetBrush(wxBrush(k == 0 ? wxColour(40, 140, 80) : (dark ? wxColour(100, 108, 120) : wxColour(246, 246, 246))));
        gc->SetPen(wxPen(wxColour(110, 116, 124), 1));
        gc->DrawRoundedRectangle(x + 9 + k * 18, keyY, 13, 8, 2);
    }
    // Power switch.
    gc->SetBrush(wxBrush(wxColour(40, 40, 40)));
    // Placed 26 above the case's foot, just above the bezel strip.
    gc->DrawRectangle(x + 9, y + f.height - 26, 12, 10);

    // Input terminals: a red and a black jack per element.
    for (int i = 0; i < f.inputs; ++i) {
        // Terminal columns are 14 apart and right-aligned, the last one 22 from the case's right
        // edge; with 3 inputs column 0 is at x + 232 - 14 - 28 - 8 = x + 182.
        const double tx = x + f.width - 14 - 14 * (f.inputs - 1 - i) - 8;
        gc->SetPen(wxPen(wxColour(60, 60, 60), 1));
        gc->SetBrush(wxBrush(wxColour(200, 40, 40)));
        // Three jacks per column, 18 apart from the top of the windows down.
        gc->DrawEllipse(tx, top + 4, 10, 10);
        gc->SetBrush(wxBrush(wxColour(30, 30, 30)));
        gc->DrawEllipse(tx, top + 22, 10, 10);
        gc->SetBrush(wxBrush(wxColour(230, 190, 60)));
        gc->DrawEllipse(tx, top + 40, 10, 10);
    }
}

}  // namespace

wxBitmap MakeModelBitmap(int column) {
    // Any column outside 0 to 6 shows the last row.
    if (column < 0 || column > 6) column = 6;
    Canvas c(240, 150);
    DrawFront(c.gc.get(), kFronts[column]);
    return c.Done();
}

wxBitmap MakeComputerBitmap() {
    Canvas c(120, 110);
    wxGraphicsContext* gc = c.gc.get();
    gc->SetPen(wxPen(wxColour(70, 76, 90), 2));
    gc->SetBrush(wxBrush(wxColour(230, 234, 240)));
    // The monitor case, with the screen 6 inside it.
    gc->DrawRoundedRectangle(14, 10, 92, 64, 4);
    gc->SetBrush(wxBrush(wxColour(40, 90, 170)));
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->DrawRectangle(20, 16, 80, 50);
    gc->SetPen(wxPen(wxColour(255, 255, 255), 2));
    wxGraphicsPath p = gc->CreatePath();
    // A white line graph across the screen.
    p.MoveToPoint(26, 56);
    p.AddLineToPoint(44, 40);
    p.AddLineToPoint(58, 48);
    p.AddLineToPoint(78, 28);
    p.AddLineToPoint(94, 34);
    gc->StrokePath(p);
    gc->SetPen(wxPen(wxColour(70, 76, 90), 2));
    gc->SetBrush(wxBrush(wxColour(200, 204, 212)));
    // The neck and the foot below the monitor.
    gc->DrawRectangle(52, 74, 16, 12);
    gc->DrawRoundedRectangle(30, 86, 60, 8, 3);
    return c.Done();
}

wxBitmap MakeLinkBitmap(bool connected) {
    Canvas c(120, 60);
    wxGraphicsContext* gc = c.gc.get();
    // Green when connected, red when not.
    const wxColour ink = connected ? wxColour(30, 140, 60) : wxColour(190, 60, 50);
    gc->SetPen(wxPen(ink, 3));
    if (connected) {
        // One unbroken line with the plug body over its middle.
        gc->StrokeLine(4, 30, 116, 30);
        gc->SetBrush(wxBrush(ink));
        gc->DrawRoundedRectangle(48, 20, 24, 20, 4);
    } else {
        // The line breaks between 44 and 76; the two ends get plugs and a cross between them.
        gc->StrokeLine(4, 30, 44, 30);
        gc->StrokeLine(76, 30, 116, 30);
        gc->SetBrush(wxBrush(ink));
        gc->DrawRoundedRectangle(30, 22, 16, 16, 3);
        gc->DrawRoundedRectangle(74, 22, 16, 16, 3);
        gc->SetPen(wxPen(ink, 2));
        gc->StrokeLine(54, 22, 66, 38);
        gc->StrokeLine(66, 22, 54, 38);
    }
    return c.Done();
}
