#pragma once
// Screenshots of windows for the page tests, taken from the X server, kept
// in the build's artifacts folder.
#include <string>

#include <wx/image.h>

class wxWindow;

namespace pagetest {
// Lets the toolkit paint, then saves the window's screen area as PNG.
wxImage Shoot(wxWindow* window, const std::string& name);
// Lets the toolkit handle what is pending, with real time for painting.
void Settle(int rounds = 20);
}  // namespace pagetest
