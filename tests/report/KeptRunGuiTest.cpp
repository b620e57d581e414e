// A finished run in the real window against a simulated meter, then the
// next run's standard and period changed on the Preparation page: the report
// view and the CSV file saved on the Output page still show the run's own.
#include <memory>
#include <string>

#include <wx/choice.h>
#include <wx/textctrl.h>

#include "GuiTestMain.h"
#include "RecordingCanvas.h"
#include "RunHelpers.h"
#include "app/ConfigDialog.h"
#include "app/MainFrame.h"
#include "app/MeasureConfigDialog.h"
#include "app/MeasureMainDialog.h"
#include "app/PrintConfigDialog.h"
#include "app/ScrollPrintView.h"
#include "app/StepMenuFrame.h"
#include "sim/MeterModel.h"
#include "sim/QmsimServer.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(AppFixture, EditsForTheNextRunLeaveTheFinishedRunsReportAndCsv) {
    qmsim::MeterOptions o;
    o.modelCode = 3;  // QM640
    o.speed = 60.0;
    o.load.power = 0.5;
    auto model = std::make_shared<qmsim::MeterModel>(o);
    qmsim::QmsimServer server(model, qmsim::ServerOptions{});
    ASSERT_TRUE(server.Start());
    Make();
    ASSERT_TRUE(Start());
    QMConnect& d = *app->meter;
    drivertest::AimAtSimulator(d, server.Port());
    ASSERT_EQ(d.Connect(), 1) << d.errorText;
    app->Commands().SendToMainWindow(ID_METER_CONNECTED);
    // The second edition's manual procedure: 300 s, a one-minute cycle.
    drivertest::PrepareRun(*app->settings, d,
                           {.region = "Europe", .ratedVoltage = "230", .ratedFrequency = "50", .standard = 2,
                            .period = 300, .cycle = 60, .range = "1A"});
    StepMenuFrame* pane = app->GetMainFrame()->GetStepMenuFrame();
    ScrollPrintView* view = app->GetMainFrame()->GetView();

    app->Commands().SendToPane(ID_STEP_MEASUREMENT);
    Pump();
    auto* measure = dynamic_cast<MeasureConfigDialog*>(pane->GetPage(2));
    auto* monitor = dynamic_cast<MeasureMainDialog*>(view->GetFaceWindow(ViewFace::Measurement));
    ASSERT_TRUE(measure && monitor);
    measure->OnBnClickedButtonMeasCtrl();
    ASSERT_EQ(measure->StartButton()->GetLabel(), "STOP") << d.GetMessageLog();
    ASSERT_TRUE(PumpUntil([&] { return d.GetState() == QMConnect::WAIT_START && !monitor->IsBusy(); }, 60));
    ASSERT_EQ(d.reportData.resultBits.load(), ReportData::BitMeasurePeriod) << d.GetMessageLog();

    // The next run: the first edition with a ten-minute period.
    app->Commands().SendToPane(ID_STEP_PREPARATION);
    Pump();
    auto* prepare = dynamic_cast<ConfigDialog*>(pane->GetPage(1));
    ASSERT_NE(prepare, nullptr);
    prepare->StandardList()->SetSelection(prepare->StandardList()->FindString("IEC62301 Ed.1"));
    prepare->OnCbnCloseupStandard();
    prepare->TimeEdit(ConfigDialog::PeriodM)->ChangeValue("10");
    prepare->OnTimeChanged(ConfigDialog::PeriodM);
    Pump();
    ASSERT_EQ(app->settings->GetStandard(), "IEC62301 Ed.1");
    ASSERT_EQ(app->settings->GetStablePeriod(), 600);

    // The report view draws the second edition's report of the run.
    RecordingCanvas canvas;
    ReportPainter painter(*app->reportTable, canvas, 2100, 2970);
    painter.DrawReport(ReportMargins{});
    std::string shown;
    for (const RecordingCanvas::Text& t : canvas.texts) shown += t.text + "\n";
    for (const char* part : {"IEC62301 Second Edition compliance\n", "Cycle period\n00:01:00\n",
                             "Measurement period\n", " (Measure Period)\n", "Voltage Range\n-\n300V\n"})
        EXPECT_TRUE(Has(shown, part)) << part << "\n" << shown;
    EXPECT_FALSE(Has(shown, "Stable Measurement")) << shown;

    // The CSV file saved on the Output page is the run's.
    app->Commands().SendToPane(ID_STEP_OUTPUT);
    Pump();
    auto* output = dynamic_cast<PrintConfigDialog*>(pane->GetPage(3));
    ASSERT_NE(output, nullptr);
    const std::string path = dir->Path() + "run.csv";
    output->SetFileChooser([&](const std::string&, const std::string&, const std::string&) { return path; });
    ClearMessages();
    output->OnBnClickedSaveCsv();
    EXPECT_TRUE(notifier->Entries().empty());
    const std::string csv = testsupport::ReadFile(path);
    for (const char* part : {"Voltage Range,300,V\r\n", "Standard,IEC62301 Ed.2(Manual)\r\n", "Period Time,300\r\n",
                             "Cycle Time,60\r\n", "Stop Factor,Measure Period\r\n"})
        EXPECT_TRUE(Has(csv, part)) << part << "\n" << csv.substr(0, csv.find("**DATA_BEGIN**"));

    d.Disconnect();
    server.Stop();
}
