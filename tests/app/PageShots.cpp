/*
 * Takes test screenshots of windows from the X server rather than the toolkit. Shoot keeps
 * repainting the window, settling the event loop and grabbing its screen area until the picture is
 * not one flat colour or 15 seconds pass. GrabScreen dumps the root window with xwd, crops it with
 * ImageMagick into a PNG under the build's artifacts folder, and loads that file back.
 */
#include "PageShots.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/window.h>

#include "TestSupport.h"

namespace pagetest {

wxImage ShootOnce(wxWindow* window, const std::string& name);

void Settle(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {
// A window the server has mapped but GTK has not painted yet is one flat colour.
bool Painted(const wxImage& img) {
    if (!img.IsOk()) return false;
    const int w = img.GetWidth(), h = img.GetHeight();
    const unsigned char* p = img.GetData();
    // Each RGB pixel is compared with the first; an image of zero or one pixel counts as
    // unpainted.
    for (int i = 1; i < w * h; ++i)
        if (p[3 * i] != p[0] || p[3 * i + 1] != p[1] || p[3 * i + 2] != p[2]) return true;
    return false;
}
}  // namespace

wxImage Shoot(wxWindow* window, const std::string& name) {
    wxImage img;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
        img = ShootOnce(window, name);
    } while (!Painted(img) && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(Painted(img)) << name;
    return img;
}

wxImage ShootOnce(wxWindow* window, const std::string& name) {
    window->Refresh();
    window->Update();
    // Thirty rounds of about 10 ms give the toolkit roughly 300 ms to paint.
    Settle(30);
    return GrabScreen(window->GetScreenRect(), name);
}

wxImage GrabScreen(const wxRect& r, const std::string& name) {
    const std::string folder = testsupport::BuildDir() + "/artifacts";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    // An 800x600 rect at (10,20) gives "-crop 800x600+10+20"; +repage drops that offset from the
    // PNG.
    const std::string cmd = "xwd -root -silent | convert xwd:- -crop " + std::to_string(r.width) + "x" +
                            std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y) +
                            " +repage png:'" + path + "'";
    // A failed command only records a failure; loading is still tried and may leave the image not
    // Ok.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    wxImage img;
    EXPECT_TRUE(img.LoadFile(path, wxBITMAP_TYPE_PNG)) << path;
    return img;
}

}  // namespace pagetest
