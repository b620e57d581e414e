// The application shell under Xvfb: start-up and shut-down, a second start,
// missing libraries, the command routing, the step strip and the Save/Load
// group, the small controls, and a screenshot of the main window.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/textctrl.h>

#include "GuiTestMain.h"
#include "PageShots.h"
#include "app/AboutDlg.h"
#include "app/CDisMenuEdit.h"
#include "app/CGroupBoxEx.h"
#include "app/CListEditors.h"
#include "app/ChildFrame.h"
#include "app/FileDialogs.h"
#include "app/MainFrame.h"
#include "app/ScrollPrintView.h"
#include "app/StepMenuDialog.h"
#include "app/StepMenuFrame.h"

// Passed to posix_spawn, so the second instance sees the test's own environment and thus its
// configuration and documents folders.
extern char** environ;
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Lists only the top folder and only names ending in ".log". The error_code form turns a missing
// folder into an empty list instead of an exception.
std::vector<std::string> LogFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".log") files.push_back(e.path().string());
    return files;
}

// Every file below a folder with its contents and modification time.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> snap;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
        struct stat st{};
        // Folders are included with their time only, so an added or removed file or folder changes
        // the map too.
        stat(e.path().c_str(), &st);
        // Nanoseconds are kept so that a rewrite within the same second still shows.
        std::string v = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (e.is_regular_file()) v += ":" + ReadFile(e.path().string());
        snap[e.path().string()] = v;
    }
    return snap;
}

}  // namespace

// ---- start-up and shut-down ----

TEST_F(AppFixture, StartupWritesIniAndLogAndSizesTheWindow) {
    Make();
    ASSERT_TRUE(Start());
    EXPECT_FALSE(app->IsSecondInstance());
    // A first start writes an ini holding only Version=101, with CR LF line ends.
    EXPECT_EQ(ReadFile(AppData() + "Ostrel.ini"), "[SYSTEM]\r\nVersion=101\r\n");
    EXPECT_EQ(app->iniVersion, 101);
    // With no LogLevel in the ini the level is 2, and exactly one log file is written.
    EXPECT_EQ(app->logLevel, 2u);
    EXPECT_EQ(app->logFolder, AppData() + "LOG/");
    const auto logs = LogFiles(AppData() + "LOG");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(fs::path(logs[0]).filename().string().find("Ostrel_"), std::string::npos);

    CMainFrame* frame = app->GetMainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTitle(), "Ostrel");
    EXPECT_EQ(frame->GetSize(), wxSize(1024, 690));
    EXPECT_EQ(frame->GetMinSize(), wxSize(1024, 690));
    EXPECT_EQ(frame->GetStepMenuFrame()->GetSize().x, StepMenuFrame::kDefaultWidth);
    // The button text table must already be loaded at start; one known entry is checked.
    EXPECT_EQ(app->GetButtonTextTable()->Lookup(11, 0, 0), "Move");
    EXPECT_EQ(app->Context().CurrentStep(), ID_STEP_CONNECTION);
    EXPECT_GT(app->Context().Output().paperWidthMm, 0.0);  // never a paper width of 0
    // Start-up may show no message at all, or one whose first text mentions busgate.
    EXPECT_TRUE(notifier->Entries().empty() || notifier->Entries()[0].text.find("busgate") != std::string::npos);

    CloseAndExit();
    // The log is read after the exit, so the exit line is already written.
    const std::string log = ReadFile(logs[0]);
    const auto init = log.find("[CDormioApp::InitInstance]\t(Information)\tOstrel");
    const auto exit = log.find("[CDormioApp::ExitInstance]");
    EXPECT_NE(init, std::string::npos) << log;
    EXPECT_NE(exit, std::string::npos) << log;
    EXPECT_LT(init, exit);
    EXPECT_NE(log.find("Ostrel\t\r\n"), std::string::npos) << log;  // CR LF line ends
}

TEST_F(AppFixture, IniVersionAndLogLevelRules) {
    // Each case gives the ini before start, the ini expected after shutdown, the log level read,
    // and whether a log is written.
    struct Case {
        const char* ini;
        const char* afterwards;
        uint32_t level;
        bool logged;
    };
    // Version=0 is rewritten as 101 with level 2; any other version and the whole file stay byte
    // for byte, LF line ends included. LogLevel=-1 reads as 0xFFFFFFFF and "1x" reads as 1. Levels
    // 1, 2 and 4 write a log; 5 and 0xFFFFFFFF write none.
    const Case cases[] = {
        {"[SYSTEM]\r\nVersion=0\r\n", "[SYSTEM]\r\nVersion=101\r\n", 2, true},
        {"[SYSTEM]\r\nVersion=77\r\nLogLevel=4\r\n", "[SYSTEM]\r\nVersion=77\r\nLogLevel=4\r\n", 4, true},
        {"[SYSTEM]\r\nVersion=101\r\nLogLevel=5\r\n", "[SYSTEM]\r\nVersion=101\r\nLogLevel=5\r\n", 5, false},
        {"[SYSTEM]\nVersion=101\nLogLevel=-1\n", "[SYSTEM]\nVersion=101\nLogLevel=-1\n", 0xFFFFFFFFu, false},
        {"[SYSTEM]\r\nVersion=101\r\nLogLevel=1x\r\n", "[SYSTEM]\r\nVersion=101\r\nLogLevel=1x\r\n", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        // Every case starts from an empty configuration home, so no ini or log from the case
        // before counts.
        fs::remove_all(configHome);
        fs::create_directories(AppData());
        WriteFile(AppData() + "Ostrel.ini", c.ini);
        Make();
        ASSERT_TRUE(Start());
        EXPECT_EQ(app->logLevel, c.level);
        Recycle();
        EXPECT_EQ(ReadFile(AppData() + "Ostrel.ini"), c.afterwards);
        const auto logs = LogFiles(AppData() + "LOG");
        EXPECT_EQ(logs.size(), c.logged ? 1u : 0u);
        // Guarded so that a wrong count is reported without indexing an empty list.
        if (c.logged && logs.size() == 1) {
            EXPECT_NE(ReadFile(logs[0]).find("ExitInstance"), std::string::npos);
        }
    }
}

TEST_F(AppFixture, SettingsFileIsWrittenAtExitOnlyWhenLoaded) {
    Make();
    ASSERT_TRUE(Start());
    const std::string settingsFile = AppData() + "Ostrel.dorm";
    // The settings file exists right after start, so later writes are checked by content.
    ASSERT_TRUE(fs::exists(settingsFile));  // read and written back at start
    app->settings->SetBrand("Acme kettle");
    // The brand changed in memory reaches the file only through the shutdown in Recycle.
    Recycle();
    EXPECT_NE(ReadFile(settingsFile).find("Acme kettle"), std::string::npos);
}

TEST_F(AppFixture, SecondStartRaisesTheFirstWindowAndChangesNothing) {
    const std::string exe = testsupport::BuildDir() + "/bin/Ostrel";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    Make();
    ASSERT_TRUE(Start());
    // Taken before the spawn, so the second start must change no file, folder or time stamp below
    // either folder.
    const auto before = Snapshot(configHome);
    const auto docsBefore = Snapshot(documents);

    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    bool ended = false;
    // The loop keeps pumping the first instance's events so it can receive the raise request. It
    // stops once the child has ended and a raise has arrived, or after 40 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
        Pump(1);
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        if (ended && app->RaiseRequests() > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child still running at the deadline is killed and reaped, so no stray program outlives the
    // test.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the second instance did not end";
    }
    // A script starting the program reads the hand-over as success.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Exactly one raise request, even though the loop may pump after it.
    EXPECT_EQ(app->RaiseRequests(), 1);
    EXPECT_EQ(Snapshot(configHome), before);
    EXPECT_EQ(Snapshot(documents), docsBefore);
}

TEST_F(AppFixture, MissingLibrariesAreReportedAndTheProgramStillRuns) {
    Make();
    // Both libraries are pointed at names in the test's folder that the test never creates, so
    // loading them fails.
    app->busgateFile = dir->Path() + "libbusgate.so";
    app->pdfLibraryFile = dir->Path() + "libhpdf-2.3.0.so";
    ASSERT_TRUE(Start());
    const auto entries = notifier->Entries();
    ASSERT_GE(entries.size(), 2u);
    // Busgate is reported first, then the PDF library, each as an error box titled Ostrel.
    EXPECT_EQ(entries[0].text, dir->Path() + "libbusgate.so loading failed.");
    EXPECT_EQ(entries[1].text, dir->Path() + "libhpdf-2.3.0.so loading failed.");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i].title, "Ostrel");
        EXPECT_EQ(entries[i].icon, platform::NotifyIcon::Error);
    }
    EXPECT_EQ(app->meter->IsLibraryLoaded(), 0);
    EXPECT_EQ(app->pdfWriter->IsLibraryLoaded(), 0);
    ASSERT_NE(app->GetMainFrame(), nullptr);
    EXPECT_TRUE(app->GetMainFrame()->IsShown());
}

TEST_F(AppFixture, MigrationQuestionMapsOkToDeleteAndCancelToMove) {
    Make();
    ASSERT_TRUE(Start());
    ClearMessages();
    CMainFrame* f = app->GetMainFrame();
    notifier->answer = platform::NotifyAnswer::Ok;
    // Ok maps to 1 and Cancel to 2; this box is titled "Ostrelware", unlike the other boxes.
    EXPECT_EQ(f->MessageBoxWithButtonTexts("question"), 1);
    notifier->answer = platform::NotifyAnswer::Cancel;
    EXPECT_EQ(f->MessageBoxWithButtonTexts("question"), 2);
    ASSERT_EQ(notifier->Entries().size(), 2u);
    EXPECT_EQ(notifier->Entries()[0].title, "Ostrelware");
    EXPECT_EQ(notifier->Entries()[0].icon, platform::NotifyIcon::Question);
    EXPECT_EQ(notifier->Entries()[0].buttons, platform::NotifyButtons::OkCancel);
    // No old data below this user's local data folder: no question at start.
    EXPECT_EQ(f->MigrateOldVersionData(), 1);
    EXPECT_EQ(notifier->Entries().size(), 2u);
}

// ---- command routing ----

namespace {
// Stands in for the measurement page, whose show handler sends a trend
// command before the step command has finished.
class ShowSendsTrendPage : public StepPage {
public:
    // When shown, this page sends a trend command to the main window, so that one command arrives
    // while the step command is still being handled.
    explicit ShowSendsTrendPage(wxWindow* parent) : StepPage(parent, theApp().Context(), *theApp().settings, *theApp().meter) {
        Bind(wxEVT_SHOW, [](wxShowEvent& e) {
            if (e.IsShown()) theApp().Commands().SendToMainWindow(ID_TREND_SHOW);
        });
    }
};
}  // namespace

TEST_F(AppFixture, CommandsPassPaneViewFrameWithNestedCommandsFirst) {
    Make();
    ASSERT_TRUE(Start());
    StepMenuFrame* pane = app->GetMainFrame()->GetStepMenuFrame();
    auto* page = new ShowSendsTrendPage(pane);
    // Hidden first, so that switching to this step really shows it and raises the show event.
    page->Hide();
    pane->SetPage(2, page);

    std::vector<std::string> trace;
    std::vector<int> pageSeenByFrame;
    // Records each stage a command passes, with names indexed in the order of CommandStage.
    app->Commands().SetTracer([&](CommandStage stage, int id) {
        const char* names[] = {"pane", "view", "frame"};
        trace.push_back(std::string(names[static_cast<int>(stage)]) + ":" + std::to_string(id));
        // Notes the current step whenever the frame stage sees a step command.
        if (stage == CommandStage::Frame && IsStepCommand(id)) pageSeenByFrame.push_back(app->Context().CurrentStep());
    });
    pane->GetStepMenuDialog()->OnStepMeasurement();
    // The nested command passes view and frame completely before the outer command reaches its own
    // view stage; only the outer command's pane stage comes first.
    const std::vector<std::string> step = {"pane:10002", "view:10303", "frame:10303", "view:10002", "frame:10002"};
    EXPECT_EQ(trace, step);
    // The handlers still saw the previous page; it changes afterwards.
    EXPECT_EQ(pageSeenByFrame, std::vector<int>{ID_STEP_CONNECTION});
    EXPECT_EQ(app->Context().CurrentStep(), ID_STEP_MEASUREMENT);
    EXPECT_EQ(app->GetMainFrame()->GetView()->GetFace(), ViewFace::Measurement);

    trace.clear();
    // With measured data flagged, the disconnect command must clear the flag, again with its
    // nested command traced first.
    app->meter->GetReportData().SetHasMeasuredData(1);
    app->Commands().SendToPane(ID_METER_DISCONNECTED);
    const std::vector<std::string> disc = {"pane:10201", "view:10310", "frame:10310", "view:10201", "frame:10201"};
    EXPECT_EQ(trace, disc);
    EXPECT_EQ(app->meter->GetReportData().GetHasMeasuredData(), 0);
    // Removes the tracer, whose lambda refers to this test's locals.
    app->Commands().SetTracer(nullptr);
}

TEST_F(AppFixture, StepClicksSwitchPagesPicturesAndView) {
    Make();
    ASSERT_TRUE(Start());
    StepMenuFrame* pane = app->GetMainFrame()->GetStepMenuFrame();
    StepMenuDialog* strip = pane->GetStepMenuDialog();
    ScrollPrintView* view = app->GetMainFrame()->GetView();
    struct Case {
        void (StepMenuDialog::*click)();
        int step;
        ViewFace face;
    };
    // Steps are offsets from ID_STEP_CONNECTION. Output and preparation share the report face. The
    // order skips about and ends on the connection step, so each click moves away from a different
    // page.
    const Case cases[] = {
        {&StepMenuDialog::OnStepOutput, 3, ViewFace::Report},
        {&StepMenuDialog::OnStepPreparation, 1, ViewFace::Report},
        {&StepMenuDialog::OnStepMeasurement, 2, ViewFace::Measurement},
        {&StepMenuDialog::OnStepConnection, 0, ViewFace::Connection},
    };
    for (const auto& c : cases) {
        (strip->*c.click)();
        EXPECT_EQ(app->Context().CurrentStep(), ID_STEP_CONNECTION + c.step);
        EXPECT_EQ(pane->GetShownStep(), c.step);
        EXPECT_EQ(view->GetFace(), c.face);
        // Exactly one step is selected in the strip and exactly one page is shown, the same one
        // each time.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(strip->IsStepSelected(i), i == c.step) << c.step << " " << i;
            EXPECT_EQ(pane->GetPage(i)->IsShown(), i == c.step);
        }
    }
}

// ---- step strip and Save/Load group ----

TEST_F(AppFixture, StripStatesFollowConnectionAndMeasurement) {
    Make();
    ASSERT_TRUE(Start());
    StepMenuDialog* s = app->GetMainFrame()->GetStepMenuFrame()->GetStepMenuDialog();
    auto shown = [&](int id) { return s->Picture(id)->IsShown(); };
    // Start: only step 1; all boxes checked, the two details disabled; Load only.
    EXPECT_TRUE(shown(StepMenuDialog::IDC_STEP1));
    // At start only the first step picture is shown and the other six are hidden.
    for (int id : {1001, 1002, 1003, 1004, 1005, 1006}) EXPECT_FALSE(shown(id)) << id;
    EXPECT_TRUE(s->CheckBoth()->GetValue() && s->CheckConnection()->GetValue() && s->CheckPreparation()->GetValue());
    EXPECT_FALSE(s->CheckConnection()->IsEnabled());
    EXPECT_FALSE(s->SaveButton()->IsEnabled());
    EXPECT_TRUE(s->LoadButton()->IsEnabled());

    app->Commands().SendToPane(ID_METER_CONNECTED);
    for (int id : {1000, 1001, 1002, 1003, 1004, 1005, 1006}) EXPECT_TRUE(shown(id)) << id;

    // A start with "Both" unchecked, then the end.
    s->CheckBoth()->SetValue(false);
    // SetValue on a wx check box sends no click event, so the handler is called by hand after each
    // change.
    s->OnBnClickedCheckBoth();
    app->Commands().SendToMainWindow(ID_PARAMFILE_DISABLE);
    app->Commands().SendToMainWindow(ID_MEASURE_STARTED);
    // While measuring, only one picture stays shown and it is disabled. Save, Load and all three
    // boxes are disabled, and the unchecked "Both" is remembered as 0.
    for (int id : {1000, 1001, 1002, 1003, 1004, 1006}) EXPECT_FALSE(shown(id)) << id;
    EXPECT_TRUE(shown(1005));
    EXPECT_FALSE(s->Picture(1005)->IsEnabled());
    for (wxWindow* w : std::initializer_list<wxWindow*>{s->SaveButton(), s->LoadButton(), s->CheckBoth(),
                                                        s->CheckConnection(), s->CheckPreparation()})
        EXPECT_FALSE(w->IsEnabled());
    EXPECT_EQ(StepMenuDialog::RememberedBoth(), 0);

    // At the end of the run every picture is back and enabled. While connected, Save is enabled
    // and Load disabled, and the detail boxes are enabled because "Both" was unchecked.
    app->Commands().SendToMainWindow(ID_MEASURE_ENDED);
    for (int id : {1000, 1001, 1002, 1003, 1004, 1005, 1006}) EXPECT_TRUE(shown(id)) << id;
    EXPECT_TRUE(s->Picture(1005)->IsEnabled());
    EXPECT_TRUE(s->SaveButton()->IsEnabled());
    EXPECT_FALSE(s->LoadButton()->IsEnabled());
    EXPECT_TRUE(s->CheckConnection()->IsEnabled());

    // The same with "Both" checked: the details stay disabled at the end.
    s->CheckBoth()->SetValue(true);
    s->OnBnClickedCheckBoth();
    app->Commands().SendToMainWindow(ID_PARAMFILE_DISABLE);
    app->Commands().SendToMainWindow(ID_MEASURE_STARTED);
    app->Commands().SendToMainWindow(ID_MEASURE_ENDED);
    EXPECT_FALSE(s->CheckConnection()->IsEnabled());
    EXPECT_FALSE(s->CheckPreparation()->IsEnabled());

    // Disconnecting hides the pictures again and enables Load.
    app->Commands().SendToPane(ID_METER_DISCONNECTED);
    for (int id : {1001, 1002, 1003, 1004, 1005, 1006}) EXPECT_FALSE(shown(id)) << id;
    EXPECT_TRUE(s->LoadButton()->IsEnabled());
}

TEST_F(AppFixture, CheckBoxRules) {
    Make();
    ASSERT_TRUE(Start());
    StepMenuDialog* s = app->GetMainFrame()->GetStepMenuFrame()->GetStepMenuDialog();
    s->CheckBoth()->SetValue(false);
    // Unchecking "Both" also unchecks both details and enables them.
    s->OnBnClickedCheckBoth();
    EXPECT_FALSE(s->CheckConnection()->GetValue());
    EXPECT_FALSE(s->CheckPreparation()->GetValue());
    EXPECT_TRUE(s->CheckConnection()->IsEnabled());
    // Nothing checked: neither Save nor Load.
    EXPECT_FALSE(s->SaveButton()->IsEnabled());
    EXPECT_FALSE(s->LoadButton()->IsEnabled());

    // Preparation alone is enough to enable Load.
    s->CheckPreparation()->SetValue(true);
    s->OnBnClickedCheckPreparation();
    EXPECT_TRUE(s->LoadButton()->IsEnabled());
    // Connection and Preparation exclude each other: checking one unchecks the other.
    s->CheckConnection()->SetValue(true);
    s->OnBnClickedCheckConnection();
    EXPECT_FALSE(s->CheckPreparation()->GetValue());
    s->CheckPreparation()->SetValue(true);
    s->OnBnClickedCheckPreparation();
    EXPECT_FALSE(s->CheckConnection()->GetValue());

    // Checking "Both" checks both details and disables them.
    s->CheckBoth()->SetValue(true);
    s->OnBnClickedCheckBoth();
    EXPECT_TRUE(s->CheckConnection()->GetValue() && s->CheckPreparation()->GetValue());
    EXPECT_FALSE(s->CheckConnection()->IsEnabled() || s->CheckPreparation()->IsEnabled());
}

// Load opens where settings files are kept: the documents folder, then the
// folder of the last file saved or loaded (not the folder Ostrel started in).
TEST_F(AppFixture, LoadOpensWhereSettingsFilesAre) {
    Make();
    ASSERT_TRUE(Start());
    ClearMessages();
    StepMenuDialog* s = app->GetMainFrame()->GetStepMenuFrame()->GetStepMenuDialog();
    const std::string elsewhere = Documents() + "rigs/";
    fs::create_directories(elsewhere);
    std::string chosen, folderSeen;
    s->SetFileChooser([&](bool, const std::string& folder) {
        folderSeen = folder;
        return chosen;
    });
    // The first Load, which is cancelled, opens in the documents folder.
    s->OnBnClickedLoad();
    EXPECT_EQ(folderSeen, Documents());
    chosen = elsewhere + "kettle.dorm";
    s->OnBnClickedSave();
    ASSERT_TRUE(fs::exists(chosen));
    chosen = "";
    // After a save into rigs/, even a cancelled Load opens there.
    s->OnBnClickedLoad();
    EXPECT_EQ(folderSeen, elsewhere);
}

TEST_F(AppFixture, ASaveOverAnExistingFileAsksWithNoAsTheDefault) {
    Make();
    ASSERT_TRUE(Start());
    ClearMessages();
    const std::string d = Documents();
    WriteFile(d + "old.csv", "old");
    WriteFile(d + "bare.csv", "old");
    struct Case {
        std::string chosen;
        platform::NotifyAnswer answer;
        std::string expected;  // empty: the old file is kept
        bool asked;
    };
    // "new" gets ".csv" appended with no question. An existing "old.csv" answered No keeps the old
    // file, so the result is empty. "OLD.CSV" already has the extension in other letters and names
    // no existing file, so it is not asked about. "bare" becomes the existing "bare.csv" and is
    // asked about. An empty name is returned as empty, without a question.
    const Case cases[] = {
        {d + "new", platform::NotifyAnswer::No, d + "new.csv", false},
        {d + "old.csv", platform::NotifyAnswer::No, "", true},
        {d + "OLD.CSV", platform::NotifyAnswer::Yes, d + "OLD.CSV", false},
        {d + "bare", platform::NotifyAnswer::No, "", true},
        {d + "old.csv", platform::NotifyAnswer::Yes, d + "old.csv", true},
        {"", platform::NotifyAnswer::Yes, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        const size_t before = notifier->Entries().size();
        notifier->answer = c.answer;
        EXPECT_EQ(ConfirmSavePath(c.chosen, ".csv"), c.expected);
        // Each asked case adds exactly one box, and the others add none.
        ASSERT_EQ(notifier->Entries().size(), before + (c.asked ? 1 : 0));
        if (c.asked) {
            EXPECT_EQ(notifier->Entries().back().buttons, platform::NotifyButtons::YesNoDefaultNo);
            EXPECT_EQ(notifier->Entries().back().title, "Ostrel");
        }
    }
}

TEST_F(AppFixture, SaveAppendsTheExtensionAndRefusesTheApplicationFile) {
    Make();
    ASSERT_TRUE(Start());
    ClearMessages();
    StepMenuDialog* s = app->GetMainFrame()->GetStepMenuFrame()->GetStepMenuDialog();
    std::string chosen;
    std::string folderSeen;
    s->SetFileChooser([&](bool save, const std::string& folder) {
        EXPECT_TRUE(save);
        folderSeen = folder;
        return chosen;
    });

    // A cancelled save writes nothing and shows no box, but the chooser still opened in the
    // documents folder.
    chosen = "";  // cancelled
    s->OnBnClickedSave();
    EXPECT_EQ(folderSeen, Documents());
    EXPECT_TRUE(notifier->Entries().empty());

    // The missing extension is appended and no file with the bare name is made.
    chosen = Documents() + "kettle";
    s->OnBnClickedSave();
    ASSERT_TRUE(fs::exists(Documents() + "kettle.dorm"));
    EXPECT_FALSE(fs::exists(Documents() + "kettle"));

    // The amended name exists: asked again, and "No" keeps the old file.
    WriteFile(Documents() + "kettle.dorm", "old");
    notifier->answer = platform::NotifyAnswer::No;
    s->OnBnClickedSave();
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_EQ(notifier->Entries()[0].buttons, platform::NotifyButtons::YesNoDefaultNo);
    EXPECT_EQ(ReadFile(Documents() + "kettle.dorm"), "old");
    notifier->answer = platform::NotifyAnswer::Yes;
    s->OnBnClickedSave();
    EXPECT_NE(ReadFile(Documents() + "kettle.dorm"), "old");
    // The extension in other letters is still the extension.
    chosen = Documents() + "Kettle.DORM";
    s->OnBnClickedSave();
    EXPECT_TRUE(fs::exists(Documents() + "Kettle.DORM"));
    EXPECT_FALSE(fs::exists(Documents() + "Kettle.DORM.dorm"));
    // A name chosen with its extension is asked about too: the file dialog
    // itself does not ask, as its own question replaces the file on Return.
    WriteFile(Documents() + "Kettle.DORM", "old");
    const size_t asked = notifier->Entries().size();
    notifier->answer = platform::NotifyAnswer::No;
    s->OnBnClickedSave();
    ASSERT_EQ(notifier->Entries().size(), asked + 1);
    EXPECT_EQ(notifier->Entries().back().buttons, platform::NotifyButtons::YesNoDefaultNo);
    EXPECT_EQ(ReadFile(Documents() + "Kettle.DORM"), "old");
    notifier->answer = platform::NotifyAnswer::Yes;

    // The application's own file name in the documents folder is refused.
    chosen = Documents() + "Ostrel.dorm";
    s->OnBnClickedSave();
    const auto e = notifier->Entries().back();
    EXPECT_EQ(e.text, "Save Error\r\nThis filename is duplicate application setting file. Please select other filename.");
    EXPECT_EQ(e.title, "Ostrel");
    EXPECT_EQ(e.icon, platform::NotifyIcon::Error);
    EXPECT_FALSE(fs::exists(Documents() + "Ostrel.dorm"));
    // Also when the name only becomes that file with the extension.
    const size_t shown = notifier->Entries().size();
    // The refusal is checked after the extension is appended, so "Ostrel" gives the same box.
    chosen = Documents() + "Ostrel";
    s->OnBnClickedSave();
    ASSERT_EQ(notifier->Entries().size(), shown + 1);
    EXPECT_EQ(notifier->Entries().back().text, e.text);
    EXPECT_FALSE(fs::exists(Documents() + "Ostrel.dorm"));
}

namespace {
// A page that notes each reload (and the measurement page's trend command).
class RecordingPage : public MeasureStepPage {
public:
    // Records each overridden call by the page's name into one shared list, so the order across
    // pages can be compared; TransferDataToWindow counts as a reload.
    RecordingPage(wxWindow* parent, std::string name, std::vector<std::string>& calls)
        : MeasureStepPage(parent, theApp().Context(), *theApp().settings, *theApp().meter), name_(std::move(name)), calls_(calls) {}
    bool TransferDataToWindow() override {
        calls_.push_back(name_);
        return true;
    }
    void LockControls(bool lock) override { calls_.push_back(name_ + (lock ? " locked" : " unlocked")); }
    void OnMeterConnected() override { calls_.push_back(name_ + " connected"); }
    // Recorded without a page name, because only the measurement page's trend command is expected.
    void SendTrendViewCommand() override { calls_.push_back("trend"); }
    void EnableMeasureControls(bool enable) override { calls_.push_back(name_ + (enable ? " on" : " off")); }
    void SetStartText(const std::string& text) override { calls_.push_back(name_ + " " + text); }

private:
    std::string name_;
    std::vector<std::string>& calls_;
};
}  // namespace

TEST_F(AppFixture, LoadReadsTheCheckedGroupAndReloadsItsPages) {
    Make();
    ASSERT_TRUE(Start());
    ClearMessages();
    StepMenuFrame* pane = app->GetMainFrame()->GetStepMenuFrame();
    StepMenuDialog* s = pane->GetStepMenuDialog();
    std::vector<std::string> reloaded;
    pane->SetPage(0, new RecordingPage(pane, "connect", reloaded));
    pane->SetPage(1, new RecordingPage(pane, "config", reloaded));
    pane->SetPage(2, new RecordingPage(pane, "measure", reloaded));

    // A file with other connection and measurement items.
    SettingData other(configHome + "x/", documents + "x/");
    other.ResetDefaults();
    other.SetGPIB("7");
    other.SetBrand("Acme");
    const std::string file = Documents() + "other.dorm";
    ASSERT_EQ(other.SaveToFile(file), 1);
    s->SetFileChooser([&](bool save, const std::string&) {
        EXPECT_FALSE(save);
        return file;
    });

    // Only the connection group.
    s->CheckBoth()->SetValue(false);
    s->OnBnClickedCheckBoth();
    s->CheckConnection()->SetValue(true);
    s->OnBnClickedCheckConnection();
    s->OnBnClickedLoad();
    // Loading with only Connection checked reloads only the connection page and takes the GPIB
    // value but not the brand.
    EXPECT_EQ(reloaded, std::vector<std::string>{"connect"});
    EXPECT_EQ(app->settings->GetGPIB(), "7");
    EXPECT_NE(app->settings->GetBrand(), "Acme");

    // Both, while disconnected: everything, every page.
    reloaded.clear();
    s->CheckBoth()->SetValue(true);
    s->OnBnClickedCheckBoth();
    // On the measurement step, a full load reloads the three pages in order and then sends the
    // trend command.
    app->Context().SetCurrentStep(ID_STEP_MEASUREMENT);
    s->OnBnClickedLoad();
    EXPECT_EQ(reloaded, (std::vector<std::string>{"connect", "config", "measure", "trend"}));
    EXPECT_EQ(app->settings->GetBrand(), "Acme");
    EXPECT_TRUE(notifier->Entries().empty());
}

TEST_F(AppFixture, PaneAndFrameReachThePagesThroughTheirBase) {
    Make();
    ASSERT_TRUE(Start());
    StepMenuFrame* pane = app->GetMainFrame()->GetStepMenuFrame();
    std::vector<std::string> calls;
    // Pages are named by index, so the expected lists show which page got which call.
    for (int i = 0; i < 3; ++i) pane->SetPage(i, new RecordingPage(pane, std::to_string(i), calls));
    auto sent = [&](int id, bool toPane) {
        calls.clear();
        if (toPane)
            app->Commands().SendToPane(id);
        else
            app->Commands().SendToMainWindow(id);
        return calls;
    };
    using V = std::vector<std::string>;
    // Connecting locks page 0 and tells page 1; a start turns page 2's controls off; the end sets
    // page 2's start text and turns its controls on; disconnecting unlocks page 0. Pages not
    // listed get no call.
    EXPECT_EQ(sent(ID_METER_CONNECTED, true), (V{"0 locked", "1 connected"}));
    EXPECT_EQ(sent(ID_MEASURE_STARTED, false), (V{"2 off"}));
    EXPECT_EQ(sent(ID_MEASURE_ENDED, false), (V{"2 START", "2 on"}));
    EXPECT_EQ(sent(ID_METER_DISCONNECTED, true), (V{"0 unlocked"}));
}

TEST_F(AppFixture, MissingManualIsReported) {
    // The flag picks the Japanese or the English manual.
    EXPECT_EQ(StepMenuDialog::ManualFileName(true), "UM-OSTREL-JA.pdf");
    EXPECT_EQ(StepMenuDialog::ManualFileName(false), "UM-OSTREL-EN.pdf");
    Make();
    ASSERT_TRUE(Start());
    ClearMessages();
    StepMenuDialog* s = app->GetMainFrame()->GetStepMenuFrame()->GetStepMenuDialog();
    bool launched = false;
    // Stands in for opening the document and records any attempt.
    s->SetDocumentLauncher([&](const std::string&) { return launched = true; });
    const std::string path = s->ManualPath();
    EXPECT_NE(path.find("UM-OSTREL-"), std::string::npos);
    // With a manual present beside the test the missing case cannot be shown, so the test is
    // skipped.
    if (fs::exists(path)) GTEST_SKIP() << "a manual is installed beside the test";
    s->OnOpenManual();
    EXPECT_FALSE(launched);
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_NE(notifier->Entries()[0].text.find(path), std::string::npos);
}

TEST_F(AppFixture, ClosingStopsAndDisconnectsWithoutHanging) {
    Make();
    ASSERT_TRUE(Start());
    const auto t0 = std::chrono::steady_clock::now();
    CloseAndExit();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // Closing takes at least 500 ms and must end well within 10 seconds.
    EXPECT_GE(ms.count(), 500);  // the stop request's minimum wait
    EXPECT_LT(ms.count(), 10000);
    EXPECT_EQ(app->meter, nullptr);
    EXPECT_EQ(app->GetMainFrame(), nullptr);
    app->RaiseMainWindow();  // a late request after the window went is harmless
}

TEST_F(AppFixture, AboutBoxTexts) {
    Make();
    ASSERT_TRUE(Start());
    CAboutDlg dlg(app->GetMainFrame());
    EXPECT_EQ(dlg.GetTitle(), "About Dormio");
    EXPECT_NE(dlg.FindWindow(wxID_OK), nullptr);
    bool versionShown = false;
    for (wxWindow* w : dlg.GetChildren()) versionShown |= w->GetLabel() == "Dormio, Version 1.0";
    EXPECT_TRUE(versionShown);
}

// ---- small controls ----

namespace {
// What the box draws onto a black canvas of the given size.
wxImage RenderOnBlack(CGroupBoxEx& box, int width, int height) {
    // Draws through Render into a memory bitmap, not on screen. The bitmap is released from the DC
    // before it is converted, as wx requires.
    wxBitmap bmp(width, height);
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    box.Render(dc);
    dc.SelectObject(wxNullBitmap);
    return bmp.ConvertToImage();
}
wxColour PixelAt(const wxImage& img, int x, int y) {
    return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
}
}  // namespace

TEST_F(AppFixture, GroupBoxModes) {
    Make();
    ASSERT_TRUE(Start());
    wxWindow* parent = app->GetMainFrame()->GetView();
    auto* box = new CGroupBoxEx(parent, wxID_ANY, "A caption far wider than its box", wxPoint(0, 0), wxSize(60, 40));
    box->SetColorMode(4);
    box->SetBkColor(wxColour(10, 20, 30));
    // Colour mode 4 gives white caption text.
    EXPECT_EQ(box->GetTextColor(), wxColour(255, 255, 255));

    const wxImage img = RenderOnBlack(*box, 200, 60);
    // The white caption runs on past the box's right edge (no clipping).
    bool textBeyond = false;
    // The box is 60 wide, so a bright pixel at x 62 or more in the top 20 rows is caption text
    // drawn outside it.
    for (int x = 62; x < 200 && !textBeyond; ++x)
        for (int y = 0; y < 20 && !textBeyond; ++y)
            textBeyond = img.GetRed(x, y) > 128 && img.GetGreen(x, y) > 128 && img.GetBlue(x, y) > 128;
    EXPECT_TRUE(textBeyond);
    // Inside the box, the set background colour fills the area.
    EXPECT_EQ(PixelAt(img, 30, 30), wxColour(10, 20, 30));

    // Mode 0: a filled strip where the caption would be, and no caption.
    CGroupBoxEx plain(parent, wxID_ANY, "Cap", wxPoint(0, 0), wxSize(60, 40));
    // A new box starts in mode 0 with this default colour.
    EXPECT_EQ(plain.GetColorMode(), 0);
    EXPECT_EQ(plain.GetBkColor(), wxColour(137, 202, 159));
    const wxImage i2 = RenderOnBlack(plain, 80, 50);
    EXPECT_EQ(PixelAt(i2, 2, 2), wxColour(137, 202, 159));
    // Mode 0 fills only the caption strip; the inside stays the canvas's black.
    EXPECT_EQ(PixelAt(i2, 30, 30), *wxBLACK);
}

TEST_F(AppFixture, DisMenuEditShowsNoMenuButEdits) {
    Make();
    ASSERT_TRUE(Start());
    auto* edit = new CDisMenuEdit(app->GetMainFrame()->GetView(), wxID_ANY, "abc");
    // A context-menu event and a right click are each refused, counted as 2, while selecting all
    // and writing still replaces the text.
    wxContextMenuEvent menu(wxEVT_CONTEXT_MENU, edit->GetId(), wxPoint(1, 1));
    menu.SetEventObject(edit);
    edit->GetEventHandler()->ProcessEvent(menu);
    wxMouseEvent right(wxEVT_RIGHT_DOWN);
    right.SetEventObject(edit);
    edit->GetEventHandler()->ProcessEvent(right);
    EXPECT_EQ(edit->RefusedMenus(), 2);
    edit->SetSelection(0, 3);
    edit->WriteText("xy");
    EXPECT_EQ(edit->GetValue(), "xy");
}

TEST_F(AppFixture, NormalizeDecimalEditKeepsTheCaret) {
    Make();
    ASSERT_TRUE(Start());
    ClearMessages();
    auto* edit = new wxTextCtrl(app->GetMainFrame()->GetView(), wxID_ANY, "12.34");
    int textEvents = 0;
    edit->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++textEvents; });
    // The caret at 2 survives normalising "12.34" to "12.3", and no text event is sent.
    edit->SetSelection(2, 2);
    CDormioApp::NormalizeDecimalEdit(edit);
    EXPECT_EQ(edit->GetValue(), "12.3");
    long from = -1, to = -1;
    edit->GetSelection(&from, &to);
    EXPECT_EQ(from, 2);
    EXPECT_EQ(textEvents, 0);
    edit->SetSelection(4, 4);
    CDormioApp::NormalizeDecimalEdit(edit);  // already normal: nothing changes
    edit->GetSelection(&from, &to);
    EXPECT_EQ(from, 4);
    // Text that is not a usable number is cleared to empty.
    edit->ChangeValue("nan");
    CDormioApp::NormalizeDecimalEdit(edit);
    EXPECT_EQ(edit->GetValue(), "");
    EXPECT_EQ(CDormioApp::ShowInputTooLongMessage(nullptr), 1);  // the OK button's id, as for every box
    EXPECT_EQ(notifier->Entries().back().text, "Input string is too long. Please change shortly.");
    EXPECT_EQ(notifier->Entries().back().icon, platform::NotifyIcon::Exclamation);
}

TEST_F(AppFixture, ComboEndsOnlyWithAChangedSelection) {
    Make();
    ASSERT_TRUE(Start());
    wxWindow* grid = app->GetMainFrame()->GetView();
    std::vector<ListComboEnd> ends;
    auto onEnd = [&](int msg, const ListComboEnd& e) {
        EXPECT_EQ(msg, WM_SETUPLIST_COMBOEND);
        ends.push_back(e);
    };
    const std::vector<std::string> choices = {"P", "P_Max", "VA"};
    wxFocusEvent lost(wxEVT_KILL_FOCUS);

    auto* same = new CListComboBox(grid, 3, 1, choices, 1, WM_SETUPLIST_COMBOEND, onEnd);
    ASSERT_TRUE(same->CreateOver(wxRect(0, 0, 80, 200)));
    // The list opens on the cell's current choice; losing focus without a change reports nothing.
    EXPECT_EQ(same->GetSelection(), 1);  // opens on the cell's choice
    same->OnKillFocus(lost);
    EXPECT_TRUE(ends.empty());

    auto* changed = new CListComboBox(grid, 3, 1, choices, 1, WM_SETUPLIST_COMBOEND, onEnd);
    ASSERT_TRUE(changed->CreateOver(wxRect(0, 0, 80, 200)));
    changed->SetSelection(2);
    changed->OnKillFocus(lost);
    // A second focus loss does not report again: one end with row, column and new choice, not
    // cancelled.
    changed->OnKillFocus(lost);  // ends once
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].row, 3);
    EXPECT_EQ(ends[0].column, 1);
    EXPECT_EQ(ends[0].selected, 2);
    EXPECT_EQ(ends[0].cancelled, 0);

    auto* escaped = new CListComboBox(grid, 0, 4, choices, 0, WM_SETUPLIST_COMBOEND, onEnd);
    ASSERT_TRUE(escaped->CreateOver(wxRect(0, 0, 80, 200)));
    escaped->SetSelection(1);
    wxKeyEvent esc(wxEVT_CHAR_HOOK);
    esc.m_keyCode = WXK_ESCAPE;
    // Escape marks the end as cancelled, and it is reported on the next focus loss.
    escaped->OnCharHook(esc);
    escaped->OnKillFocus(lost);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1].cancelled, 1);  // the grid leaves the cell as it was
    // Events are pumped so that the lists' deferred self-destruction runs before the test ends.
    Pump();  // the lists destroy themselves

    // The choice is a decimal colour value with red in the low byte: 255 gives pure red, and
    // 16711680, which is 0xFF0000, gives pure blue.
    EXPECT_EQ(CListColorComboBox::ColourOfChoice("255"), wxColour(255, 0, 0));
    EXPECT_EQ(CListColorComboBox::ColourOfChoice("16711680"), wxColour(0, 0, 255));
}

TEST_F(AppFixture, ListEditReportsTextOrCancel) {
    Make();
    ASSERT_TRUE(Start());
    wxWindow* grid = app->GetMainFrame()->GetView();
    std::vector<std::string> ended;
    auto onEnd = [&](int row, int col, const std::string* text) {
        ended.push_back(std::to_string(row) + "," + std::to_string(col) + ":" + (text ? *text : "<cancel>"));
    };
    wxFocusEvent lost(wxEVT_KILL_FOCUS);
    // Ending by focus loss reports the text once. Escape reports a cancel, shown here as a null
    // text. Both edits are destroyed by hand.
    auto* edit = new CListEdit(2, 3, "1.5");
    ASSERT_TRUE(edit->CreateOver(grid, wxRect(0, 0, 80, 24), wxTE_RIGHT, onEnd));
    edit->SetDecimalLimit(3);
    EXPECT_EQ(edit->GetValue(), "1.5");
    edit->OnKillFocus(lost);
    edit->OnKillFocus(lost);
    auto* cancelled = new CListEdit(0, 4, "2");
    ASSERT_TRUE(cancelled->CreateOver(grid, wxRect(0, 0, 80, 24), 0, onEnd));
    wxKeyEvent esc(wxEVT_CHAR);
    esc.m_keyCode = WXK_ESCAPE;
    cancelled->OnChar(esc);
    cancelled->OnKillFocus(lost);
    EXPECT_EQ(ended, (std::vector<std::string>{"2,3:1.5", "0,4:<cancel>"}));
    edit->Destroy();
    cancelled->Destroy();
}

// ---- screenshot ----

namespace {
// Gives GTK 30 rounds of 10 ms to paint before the screen area of the frame is grabbed and saved
// under the given name.
wxImage Shoot(CMainFrame* f, const std::string& name) {
    // GTK paints on its frame clock: give it real time.
    for (int i = 0; i < 30; ++i) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pagetest::GrabScreen(f->GetScreenRect(), name);
}
}  // namespace

TEST_F(AppFixture, MainWindowScreenshot) {
    Make();
    ASSERT_TRUE(Start());
    CMainFrame* f = app->GetMainFrame();
    f->Move(0, 0);
    // The strip's blue must be there: the window really painted. A loaded
    // machine may need more than one frame-clock round for the first paint.
    auto stripColour = [](const wxImage& i) {
        // A pixel at x 3, y 300 lies in the strip; a failed grab gives an invalid colour that
        // never matches.
        return i.IsOk() ? wxColour(i.GetRed(3, 300), i.GetGreen(3, 300), i.GetBlue(3, 300)) : wxColour();
    };
    wxImage img = Shoot(f, "main-window.png");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Grabs again until the strip's blue appears or 20 seconds pass.
    while (stripColour(img) != wxColour(0, 0, 200) && std::chrono::steady_clock::now() < deadline)
        img = Shoot(f, "main-window.png");
    ASSERT_TRUE(img.IsOk());
    EXPECT_EQ(stripColour(img), wxColour(0, 0, 200));

    // With a meter connected (as the Connection page reports it) on the
    // measurement step: every step picture is shown.
    app->Commands().SendToPane(ID_METER_CONNECTED);
    // The second picture shows the measurement step with a connected meter, where every step
    // picture is shown.
    f->GetStepMenuFrame()->GetStepMenuDialog()->OnStepMeasurement();
    Shoot(f, "main-window-steps.png");
}
