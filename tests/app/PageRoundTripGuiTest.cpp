// Each step page as a mover between its model (the settings; the page
// context for the paper) and its controls: the model shown in the window and
// taken back from it into one reset to its defaults gives every item of the
// page as it was.
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include "GuiTestMain.h"
#include "StepPageFixture.h"
#include "app/CDisMenuEdit.h"
#include "app/ConfigDialog.h"
#include "app/ConnectDialog.h"
#include "app/MeasureConfigDialog.h"
#include "app/PageContext.h"
#include "app/PrintConfigDialog.h"
#include "core/QMConnect.h"
#include "core/RunConditions.h"
#include "core/SettingData.h"

namespace {

class PageRoundTrip : public AppFixture {
protected:
    void Open() {
        Make();
        ASSERT_TRUE(Start());
        pane = app->GetMainFrame()->GetStepMenuFrame();
        ClearMessages();
    }
    // Window from the settings, then back into a record reset to its
    // defaults: the keys hold what they held before.
    void RoundTrip(StepPage* page, const std::vector<int>& keys) {
        const SettingData before = *app->settings;
        ASSERT_TRUE(page->TransferDataToWindow());
        app->settings->ResetDefaults();
        ASSERT_TRUE(page->TransferDataFromWindow());
        for (int key : keys)
            EXPECT_EQ(app->settings->GetItemText(key), before.GetItemText(key)) << SettingKeyTable[static_cast<size_t>(key)].key;
        EXPECT_TRUE(notifier->Entries().empty());
    }
    StepMenuFrame* pane = nullptr;
};

}  // namespace

TEST_F(PageRoundTrip, ConnectionPage) {
    Open();
    auto* page = dynamic_cast<ConnectDialog*>(pane->GetPage(0));
    ASSERT_NE(page, nullptr);
    const struct {
        int lastQM, lastDevice;
        const char *gpib, *ip, *user, *serial, *port, *com;
    } cases[] = {
        {4, 1, "7", "10.9.8.7", "lab", "S1", "12", "COM3"},       // QM6700, the maker's Ethernet
        {1, 2, "3", "192.168.1.20", "anonymous", "91K0001", "1", "COM1"},  // QM640, USB-TMC
        {0, 3, "12", "0.0.0.0", "x", "", "127", "COM5"},           // QM140, RS-232
        {9, 0, "30", "172.16.0.1", "op", "A-B", "64", "COM2"},    // QM8400, GPIB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastQM);
        SettingData& s = *app->settings;
        s.SetLastQMIndex(c.lastQM);
        s.SetLastDeviceIndex(c.lastDevice);
        s.SetGPIB(c.gpib);
        s.SetIP(c.ip);
        s.SetUserName(c.user);
        s.SetUsbSerial(c.serial);
        s.SetUsbPort(c.port);
        s.SetRS232(c.com);
        RoundTrip(page, {KeyLastQM, KeyLastDevice, KeyGPIB, KeyIP, KeyUserName, KeyUsbSerial, KeyUsbPort, KeyRS232});
    }
    // A GPIB address that is not a number is refused, and nothing is written.
    page->GpibEdit()->ChangeValue("7a");
    app->settings->SetIP("1.2.3.4");
    EXPECT_FALSE(page->TransferDataFromWindow());
    EXPECT_EQ(app->settings->GetIP(), "1.2.3.4");
}

// Every condition of the page, an automatic standard with each method alone
// among them: a method shown in another's check is caught.
TEST_F(PageRoundTrip, PreparationPage) {
    Open();
    auto* page = dynamic_cast<ConfigDialog*>(pane->GetPage(1));
    ASSERT_NE(page, nullptr);
    app->meter->modelCode = 4;  // a QM640 with sensor input: its ranges are listed
    page->OnMeterConnected();
    std::vector<RunConditions> cases = {
        {.region = "Japan(West)", .ratedVoltage = "100", .ratedFrequency = "60", .standard = 6, .period = 2 * 3600 + 900,
         .cycle = 200, .methods = {true, false, true, false, true}, .range = "2.5A", .sensorRatio = "1.000",
         .crestFactor6 = true},
        {.region = "Custom", .ratedVoltage = "240", .ratedFrequency = "55", .standard = 0, .period = 600,
         .cycle = 3600 + 60, .methods = {false, true, false, true, false}, .range = "50mV", .sensorRatio = "12.50"},
    };
    for (int m = 0; m < kMethodCount; ++m) {
        RunConditions alone{.region = "Europe", .ratedVoltage = "230", .ratedFrequency = "50", .standard = 1,
                            .period = 300, .cycle = 120, .range = "1A", .sensorRatio = "1.000"};
        alone.methods[static_cast<size_t>(m)] = true;
        cases.push_back(alone);
    }
    for (const RunConditions& c : cases) {
        SCOPED_TRACE(c.region + " standard " + std::to_string(c.standard));
        prep::ToSettings(c, *app->settings);
        RoundTrip(page, {KeyRegion, KeyVoltage, KeyFrequency, KeyStandard, KeyEdition, KeyCheckPeriod,
                         KeyStablePeriod, KeyUnstablePeriod, KeyCyclePeriod, KeyCheckAlgorithmLR,
                         KeyCheckAlgorithmCA, KeyCheckAlgorithmSP1, KeyCheckAlgorithmSP2, KeyCheckAlgorithmSAE,
                         KeyCheckCrestFactor6, KeyCurrentRange, KeySensor});
        for (int m = 0; m < kMethodCount; ++m)
            EXPECT_EQ(page->MethodCheck(m)->GetValue(), c.methods[static_cast<size_t>(m)]) << m;
        EXPECT_EQ(prep::FromSettings(*app->settings), c);
        EXPECT_EQ(app->meter->GetReportData().Conditions(), c);
    }
    // A time field without a number is refused, and nothing is written.
    page->TimeEdit(ConfigDialog::PeriodM)->ChangeValue("");
    app->settings->SetCyclePeriod(90);
    EXPECT_FALSE(page->TransferDataFromWindow());
    EXPECT_EQ(app->settings->GetCyclePeriod(), 90);
}

TEST_F(PageRoundTrip, MeasurementPage) {
    Open();
    auto* page = dynamic_cast<MeasureConfigDialog*>(pane->GetPage(2));
    ASSERT_NE(page, nullptr);
    const struct {
        int viewOn;
        int trend[kMethodCount];
    } cases[] = {{1, {1, 0, 0, 1, 0}}, {0, {0, 1, 1, 0, 1}}, {1, {0, 0, 0, 0, 0}}};
    for (const auto& c : cases) {
        app->settings->SetCheckTrendONOFF(c.viewOn);
        for (int m = 0; m < kMethodCount; ++m) app->settings->SetCheckTrend(m, c.trend[m]);
        RoundTrip(page, {KeyCheckTrendONOFF, KeyCheckTrendLR, KeyCheckTrendCA, KeyCheckTrendSP1, KeyCheckTrendSP2,
                         KeyCheckTrendSAE});
    }
}

// The paper is kept in the page context, not in the settings: the context
// shown in the window and taken back into a reset one gives it as it was.
// Letter first, so that a page that keeps showing A4 is caught.
TEST_F(PageRoundTrip, OutputPage) {
    Open();
    auto* page = dynamic_cast<PrintConfigDialog*>(pane->GetPage(3));
    ASSERT_NE(page, nullptr);
    const struct {
        int paperType;
        double widthMm, heightMm;
        const char *widthText, *heightText;
    } cases[] = {{1, 215.9, 279.4, "215.9", "279.4"}, {0, 210.0, 297.0, "210", "297"}};
    OutputState& paper = app->Context().Output();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paperType);
        paper = {c.paperType, c.widthMm, c.heightMm};
        ASSERT_TRUE(page->TransferDataToWindow());
        EXPECT_EQ(page->PaperList()->GetSelection(), c.paperType);
        EXPECT_EQ(page->WidthField()->GetValue(), c.widthText);
        EXPECT_EQ(page->HeightField()->GetValue(), c.heightText);
        paper = OutputState{};
        ASSERT_TRUE(page->TransferDataFromWindow());
        EXPECT_EQ(paper.paperType, c.paperType);
        EXPECT_DOUBLE_EQ(paper.paperWidthMm, c.widthMm);
        EXPECT_DOUBLE_EQ(paper.paperHeightMm, c.heightMm);
        EXPECT_TRUE(notifier->Entries().empty());
    }
    // A size that is not a number is refused, and nothing is written.
    page->WidthField()->ChangeValue("x");
    paper = {1, 215.9, 279.4};
    EXPECT_FALSE(page->TransferDataFromWindow());
    EXPECT_EQ(paper.paperType, 1);
    EXPECT_DOUBLE_EQ(paper.paperWidthMm, 215.9);
}
