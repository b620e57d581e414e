#pragma once
// The pictures of the step strip, drawn in code: the four step buttons (plain
// and selected), the arrow between them and the manual icon. Each is drawn
// on the strip's dark blue so that it blends in without transparency.
#include <wx/bitmap.h>
#include <wx/colour.h>

// step 0 Connection, 1 Preparing for Measurement, 2 Condition and
// Measurement, 3 Output; size 72 x 55.
wxBitmap MakeStepBitmap(int step, bool selected);
wxBitmap MakeArrowBitmap();   // 30 x 24
wxBitmap MakeManualBitmap();  // 30 x 32
wxColour StepStripBlue();
