#pragma once
// Screenshots of windows for the page tests, taken from the X server, kept
// in the build's artifacts folder.
#include <string>

#include <wx/gdicmn.h>
#include <wx/image.h>

class wxWindow;

namespace pagetest {
// Lets the toolkit paint, then saves the window's screen area as PNG.
wxImage Shoot(wxWindow* window, const std::string& name);
// The X server's own picture of a screen area, saved as PNG (the toolkit's
// screen context keeps showing the first frame it saw).
wxImage GrabScreen(const wxRect& r, const std::string& name);
// Lets the toolkit handle what is pending, with real time for painting.
void Settle(int rounds = 20);
}  // namespace pagetest
