#pragma once
// The pictures of the connection information, drawn in code: the seven meter
// models, the computer, and the link between them (plugged or not).
#include <wx/bitmap.h>

// column 0..6: QM140, QM640, QM6700, QM4300, QM2900, QM520, QM8400; 240 x 150.
wxBitmap MakeModelBitmap(int column);
wxBitmap MakeComputerBitmap();              // 120 x 110
wxBitmap MakeLinkBitmap(bool connected);    // 120 x 60
