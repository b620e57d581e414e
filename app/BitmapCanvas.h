#pragma once
// A bitmap cleared to one colour with a graphics context on it, for the
// pictures drawn in code; Done() lets go of the context and hands the bitmap.
#include <memory>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>

struct BitmapCanvas {
    wxBitmap bmp;
    wxMemoryDC dc;
    std::unique_ptr<wxGraphicsContext> gc;
    BitmapCanvas(int w, int h, const wxColour& background) : bmp(w, h, 24) {
        dc.SelectObject(bmp);
        dc.SetBackground(wxBrush(background));
        dc.Clear();
        gc.reset(wxGraphicsContext::Create(dc));
        gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    }
    wxBitmap Done() {
        gc.reset();
        dc.SelectObject(wxNullBitmap);
        return bmp;
    }
};
