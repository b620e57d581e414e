// The whole job in the real window against a simulated meter on a private
// loopback: connect on the Connection page, prepare the second edition's
// automatic procedure with LR and SP1, measure until stable, then "Save ALL"
// into an empty folder and check the three files. The pages of the report go
// to build/artifacts/.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <wx/choice.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <map>

#include "CommandOutput.h"
#include "RecordingCanvas.h"
#include "GuiTestMain.h"
#include "PageShots.h"
#include "app/ConfigDialog.h"
#include "app/ConnectDialog.h"
#include "app/IpAddressCtrl.h"
#include "app/MainFrame.h"
#include "app/MeasureConfigDialog.h"
#include "app/MeasureMainDialog.h"
#include "app/ScrollPrintView.h"
#include "app/StepMenuDialog.h"
#include "app/StepMenuFrame.h"
#include "core/MeasureTrendModel.h"
#include "core/RunSafety.h"
#include "report/ReportPainter.h"
#include "report/ReportTable.h"
#include "app/PrintConfigDialog.h"
#include "sim/MeterModel.h"
#include "sim/QmsimServer.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

// QM6700 over Ethernet to 127.0.0.1, as the operator fills the Connection page.
void ConnectOnPage(ConnectDialog* connect) {
    connect->SelectModel(13);
    connect->SelectInterface(1);
    const char* const parts[4] = {"127", "0", "0", "1"};
    for (int i = 0; i < 4; ++i) connect->IpEdit()->Field(i)->SetValue(parts[i]);
    connect->UserEdit()->ChangeValue("anonymous");
    connect->PasswordEdit()->ChangeValue("x");
    connect->OnBnClickedConnect();
}

// The simulated meter on port 10001 of the namespace's private loopback.
std::unique_ptr<qmsim::QmsimServer> StartMeter(const qmsim::MeterOptions& mo) {
    qmsim::ServerOptions so;
    so.port = 10001;
    auto server = std::make_unique<qmsim::QmsimServer>(std::make_shared<qmsim::MeterModel>(mo), so);
    std::string err;
    if (server->Start(&err)) return server;
    ADD_FAILURE() << err;
    return nullptr;
}

}  // namespace

class WholeJob : public AppFixture {
protected:
    struct RunPages {
        MeasureConfigDialog* measure = nullptr;
        MeasureMainDialog* monitor = nullptr;
    };
    // The Measurement step shown and START pressed, as the operator does.
    RunPages PressStart() {
        CMainFrame* frame = app->GetMainFrame();
        StepMenuFrame* pane = frame->GetStepMenuFrame();
        pane->GetStepMenuDialog()->OnStepMeasurement();
        Pump();
        RunPages p{dynamic_cast<MeasureConfigDialog*>(pane->GetPage(2)),
                   dynamic_cast<MeasureMainDialog*>(frame->GetView()->GetFaceWindow(ViewFace::Measurement))};
        if (p.measure && p.monitor) p.measure->OnBnClickedButtonMeasCtrl();
        return p;
    }
};

TEST_F(WholeJob, WholeJobFromConnectionToSavedReport) {
    if (!std::getenv("OSTREL_NETNS")) GTEST_SKIP() << "needs the namespace wrapper (port 10001 on a private loopback)";
    qmsim::MeterOptions mo;
    mo.modelCode = 13;  // QM6700, over the maker's Ethernet protocol
    mo.speed = 60.0;
    mo.load.kind = qmsim::LoadKind::Ramp;
    mo.load.power = 3.2;
    mo.load.endPower = 2.0;
    mo.load.rampSeconds = 500;
    mo.load.noise = 0.004;
    const auto server = StartMeter(mo);
    ASSERT_TRUE(server);

    Make();
    ASSERT_TRUE(Start());
    CMainFrame* frame = app->GetMainFrame();
    frame->Move(0, 0);
    frame->SetSize(1500, 760);
    StepMenuFrame* pane = frame->GetStepMenuFrame();
    StepMenuDialog* strip = pane->GetStepMenuDialog();

    // 1. Connection: QM6700 over Ethernet to 127.0.0.1.
    auto* connect = dynamic_cast<ConnectDialog*>(pane->GetPage(0));
    ASSERT_NE(connect, nullptr);
    ConnectOnPage(connect);
    ASSERT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;

    // 2. Preparation on its page: the second edition's automatic procedure,
    // a one-minute cycle, LR and SP1 only; the report items as the item
    // editor stores them.
    strip->OnStepPreparation();
    Pump();
    auto* prepare = dynamic_cast<ConfigDialog*>(pane->GetPage(1));
    ASSERT_NE(prepare, nullptr);
    const int standard = prepare->StandardList()->FindString("IEC62301 Ed.2(Auto)");
    ASSERT_NE(standard, wxNOT_FOUND);
    prepare->StandardList()->SetSelection(standard);
    prepare->OnCbnCloseupStandard();
    prepare->TimeEdit(ConfigDialog::CycleH)->ChangeValue("0");
    prepare->TimeEdit(ConfigDialog::CycleM)->ChangeValue("1");
    prepare->TimeEdit(ConfigDialog::CycleS)->ChangeValue("0");
    prepare->OnTimeChanged(ConfigDialog::CycleM);
    for (int m = 0; m < 5; ++m) {
        prepare->MethodCheck(m)->SetValue(m == 0 || m == 2);
        prepare->OnMethodClicked(m);
    }
    SettingData& s = *app->settings;
    s.SetBrand("Acme");
    s.SetModel("Kettle K-1");
    s.SetReportNo("R-2026-001");
    ReportData& r = app->meter->GetReportData();
    EXPECT_EQ(s.GetEditionIndex(), 1);
    EXPECT_EQ(r.Conditions().cycle, 60);
    EXPECT_EQ(std::count(r.Conditions().methods.begin(), r.Conditions().methods.end(), true), 2);

    // 3. Measurement until the power is stable.
    const auto [measure, monitor] = PressStart();
    ASSERT_TRUE(measure && monitor);
    ASSERT_EQ(measure->StartButton()->GetLabel(), "STOP") << app->meter->GetMessageLog();
    bool ended = false;
    for (int i = 0; i < 120 * 50 && !ended; ++i) {
        Pump(1);
        monitor->MeasureSync();
        ended = app->meter->GetState() == QMConnect::WAIT_START && !monitor->IsBusy();
        if (!ended) wxMilliSleep(20);
    }
    ASSERT_TRUE(ended);
    Pump();
    EXPECT_NE(r.resultBits.load() & (ReportData::BitLR | ReportData::BitSP1), 0u) << app->meter->GetMessageLog();

    // 4. Output: "Save ALL" into an empty folder.
    strip->OnStepOutput();
    Pump();
    auto* output = dynamic_cast<PrintConfigDialog*>(pane->GetPage(3));
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->Button(PrintConfigDialog::IDC_SAVE_ALL)->IsEnabled());
    pagetest::Shoot(frame, "whole-job-output.png");
    const std::string out = dir->Path() + "results/";
    fs::create_directories(out);
    output->SetFolderChooser([&](const std::string&, const std::string&) { return out; });
    ClearMessages();
    output->OnBnClickedSaveAll();
    EXPECT_TRUE(notifier->Entries().empty());
    const std::string pdf = out + "Ostrel_report.pdf";
    for (const char* f : {"Ostrel_meas.csv", "Ostrel_report.pdf", "Ostrel_setting.dorm"})
        ASSERT_TRUE(fs::exists(out + f)) << f;

    // The PDF: opens without a password, R3 128-bit with printing and copying,
    // the owner password of the setting, the standard and the results.
    const std::string info = Sh("pdfinfo '" + pdf + "'");
    EXPECT_NE(info.find("yes (print:yes copy:yes change:no addNotes:no"), std::string::npos) << info;
    const std::string enc = Sh("qpdf --password=quilt --show-encryption '" + pdf + "'");
    EXPECT_NE(enc.find("R = 3"), std::string::npos) << enc;
    EXPECT_NE(enc.find("Supplied password is owner password"), std::string::npos) << enc;
    EXPECT_NE(Sh("qpdf --json --json-key=encrypt '" + pdf + "'").find("\"bits\": 128"), std::string::npos);
    const std::string text = Sh("pdftotext -layout '" + pdf + "' -");
    const std::string stop = r.GetStopFactorText();
    for (const std::string& want : {std::string("IEC 62301 Test Report"), std::string("IEC62301 Second Edition compliance"),
                                    std::string("Kettle K-1"), std::string("R-2026-001"), r.model, stop,
                                    r.State().MaxPowerText() + " W"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    const std::string folder = testsupport::BuildDir() + "/artifacts";
    fs::create_directories(folder);
    Sh("pdftoppm -r 80 -png '" + pdf + "' '" + folder + "/whole-job-report'");

    // The CSV is the writer's file for this run; the settings file loads back.
    const std::string again = dir->Path() + "again.csv";
    ASSERT_EQ(r.WriteCsv(again, s.GetStandard(), theTrendModel().CopyCurves()), 1);
    EXPECT_EQ(ReadFile(out + "Ostrel_meas.csv"), ReadFile(again));
    SettingData loaded(dir->Path() + "a", dir->Path() + "d");
    ASSERT_EQ(loaded.LoadFromFile(out + "Ostrel_setting.dorm", 0), 1);
    EXPECT_EQ(loaded.GetReportNo(), "R-2026-001");
    EXPECT_EQ(loaded.GetEditionIndex(), 1);
    EXPECT_EQ(loaded.GetCheckAlgorithmCA(), 0);

    // The Disconnect button takes the results, and the line naming where they went.
    EXPECT_EQ(output->SavedToText(), "Saved to " + out);
    connect->OnBnClickedConnect();  // disconnect
    EXPECT_EQ(app->meter->IsConnected(), 0);
    EXPECT_EQ(output->SavedToText(), "");
    server->Stop();
}

// A finished run, edits for the next one, then Disconnect answered with Yes
// to discarding the results, and Connect again: the report shows no
// measured figure, as before any run, and the Preparation page's conditions.
TEST_F(WholeJob, AfterADiscardTheReportShowsNoMeasuredFigure) {
    if (!std::getenv("OSTREL_NETNS")) GTEST_SKIP() << "needs the namespace wrapper (port 10001 on a private loopback)";
    qmsim::MeterOptions mo;
    mo.modelCode = 13;
    mo.speed = 60.0;
    mo.load.power = 0.5;
    const auto server = StartMeter(mo);
    ASSERT_TRUE(server);
    Make();
    ASSERT_TRUE(Start());
    CMainFrame* frame = app->GetMainFrame();
    StepMenuFrame* pane = frame->GetStepMenuFrame();
    StepMenuDialog* strip = pane->GetStepMenuDialog();
    auto* connect = dynamic_cast<ConnectDialog*>(pane->GetPage(0));
    auto* prepare = dynamic_cast<ConfigDialog*>(pane->GetPage(1));
    ASSERT_TRUE(connect && prepare);
    // The test steps the double-click guard's clock.
    int64_t now = 0;
    connect->toggleGuard = StopGuard([&] { return now; });
    ConnectOnPage(connect);
    ASSERT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;

    // The second edition's manual procedure: five minutes, on a 230 V region.
    strip->OnStepPreparation();
    Pump();
    const auto pick = [&](const char* standard) {
        prepare->StandardList()->SetSelection(prepare->StandardList()->FindString(standard));
        prepare->OnCbnCloseupStandard();
    };
    pick("IEC62301 Ed.2(Manual)");
    prepare->TimeEdit(ConfigDialog::PeriodM)->ChangeValue("5");
    prepare->OnTimeChanged(ConfigDialog::PeriodM);
    const auto [measure, monitor] = PressStart();
    ASSERT_TRUE(measure && monitor);
    ASSERT_EQ(measure->StartButton()->GetLabel(), "STOP") << app->meter->GetMessageLog();
    ASSERT_TRUE(PumpUntil([&] { return app->meter->GetState() == QMConnect::WAIT_START && !monitor->IsBusy(); }, 120));

    ReportTable& table = *app->reportTable;
    const auto rows = [&] {
        ReportRows all, part;
        table.AddInstrumentRows(part);
        all.insert(all.end(), part.begin(), part.end());
        table.AddTestParameterRows(part, 1);
        all.insert(all.end(), part.begin(), part.end());
        table.AddMeasuredDataRows(part, 1, 0);
        all.insert(all.end(), part.begin(), part.end());
        table.AddDetailRows(part);
        all.insert(all.end(), part.begin(), part.end());
        std::map<std::string, std::string> byItem;
        for (const ReportRow& r : all) byItem[r.item] = r.appliance + "|" + r.equipment;
        return byItem;
    };
    const char* const kMeasured[] = {"Measurement period", "Power variation", "Max Power Value", "Last Power Value",
                                     "Accumulated energy", "Average Power", "Apparent Power", "Real Power Factor",
                                     "Crest Factor *(Range)", "Test voltage / frequency"};
    std::map<std::string, std::string> shown = rows();
    for (const char* item : kMeasured) EXPECT_NE(shown[item], "|") << item << " of the finished run";
    EXPECT_EQ(table.Compliance(), "IEC62301 Second Edition compliance");

    // Edits for the next run, then Disconnect over the unsaved results: Yes.
    strip->OnStepPreparation();
    Pump();
    pick("IEC62301 Ed.1");
    prepare->TimeEdit(ConfigDialog::PeriodM)->ChangeValue("10");
    prepare->OnTimeChanged(ConfigDialog::PeriodM);
    strip->OnStepConnection();
    Pump();
    ClearMessages();
    notifier->answer = platform::NotifyAnswer::Yes;
    now += StopGuard::GuardMs;
    connect->OnBnClickedConnect();
    ASSERT_EQ(app->meter->IsConnected(), 0);
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_NE(notifier->Entries()[0].text.find("discard"), std::string::npos) << notifier->Entries()[0].text;
    now += StopGuard::GuardMs;
    connect->OnBnClickedConnect();
    ASSERT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;
    Pump();

    shown = rows();
    for (const char* item : kMeasured) EXPECT_EQ(shown[item], "|") << item;
    EXPECT_EQ(shown["Voltage Range"], "-|");
    EXPECT_EQ(table.Compliance(), "IEC62301 First Edition compliance");
    EXPECT_EQ(table.EditionIndex(), 0);
    EXPECT_EQ(app->meter->GetReportData().Conditions().period, 600);
    // The report view draws the same: no figure of the discarded run.
    RecordingCanvas canvas;
    ReportPainter painter(table, canvas, 2100, 2970);
    painter.DrawReport(ReportMargins{});
    std::string text;
    for (const RecordingCanvas::Text& t : canvas.texts) text += t.text + "\n";
    for (const char* unit : {" W\n", " Wh\n", " VA\n", " (Measure Period)", "Second Edition"})
        EXPECT_EQ(text.find(unit), std::string::npos) << unit << "\n" << text;
    EXPECT_NE(text.find("IEC62301 First Edition compliance"), std::string::npos) << text;

    connect->OnBnClickedConnect();  // disconnect: nothing left to discard
    server->Stop();
}
