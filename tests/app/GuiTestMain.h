#pragma once
// Shared set-up of the GUI tests: the toolkit is started once per process
// (under Xvfb), every wx assertion fails the running test, and each test gets
// a fresh application object with its user folders in a temporary folder.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/utils.h>

#include "TestSupport.h"
#include "app/DormioApp.h"

class wxWindow;

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the application object (not yet started). Adjust it, then Start().
    CDormioApp& Make(const std::string& programName = "Ostrel");
    // Runs start-up; true when it returned nonzero.
    bool Start();
    // Closes the main window as the operator would and runs shut-down.
    void CloseAndExit();
    // Shut-down and deletion of the current application object, so that the
    // test can start another one over the same folders.
    void Recycle();
    // Forgets the message boxes shown so far (start-up's library notices).
    void ClearMessages() {
        notifier.reset();
        notifier = std::make_unique<testsupport::RecordingNotifier>();
    }
    // Lets the toolkit paint and handle what is pending.
    void Pump(int rounds = 5);
    // Runs the toolkit's loop until done() or about `seconds`.
    template <class Done>
    bool PumpUntil(Done done, int seconds) {
        for (int i = 0; i < seconds * 50 && !done(); ++i) {
            Pump(1);
            wxMilliSleep(20);
        }
        return done();
    }
    // Raises the main window and puts the real pointer on the middle of w,
    // for real clicks (wxUIActionSimulator::MouseClick).
    bool PointerOn(wxWindow* w);
    // Real clicks (X events), `clicks` of them in a row, at x of w's middle line.
    void ClickAt(wxWindow* w, int x, int clicks = 1);

    std::string AppData() const { return configHome + "KELVARIN/Ostrelware/"; }
    std::string Documents() const { return documents + "KELVARIN/Ostrelware/"; }

    std::unique_ptr<testsupport::TempDir> dir;
    std::string configHome, documents, dataHome;
    std::unique_ptr<testsupport::RecordingNotifier> notifier;
    CDormioApp* app = nullptr;
    bool exited = false;
};
