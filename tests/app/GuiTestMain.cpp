/*
 * Implements the GUI test fixture and the test program's entry point. main starts the toolkit
 * once, with a host application object, and turns every wx assertion into a test failure. Each
 * test sets its temporary folders in SetUp, builds its own CDormioApp with Make and runs start-up
 * with Start. Recycle then shuts that application down and hands the instance back to the host.
 * Pump alternates Yield and ProcessIdle, so both pending events and idle work run.
 */
#include "GuiTestMain.h"

#include <cstdlib>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "app/MainFrame.h"

namespace {

// Reported as a non-fatal failure, so the test goes on after a wx assertion.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE() << "wx assertion failed at " << file << ":" << line << " in " << func << ": " << cond << " "
                  << msg;
}

// Host created in main; it is the instance whenever no test's application is current.
wxAppConsole* g_host = nullptr;

}  // namespace

void AppFixture::SetUp() {
    dir = std::make_unique<testsupport::TempDir>();
    configHome = dir->Path() + "config/";
    documents = dir->Path() + "docs/";
    dataHome = dir->Path() + "data/";
    // Overwrite flag 1 replaces any inherited value, so config, documents and data land under the
    // temporary folder.
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    notifier = std::make_unique<testsupport::RecordingNotifier>();
}

CDormioApp& AppFixture::Make(const std::string& programName) {
    app = new CDormioApp();
    app->programName = programName;
    app->installWxNotifier = false;
    wxApp::SetInstance(app);
    return *app;
}

bool AppFixture::Start() {
    // Pumps whether or not start-up succeeded, so windows it created get painted.
    const bool ok = app->InitInstance() != 0;
    Pump();
    return ok;
}

void AppFixture::Pump(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->Yield(true);
        app->ProcessIdle();
    }
}

bool AppFixture::PointerOn(wxWindow* w) {
    app->GetMainFrame()->Raise();
    Pump();
    const wxRect r = w->GetScreenRect();
    // Middle of w: a rect at (100,50) sized 80x20 gives (140,60).
    const bool moved = wxUIActionSimulator().MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    Pump();
    return moved;
}

void AppFixture::ClickAt(wxWindow* w, int x, int clicks) {
    const wxRect r = w->GetScreenRect();
    wxUIActionSimulator sim;
    ASSERT_TRUE(sim.MouseMove(x, r.GetTop() + r.GetHeight() / 2));
    Pump();
    // The clicks of a double click come without a pump between them, as
    // within the toolkit's double-click time.
    for (int i = 0; i < clicks; ++i) ASSERT_TRUE(sim.MouseClick());
    Pump();
}

void AppFixture::CloseAndExit() {
    // Makes a second call harmless, as when TearDown's Recycle follows an explicit CloseAndExit.
    if (exited || !app) return;
    exited = true;
    if (CMainFrame* f = app->GetMainFrame()) f->Close(true);
    app->ProcessIdle();  // deletes the destroyed frame
    app->ExitInstance();
}

void AppFixture::Recycle() {
    if (!app) return;
    CloseAndExit();
    wxApp::SetInstance(g_host);
    delete app;
    app = nullptr;
    // Deleting an application object clears the instance: later tests
    // without a fixture of their own still need one.
    wxApp::SetInstance(g_host);
    exited = false;
}

void AppFixture::TearDown() {
    Recycle();
    notifier.reset();
    dir.reset();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Installed before the toolkit starts, so assertions from start-up are reported too.
    wxSetAssertHandler(FailOnAssert);
    g_host = new wxApp();
    wxApp::SetInstance(g_host);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 1;
    }
    wxInitAllImageHandlers();
    const int rc = RUN_ALL_TESTS();
    // The host is made the instance again, so wxEntryCleanup works on it.
    wxApp::SetInstance(g_host);
    wxEntryCleanup();
    return rc;
}
