// The report view and the output page in the real window under Xvfb: the
// view's command table, the report drawn off screen, the output page's
// buttons, paper type, default names and saves with injected choosers.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "CommandOutput.h"
#include "GuiTestMain.h"
#include "PageShots.h"
#include "app/CDisMenuEdit.h"
#include "app/MainFrame.h"
#include "app/ScrollPrintView.h"
#include "app/StepMenuDialog.h"
#include "app/StepMenuFrame.h"
#include "core/ReportData.h"
#include "app/PrintConfigDialog.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

// The start of every save-failure notice; the tests append the file kind in brackets, then "File:"
// with the path and "Cause:" with the reason, separated by CR LF.
const std::string kSaveError =
    "Save Error\r\nOstrel can not write access selected file. Please select other filename.";

}  // namespace

// Drives the started application through its main frame: the view, the step strip, and page 3 of
// the step frame, which is the output page.
class ReportGui : public AppFixture {
protected:
    bool StartApp(bool withPdf = true) {
        Make();
        // Without the PDF library, the setting points to a file that does not exist; it is set
        // after Make and before Start, so the started application tries that file.
        if (!withPdf) app->pdfLibraryFile = dir->Path() + "no-libhpdf.so";
        if (!Start()) return false;
        // Notices raised while starting are dropped, so each test sees only its own.
        ClearMessages();
        return true;
    }
    ScrollPrintView* View() { return app->GetMainFrame()->GetView(); }
    StepMenuDialog* Strip() { return app->GetMainFrame()->GetStepMenuFrame()->GetStepMenuDialog(); }
    PrintConfigDialog* Page() {
        // dynamic_cast gives nullptr if page 3 is not the output page; the drawing test asserts
        // against that.
        return dynamic_cast<PrintConfigDialog*>(app->GetMainFrame()->GetStepMenuFrame()->GetPage(3));
    }
    // A finished ten-minute run in the application's store.
    void Measured() {
        // The same start time as in the report fixture, 2026-01-03 09:05, which gives the default
        // names "20260103_0905_..."; the 600 one-second samples make ten minutes.
        ReportData& d = app->meter->GetReportData();
        d.model = "QM640";
        d.startTime.year = 2026, d.startTime.month = 1, d.startTime.day = 3;
        d.startTime.hour = 9, d.startTime.minute = 5;
        for (int i = 1; i <= 600; ++i) {
            MeasSample s;
            s.voltage = 230, s.frequency = 50, s.crestFactorU = 1.41, s.power = 0.5;
            s.energy = 0.5 * i / 3600.0, s.powerFactor = 0.5, s.apparentPower = 1, s.time = i;
            d.AppendSample(s);
        }
        // elapsedSeconds is one past the last sample time, as in ReportFixture::Run.
        app->meter->elapsedSeconds = 601;
        // Marks the store as holding measured data; the output page's buttons are checked against
        // this state.
        app->meter->GetReportData().SetHasMeasuredData(1);
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& e : notifier->Entries()) out.push_back(e.text);
        return out;
    }
};

// Each case sets the current step, sends one command id to the view, and checks the scroll size
// the view picks and which of the two face windows is shown. The cases run in order, so each
// starts from the state the one before it left.
TEST_F(ReportGui, ViewCommandTable) {
    ASSERT_TRUE(StartApp());
    ScrollPrintView* v = View();
    wxWindow* connection = v->GetFaceWindow(ViewFace::Connection);
    wxWindow* monitor = v->GetFaceWindow(ViewFace::Measurement);
    struct Case {
        int id, page;
        wxSize sizes;
        bool connection, monitor;
    } cases[] = {
        {ID_STEP_CONNECTION, ID_STEP_OUTPUT, {19300, 5000}, true, false},
        {ID_STEP_PREPARATION, ID_STEP_CONNECTION, {2160, 150000}, false, false},
        {ID_STEP_MEASUREMENT, ID_STEP_PREPARATION, {32750, 5000}, false, true},
        {ID_TREND_HIDE, ID_STEP_MEASUREMENT, {16500, 5000}, false, true},
        {ID_TREND_SHOW, ID_STEP_MEASUREMENT, {32750, 5000}, false, true},
        {ID_STEP_OUTPUT, ID_STEP_MEASUREMENT, {2160, 150000}, false, false},
        {ID_TREND_HIDE, ID_STEP_OUTPUT, {16500, 5000}, false, false},
        // The monitor's reset shows it whatever the page; an id outside
        // the ranges hides both pages.
        {ID_MEASURE_RESET, ID_STEP_OUTPUT, {16500, 5000}, false, true},
        {ID_PARAMFILE_DISABLE, ID_STEP_OUTPUT, {16500, 5000}, false, false},
        {ID_METER_CONNECTED, ID_STEP_OUTPUT, {16500, 5000}, true, false},
        {ID_MODEL_QM8400, ID_STEP_PREPARATION, {16500, 5000}, true, false},
    };
    for (const Case& c : cases) {
        app->Context().SetCurrentStep(c.page);
        v->OnCmdMsg(c.id);
        EXPECT_EQ(v->GetScrollSizes(), c.sizes) << c.id;
        EXPECT_EQ(connection->IsShown(), c.connection) << c.id;
        EXPECT_EQ(monitor->IsShown(), c.monitor) << c.id;
    }
    // A first-edition run or a fixed period has no trend beside the monitor.
    app->settings->SetEditionByStandard(0);
    v->OnCmdMsg(ID_STEP_MEASUREMENT);
    EXPECT_EQ(v->GetScrollSizes(), wxSize(16500, 5000));
}

namespace {
// Pixels of the report drawn off screen at a client width of 1024.
wxImage Render(CDormioApp* app, ScrollPrintView* view, const std::string& name) {
    // Wider than the client so that Letter's edge (just past 1023) shows.
    wxBitmap bmp(1060, 1500);
    {
        // The DC lives only in this block, so the bitmap is released from it before ConvertToImage
        // reads the pixels.
        wxMemoryDC dc(bmp);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        view->DrawReport(dc, 1024, true);
    }
    wxImage img = bmp.ConvertToImage();
    const std::string folder = testsupport::BuildDir() + "/artifacts";
    fs::create_directories(folder);
    // Each render is also kept as a PNG in the artifacts folder for a look.
    img.SaveFile(folder + "/" + name, wxBITMAP_TYPE_PNG);
    (void)app;
    return img;
}
// Tests only red and green, so black ink and blue both count as dark.
bool Dark(const wxImage& i, int x, int y) { return i.GetRed(x, y) < 100 && i.GetGreen(x, y) < 100; }
}  // namespace

TEST_F(ReportGui, ReportDrawnAtTheClientWidthWithThePaperEdge) {
    ASSERT_TRUE(StartApp());
    Measured();
    PrintConfigDialog* page = Page();
    ASSERT_NE(page, nullptr);
    // 2160 units across 1024 pixels: A4's edge at 2100, Letter's at 2159.
    for (auto [type, edge] : {std::pair{0, 996}, std::pair{1, 1024}}) {
        page->SetPaperType(type);
        const wxImage img = Render(app, View(), type ? "report-view-letter.png" : "report-view-a4.png");
        // The edge line must appear near the top, the middle and the foot of the bitmap.
        for (int y : {50, 700, 1450}) {
            EXPECT_TRUE(Dark(img, edge, y) || Dark(img, edge - 1, y) || Dark(img, edge + 1, y))
                << edge << "," << y;
        }
        // Thirty pixels inside the edge at the foot there is no ink, so the dark pixels form a
        // thin edge line, not filled paper.
        EXPECT_FALSE(Dark(img, edge - 30, 1450)) << edge;
        if (type == 0) {
            // With A4 nothing is drawn at 1024, past its edge at 996.
            EXPECT_FALSE(Dark(img, 1024, 700));
        }
        // The title stands centred at the top; the tables' grey header cells below.
        int inkTitle = 0, grey = 0;
        // Title ink: more than 50 dark pixels in the band from 300 to 700 across and 40 to 80
        // down.
        for (int x = 300; x < 700; ++x)
            for (int y = 40; y < 80; ++y) inkTitle += Dark(img, x, y);
        // Grey header cells: pixels of exactly 128,128,128 in the column at x = 100, of which more
        // than ten must be found.
        for (int y = 0; y < 1500; ++y)
            grey += img.GetRed(100, y) == 128 && img.GetGreen(100, y) == 128 && img.GetBlue(100, y) == 128;
        EXPECT_GT(inkTitle, 50);
        EXPECT_GT(grey, 10);
    }
}

TEST_F(ReportGui, OutputPageButtonsFollowDataAndLibrary) {
    for (bool withPdf : {true, false}) {
        SCOPED_TRACE(withPdf);
        ASSERT_TRUE(StartApp(withPdf));
        PrintConfigDialog* page = Page();
        // Ids 1119 and 1120 follow the PDF library, while 1049 and 1050 only need measured data,
        // as the checks below expect.
        auto enabled = [page](int id) { return page->Button(id)->IsEnabled(); };
        Strip()->OnStepOutput();
        // Before any measurement all four buttons are disabled, with or without the library.
        for (int id : {1119, 1120, 1049, 1050}) EXPECT_FALSE(enabled(id)) << id;
        Strip()->OnStepPreparation();
        Measured();
        Strip()->OnStepOutput();
        EXPECT_EQ(enabled(1119), withPdf);
        EXPECT_EQ(enabled(1120), withPdf);
        EXPECT_TRUE(enabled(1049));
        EXPECT_TRUE(enabled(1050));
        // Recycle comes before the next pass, which starts a new application through StartApp.
        Recycle();
    }
}

TEST_F(ReportGui, PaperTypeSetsTheSizeFields) {
    ASSERT_TRUE(StartApp());
    PrintConfigDialog* page = Page();
    EXPECT_EQ(page->WidthField()->GetValue(), "210");
    EXPECT_EQ(app->Context().Output().paperType, 0);
    // In wxWidgets SetSelection alone sends no event, so the choice event is built and processed
    // as a user's pick would be; the page then fills in Letter's 215.9 x 279.4 mm, locks the width
    // field, and stores the type and size in the output context.
    page->PaperList()->SetSelection(1);
    wxCommandEvent ev(wxEVT_CHOICE, page->PaperList()->GetId());
    ev.SetInt(1);
    page->PaperList()->GetEventHandler()->ProcessEvent(ev);
    EXPECT_EQ(page->WidthField()->GetValue(), "215.9");
    EXPECT_EQ(page->HeightField()->GetValue(), "279.4");
    EXPECT_FALSE(page->WidthField()->IsEnabled());
    EXPECT_EQ(app->Context().Output().paperType, 1);
    EXPECT_DOUBLE_EQ(app->Context().Output().paperWidthMm, 215.9);
    EXPECT_DOUBLE_EQ(app->Context().Output().paperHeightMm, 279.4);
    // SetPaperType(0) goes back to A4, 210 x 297 mm, in both the fields and the context.
    page->SetPaperType(0);
    EXPECT_EQ(page->HeightField()->GetValue(), "297");
    EXPECT_DOUBLE_EQ(app->Context().Output().paperWidthMm, 210.0);
}

TEST_F(ReportGui, SaveDialogsOfferTheDefaultNames) {
    ASSERT_TRUE(StartApp());
    Measured();
    PrintConfigDialog* page = Page();
    std::vector<std::string> asked;
    std::string answer;
    // The injected chooser records the suggested name, extension and start folder and returns
    // answer; an empty answer counts as cancelled.
    page->SetFileChooser([&](const std::string& name, const std::string& ext, const std::string& folder) {
        asked.push_back(name + "|" + ext + "|" + folder);
        return answer;
    });
    std::vector<std::string> opened;
    page->SetDocumentLauncher([&](const std::string& p) {
        opened.push_back(p);
        return true;
    });
    const std::string docs = app->settings->GetDocumentsFolder();
    // answer is still empty, so this save is cancelled, yet the chooser was asked, which gives the
    // first recorded entry.
    page->OnBnClickedSavePdf();  // cancelled: nothing happens
    answer = dir->Path() + "r.pdf";
    page->OnBnClickedSavePdf();
    // Save and view asks again and hands the saved file to the launcher, which here only records
    // it.
    page->OnBnClickedSaveAndView();
    answer = dir->Path() + "d.csv";
    page->OnBnClickedSaveCsv();
    // All three PDF prompts suggest the name built from the start time and the CSV prompt its own;
    // each prompt starts in the documents folder.
    EXPECT_EQ(asked, (std::vector<std::string>{"20260103_0905_Report.pdf|.pdf|" + docs,
                                               "20260103_0905_Report.pdf|.pdf|" + docs,
                                               "20260103_0905_Report.pdf|.pdf|" + docs,
                                               "20260103_0905_MeasData.csv|.csv|" + docs}));
    // Only Save and view launches a viewer; the plain save to the same file does not.
    EXPECT_EQ(opened, (std::vector<std::string>{dir->Path() + "r.pdf"}));
    EXPECT_EQ(ReadFile(dir->Path() + "r.pdf").substr(0, 5), "%PDF-");
    EXPECT_NE(ReadFile(dir->Path() + "d.csv").find("**DATA_BEGIN**"), std::string::npos);
    // Successful saves raise no notice.
    EXPECT_TRUE(notifier->Entries().empty());

    // A save that fails names its file kind, the file and the cause, and
    // keeps what was there.
    testsupport::WriteFile(dir->Path() + "old.pdf", "old");
    ::chmod((dir->Path() + "old.pdf").c_str(), 0444);
    answer = dir->Path() + "old.pdf";
    // A read-only target: the PDF save is refused with the cause "permission denied".
    page->OnBnClickedSavePdf();
    answer = dir->Path() + "missing/d.csv";
    // A path inside a folder that does not exist gives its own cause.
    page->OnBnClickedSaveCsv();
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{
                  kSaveError + "(PDF)\r\nFile: " + dir->Path() + "old.pdf\r\nCause: permission denied",
                  kSaveError + "(CSV)\r\nFile: " + dir->Path() + "missing/d.csv\r\nCause: the folder does not exist"}));
    // Error notices carry the application's title and the error icon.
    EXPECT_EQ(notifier->Entries()[0].title, "Ostrel");
    EXPECT_EQ(notifier->Entries()[0].icon, platform::NotifyIcon::Error);
    EXPECT_EQ(ReadFile(dir->Path() + "old.pdf"), "old");
}

// A CSV save that fails at its last step is not reported as saved: beside
// the save error the "Saved to" line stays as it was, hidden or naming the
// file saved before.
TEST_F(ReportGui, AFailedCsvSaveLeavesTheSavedToLineAsItWas) {
    ASSERT_TRUE(StartApp());
    Measured();
    PrintConfigDialog* page = Page();
    std::string answer;
    page->SetFileChooser([&](const std::string&, const std::string&, const std::string&) { return answer; });
    // Two passes: with no earlier save the line stays empty, and after a good save it keeps naming
    // a.csv.
    for (const bool savedBefore : {false, true}) {
        SCOPED_TRACE(savedBefore ? "after a save" : "first save");
        std::string line;
        if (savedBefore) {
            answer = dir->Path() + "a.csv";
            page->OnBnClickedSaveCsv();
            line = "Saved to " + answer;
        }
        ASSERT_EQ(page->SavedToText(), line);
        ClearMessages();
        answer = dir->Path() + "b.csv";
        {
            // While it is in scope, FailingCommit makes the rename that finishes the save fail
            // with EACCES, which is reported as permission denied.
            testsupport::FailingCommit failing(testsupport::FailingCommit::Rename, EACCES);
            page->OnBnClickedSaveCsv();
        }
        EXPECT_EQ(Texts(),
                  (std::vector<std::string>{kSaveError + "(CSV)\r\nFile: " + answer + "\r\nCause: permission denied"}));
        EXPECT_EQ(page->SavedToText(), line);
        // After the failed rename nothing exists under the chosen name.
        EXPECT_FALSE(fs::exists(answer));
    }
}

TEST_F(ReportGui, SaveAllWritesThreeFilesAndStopsAtTheFirstFailure) {
    ASSERT_TRUE(StartApp());
    Measured();
    PrintConfigDialog* page = Page();
    std::string folder;
    std::string title, start;
    // The folder chooser records its title and start folder and returns folder; an empty folder
    // means cancelled, as the first click shows.
    page->SetFolderChooser([&](const std::string& t, const std::string& s) {
        title = t, start = s;
        return folder;
    });
    const std::string out = dir->Path() + "out/";
    fs::create_directories(out);
    page->OnBnClickedSaveAll();  // cancelled
    EXPECT_TRUE(fs::is_empty(out));
    folder = out;
    page->OnBnClickedSaveAll();
    EXPECT_EQ(title, "Select Destnation Folder");
    EXPECT_EQ(start, app->settings->GetDocumentsFolder());
    // Save all writes three fixed names into the chosen folder, not names built from the start
    // time.
    for (const char* f : {"Ostrel_meas.csv", "Ostrel_report.pdf", "Ostrel_setting.dorm"})
        EXPECT_TRUE(fs::exists(out + f)) << f;
    EXPECT_TRUE(notifier->Entries().empty());
    // Where the three files went: on the page and in the Test State Log.
    EXPECT_EQ(page->SavedToText(), "Saved to " + out);
    // The Test State Log gets one line naming all three files and the folder.
    EXPECT_NE(app->meter->GetMessageLog().find(
                  "Saved Ostrel_meas.csv, Ostrel_report.pdf and Ostrel_setting.dorm to " + out + "\r\n"),
              std::string::npos);

    // The settings file cannot be replaced: the other two are written.
    ::chmod((out + "Ostrel_setting.dorm").c_str(), 0444);
    const std::string dorm = ReadFile(out + "Ostrel_setting.dorm");
    page->OnBnClickedSaveAll();
    ASSERT_FALSE(Texts().empty());
    EXPECT_EQ(Texts().back(),
              kSaveError + "(DORM)\r\nFile: " + out + "Ostrel_setting.dorm\r\nCause: permission denied");
    EXPECT_EQ(ReadFile(out + "Ostrel_setting.dorm"), dorm);

    // A missing folder fails at the CSV: nothing else is tried.
    ClearMessages();
    // A missing folder fails the first save, the CSV, and the others are not tried: one notice
    // only, and the folder is not created.
    folder = dir->Path() + "gone";
    page->OnBnClickedSaveAll();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kSaveError + "(CSV)\r\nFile: " + dir->Path() +
                                                 "gone/Ostrel_meas.csv\r\nCause: the folder does not exist"}));
    EXPECT_FALSE(fs::exists(dir->Path() + "gone"));
}

TEST_F(ReportGui, SaveAllWithoutThePdfLibraryStopsAfterTheCsv) {
    ASSERT_TRUE(StartApp(false));
    Measured();
    Strip()->OnStepOutput();
    PrintConfigDialog* page = Page();
    // Save all stays enabled without the library; the CSV is written, the PDF then fails with its
    // own cause, and the settings file is never reached.
    EXPECT_TRUE(page->Button(PrintConfigDialog::IDC_SAVE_ALL)->IsEnabled());
    page->SetFolderChooser([&](const std::string&, const std::string&) { return dir->Path(); });
    page->OnBnClickedSaveAll();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kSaveError + "(PDF)\r\nFile: " + dir->Path() +
                                                 "Ostrel_report.pdf\r\nCause: the PDF library is not available"}));
    EXPECT_TRUE(fs::exists(dir->Path() + "Ostrel_meas.csv"));
    EXPECT_FALSE(fs::exists(dir->Path() + "Ostrel_report.pdf"));
    EXPECT_FALSE(fs::exists(dir->Path() + "Ostrel_setting.dorm"));
}

TEST_F(ReportGui, OwnerPasswordFromTheIniNeverReachesTheLog) {
    const std::string secret = "Owner-Secret-4711";
    fs::create_directories(AppData());
    // The owner password comes from PdfOwnerPassword in the ini's [SYSTEM] section.
    testsupport::WriteFile(AppData() + "Ostrel.ini",
                           "[SYSTEM]\r\nVersion=101\r\nLogLevel=4\r\nPdfOwnerPassword=" + secret + "\r\n");
    ASSERT_TRUE(StartApp());
    Measured();
    PrintConfigDialog* page = Page();
    page->SetFolderChooser([&](const std::string&, const std::string&) { return dir->Path(); });
    page->OnBnClickedSaveAll();
    const std::string pdf = dir->Path() + "Ostrel_report.pdf";
    // The password from the ini is accepted as the PDF's owner password.
    EXPECT_NE(Sh("qpdf --password=" + secret + " --show-encryption '" + pdf + "'")
                  .find("Supplied password is owner password"),
              std::string::npos);
    // The application is closed first, so every file it writes exists before the scan.
    CloseAndExit();
    // Every file under the config home except the ini itself must be free of the secret, and so
    // must the CSV and settings files saved beside the PDF.
    for (const auto& e : fs::recursive_directory_iterator(configHome)) {
        if (!e.is_regular_file() || e.path().filename() == "Ostrel.ini") continue;
        EXPECT_EQ(ReadFile(e.path().string()).find(secret), std::string::npos) << e.path();
    }
    for (const char* f : {"Ostrel_meas.csv", "Ostrel_setting.dorm"})
        EXPECT_EQ(ReadFile(dir->Path() + f).find(secret), std::string::npos) << f;
}

TEST_F(ReportGui, PdfLibraryFileIsASetting) {
    fs::create_directories(AppData());
    const std::string lib = dir->Path() + "custom-libhpdf.so";
    // The library path is read from PdfLibrary in [SYSTEM]; a path to a file that does not exist
    // leaves the writer unloaded.
    testsupport::WriteFile(AppData() + "Ostrel.ini", "[SYSTEM]\r\nVersion=101\r\nPdfLibrary=" + lib + "\r\n");
    Make();
    ASSERT_TRUE(Start());
    EXPECT_EQ(app->pdfWriter->LibraryFile(), lib);
    EXPECT_EQ(app->pdfWriter->IsLibraryLoaded(), 0);
    bool told = false;
    // Make and Start are used instead of StartApp, so startup notices are kept and this loading
    // notice is looked for among them.
    for (const auto& e : notifier->Entries()) told = told || e.text == lib + " loading failed.";
    EXPECT_TRUE(told);
}

TEST_F(ReportGui, OutputStepScreenshot) {
    ASSERT_TRUE(StartApp());
    Measured();
    CMainFrame* f = app->GetMainFrame();
    f->Move(0, 0);
    // Sends the meter-connected command to the panes before switching to the output step for the
    // shot.
    app->Commands().SendToPane(ID_METER_CONNECTED);
    Strip()->OnStepOutput();
    const wxImage img = pagetest::Shoot(f, "output-step.png");
    ASSERT_TRUE(img.IsOk());
    // The page's yellow face beside the strip, and the white report paper.
    const wxPoint pagePoint = Page()->GetScreenPosition() - f->GetScreenPosition() + wxPoint(4, 550);
    EXPECT_EQ(wxColour(img.GetRed(pagePoint.x, pagePoint.y), img.GetGreen(pagePoint.x, pagePoint.y),
                       img.GetBlue(pagePoint.x, pagePoint.y)),
              wxColour(255, 248, 157));
}
