/*
 * Draws the small bitmaps of the step strip: a gradient tile per step with its number, a glyph and
 * a caption, plus a downward arrow and a book-shaped manual icon. Each bitmap is drawn on a
 * BitmapCanvas filled with the strip blue and taken from it with Done. The glyph helpers draw in
 * the coordinates of the fixed 72 by 55 tile.
 */
#include "app/StepImages.h"

#include "app/BitmapCanvas.h"

namespace {

constexpr int kStepW = 72, kStepH = 55;

// Every bitmap here starts on the strip colour, so the corners outside the rounded shapes blend
// with the strip.
struct Canvas : BitmapCanvas {
    Canvas(int w, int h) : BitmapCanvas(w, h, StepStripBlue()) {}
};

void DrawConnectionGlyph(wxGraphicsContext* gc, const wxColour& ink) {
    // A meter with its display, and the cable to a plug.
    gc->SetPen(wxPen(ink, 2));
    gc->SetBrush(*wxWHITE_BRUSH);
    gc->DrawRoundedRectangle(24, 8, 26, 20, 3);
    gc->SetBrush(wxBrush(wxColour(70, 160, 90)));
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->DrawRectangle(28, 12, 18, 7);
    gc->SetPen(wxPen(ink, 2));
    // The cable leaves the meter's right side, turns down at x 58, and ends in the plug body with
    // two pins below it.
    gc->StrokeLine(50, 18, 58, 18);
    gc->StrokeLine(58, 18, 58, 30);
    gc->SetBrush(wxBrush(ink));
    gc->DrawRectangle(55, 29, 7, 5);
    gc->StrokeLine(56.5, 34, 56.5, 37);
    gc->StrokeLine(60.5, 34, 60.5, 37);
}

void DrawPreparationGlyph(wxGraphicsContext* gc, const wxColour& ink) {
    // A clipboard with a ticked list.
    gc->SetPen(wxPen(ink, 2));
    gc->SetBrush(*wxWHITE_BRUSH);
    gc->DrawRoundedRectangle(26, 7, 22, 29, 2);
    gc->SetBrush(wxBrush(ink));
    gc->DrawRoundedRectangle(32, 5, 10, 5, 1);
    gc->SetPen(wxPen(wxColour(40, 140, 70), 2));
    // Three rows 7 pixels apart, each with a tick at the left and a text line at its right.
    for (int i = 0; i < 3; ++i) {
        double y = 15 + i * 7;
        gc->StrokeLine(29, y, 31, y + 2);
        gc->StrokeLine(31, y + 2, 34, y - 2);
    }
    gc->SetPen(wxPen(ink, 1));
    for (int i = 0; i < 3; ++i) gc->StrokeLine(36, 15 + i * 7, 45, 15 + i * 7);
}

void DrawMeasurementGlyph(wxGraphicsContext* gc, const wxColour& ink) {
    // A trend that settles: what a standby measurement waits for.
    gc->SetPen(wxPen(ink, 2));
    gc->SetBrush(*wxWHITE_BRUSH);
    gc->DrawRectangle(22, 7, 32, 28);
    gc->SetPen(wxPen(wxColour(200, 200, 220), 1));
    // Grid lines at y 14, 21 and 28 split the 28-pixel-high frame into quarters.
    for (int i = 1; i < 4; ++i) gc->StrokeLine(22, 7 + i * 7, 54, 7 + i * 7);
    wxGraphicsPath p = gc->CreatePath();
    p.MoveToPoint(24, 30);
    p.AddLineToPoint(28, 12);
    p.AddLineToPoint(32, 26);
    p.AddLineToPoint(36, 17);
    p.AddLineToPoint(40, 22);
    p.AddLineToPoint(44, 20);
    // After the swings, the path stays within half a pixel from x 44 to 52, which draws the
    // settled part.
    p.AddLineToPoint(52, 20.5);
    gc->SetPen(wxPen(wxColour(210, 40, 40), 2));
    gc->StrokePath(p);
}

void DrawOutputGlyph(wxGraphicsContext* gc, const wxColour& ink) {
    // A report sheet with a folded corner.
    wxGraphicsPath p = gc->CreatePath();
    p.MoveToPoint(27, 6);
    p.AddLineToPoint(42, 6);
    p.AddLineToPoint(49, 13);
    p.AddLineToPoint(49, 36);
    p.AddLineToPoint(27, 36);
    p.CloseSubpath();
    gc->SetPen(wxPen(ink, 2));
    gc->SetBrush(*wxWHITE_BRUSH);
    gc->DrawPath(p);
    // The fold lines close the corner that the path cuts off between (42,6) and (49,13).
    gc->StrokeLine(42, 6, 42, 13);
    gc->StrokeLine(42, 13, 49, 13);
    gc->SetPen(wxPen(ink, 1));
    for (int i = 0; i < 3; ++i) gc->StrokeLine(30, 17 + i * 5, 46, 17 + i * 5);
    gc->SetBrush(wxBrush(wxColour(200, 40, 40)));
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->DrawRectangle(30, 29, 12, 5);
}

}  // namespace

wxColour StepStripBlue() { return wxColour(0, 0, 200); }

wxBitmap MakeStepBitmap(int step, bool selected) {
    static const char* const kCaptions[4] = {"Connection", "Preparation", "Measurement", "Output"};
    Canvas c(kStepW, kStepH);
    wxGraphicsContext* gc = c.gc.get();
    // The selected tile is drawn in warm colours, and every other tile in the light blue ones.
    const wxColour top = selected ? wxColour(255, 222, 120) : wxColour(240, 244, 255);
    const wxColour bottom = selected ? wxColour(250, 170, 40) : wxColour(190, 202, 236);
    const wxColour ink = selected ? wxColour(70, 35, 0) : wxColour(20, 24, 96);
    gc->SetBrush(gc->CreateLinearGradientBrush(0, 0, 0, kStepH, top, bottom));
    gc->SetPen(wxPen(selected ? *wxWHITE : wxColour(110, 120, 220), selected ? 2 : 1));
    // The inset keeps the pen, up to 2 pixels wide, inside the bitmap.
    gc->DrawRoundedRectangle(1, 1, kStepW - 2.5, kStepH - 2.5, 7);

    // Step number in a disc at the top left.
    gc->SetBrush(wxBrush(selected ? wxColour(200, 60, 0) : wxColour(0, 0, 160)));
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->DrawEllipse(4, 4, 15, 15);
    wxFont numFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS).Bold());
    gc->SetFont(numFont, *wxWHITE);
    wxString num = wxString::Format("%d", step + 1);
    double tw, th;
    gc->GetTextExtent(num, &tw, &th);
    // The number is centred on the disc's centre at (11.5, 11.5), which is the ellipse at (4,4)
    // plus half its 15-pixel size.
    gc->DrawText(num, 11.5 - tw / 2, 11.5 - th / 2);

    // Any step other than 0 to 2 gets the output glyph.
    switch (step) {
    case 0: DrawConnectionGlyph(gc, ink); break;
    case 1: DrawPreparationGlyph(gc, ink); break;
    case 2: DrawMeasurementGlyph(gc, ink); break;
    default: DrawOutputGlyph(gc, ink); break;
    }

    // Masking with 3 keeps any step inside the four captions.
    wxString cap = kCaptions[step & 3];
    // The longest caption must fit inside the rounded frame.
    for (int px = 10; px >= 7; --px) {
        wxFont capFont(wxFontInfo().Family(wxFONTFAMILY_SWISS).Bold());
        capFont.SetPixelSize(wxSize(0, px));
        gc->SetFont(capFont, ink);
        gc->GetTextExtent(cap, &tw, &th);
        if (tw <= kStepW - 8) break;
    }
    // The caption is centred horizontally and sits 4 pixels above the tile's bottom edge.
    gc->DrawText(cap, (kStepW - tw) / 2, kStepH - th - 4);
    return c.Done();
}

wxBitmap MakeArrowBitmap() {
    Canvas c(30, 24);
    wxGraphicsPath p = c.gc->CreatePath();
    // The outline is a shaft from x 10 to 20 and a head from x 3 to 27 at y 11, with its tip at
    // (15,22).
    p.MoveToPoint(10, 2);
    p.AddLineToPoint(20, 2);
    p.AddLineToPoint(20, 11);
    p.AddLineToPoint(27, 11);
    p.AddLineToPoint(15, 22);
    p.AddLineToPoint(3, 11);
    p.AddLineToPoint(10, 11);
    p.CloseSubpath();
    c.gc->SetBrush(c.gc->CreateLinearGradientBrush(0, 0, 0, 24, wxColour(255, 255, 255), wxColour(160, 175, 255)));
    c.gc->SetPen(wxPen(wxColour(60, 60, 170), 1));
    c.gc->DrawPath(p);
    return c.Done();
}

wxBitmap MakeManualBitmap() {
    // An open book with a question mark.
    Canvas c(30, 32);
    wxGraphicsContext* gc = c.gc.get();
    gc->SetPen(wxPen(wxColour(30, 30, 110), 1));
    gc->SetBrush(wxBrush(wxColour(250, 250, 255)));
    gc->DrawRoundedRectangle(2, 5, 13, 22, 2);
    gc->DrawRoundedRectangle(15, 5, 13, 22, 2);
    gc->SetBrush(wxBrush(wxColour(255, 190, 40)));
    // The disc overlaps both pages at the spine; its centre (15.5, 14.5) is where the question
    // mark is centred.
    gc->DrawEllipse(9, 8, 13, 13);
    gc->SetFont(wxFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS).Bold()), wxColour(60, 30, 0));
    double tw, th;
    gc->GetTextExtent("?", &tw, &th);
    gc->DrawText("?", 15.5 - tw / 2, 14.5 - th / 2);
    return c.Done();
}
