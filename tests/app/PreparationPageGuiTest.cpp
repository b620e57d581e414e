// The Preparation page and the report item editors under Xvfb, with the real
// settings record and the driver's report data.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "GuiTestMain.h"
#include "PageShots.h"
#include "RunHelpers.h"
#include "StepPageFixture.h"
#include "app/ConfigDialog.h"
#include "app/ConnectDialog.h"
#include "app/MainFrame.h"
#include "app/PageKit.h"
#include "app/ReportItemDialog.h"
#include "app/StepMenuDialog.h"
#include "app/StepMenuFrame.h"
#include "core/NameTables.h"
#include "core/RangeTables.h"
#include "core/RunConditions.h"
#include "sim/MeterModel.h"
#include "sim/QmsimServer.h"

namespace {

class PreparationPage : public StepPageFixture<ConfigDialog, 1> {
protected:
    void Open() {
        OpenPage();
        if (HasFatalFailure()) return;
        ClearMessages();
    }
    // As the operator picks an entry of a list.
    void Pick(wxChoice* list, const wxString& text) {
        const int at = list->FindString(text, true);
        ASSERT_NE(at, wxNOT_FOUND) << text;
        list->SetSelection(at);
        wxCommandEvent e(wxEVT_CHOICE, list->GetId());
        e.SetEventObject(list);
        e.SetInt(at);
        list->GetEventHandler()->ProcessEvent(e);
    }
    void Type(ConfigDialog::TimeField f, const char* text) { page->TimeEdit(f)->SetValue(text); }
    // Each key goes to the field's handlers first; one they let through is
    // inserted at the caret, as the toolkit does.
    void TypeInto(wxTextCtrl* e, const char* keys) {
        for (const char* k = keys; *k; ++k) {
            wxKeyEvent key(wxEVT_CHAR);
            key.m_keyCode = *k;
            key.m_uniChar = static_cast<wxChar>(*k);
            key.SetEventObject(e);
            if (!e->GetEventHandler()->ProcessEvent(key)) e->WriteText(wxString(*k));
        }
    }
    // As the operator moves on to another control.
    void Leave(ConfigDialog::TimeField f) {
        wxFocusEvent e(wxEVT_KILL_FOCUS, page->TimeEdit(f)->GetId());
        e.SetEventObject(page->TimeEdit(f));
        page->TimeEdit(f)->GetEventHandler()->ProcessEvent(e);
    }
    std::string Times(int first) {
        std::string s;
        for (int k = 0; k < 3; ++k)
            s += (k ? ":" : "") + page->TimeEdit(static_cast<ConfigDialog::TimeField>(first + k))->GetValue().utf8_string();
        return s;
    }
};

using TF = ConfigDialog::TimeField;

}  // namespace

TEST_F(PreparationPage, PeriodAndCycleFollowTheirLimits) {
    Open();
    ReportData& r = app->meter->GetReportData();
    Pick(page->RegionList(), "Japan(East)");
    Pick(page->StandardList(), "IEC62301 Ed.2(Manual)");  // both groups enabled
    struct Case {
        TF field;
        const char* typed;
        int first;
        const char* shown;
        int seconds;
    };
    // Each case starts from the period 01:10:20 and the cycle 00:10:30.
    const Case cases[] = {
        {TF::PeriodH, "60", 0, "50:10:20", 50 * 3600 + 620},
        {TF::PeriodH, "0", 0, "0:10:20", 620},
        {TF::PeriodM, "3", 0, "1:3:20", 3600 + 200},
        {TF::PeriodM, "75", 0, "1:59:20", 3600 + 59 * 60 + 20},
        {TF::PeriodS, "99", 0, "1:10:59", 3600 + 659},
        {TF::CycleS, "35", 3, "0:10:30", 630},
        {TF::CycleS, "41", 3, "0:10:50", 650},
        {TF::CycleS, "55", 3, "0:10:50", 650},
        {TF::CycleS, "9", 3, "0:10:0", 600},
        {TF::CycleH, "3", 3, "1:10:30", 3600 + 630},
        {TF::CycleM, "0", 3, "0:1:30", 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in field " + std::to_string(c.field));
        for (auto [f, v] : {std::pair{TF::PeriodH, "1"}, {TF::PeriodM, "10"}, {TF::PeriodS, "20"}, {TF::CycleH, "0"},
                            {TF::CycleM, "10"}, {TF::CycleS, "30"}})
            Type(f, v);
        Type(c.field, c.typed);
        Leave(c.field);
        EXPECT_EQ(Times(c.first), c.shown);
        if (c.first == 0) {
            EXPECT_EQ(app->settings->GetStablePeriod(), c.seconds);
            EXPECT_EQ(r.Conditions().period, c.seconds);
        } else {
            EXPECT_EQ(app->settings->GetCyclePeriod(), c.seconds);
            EXPECT_EQ(r.Conditions().cycle, c.seconds);
        }
    }
    // With no hours the minutes never go below five: 00:03:00 becomes 00:05:00.
    Type(TF::PeriodH, "0");
    Type(TF::PeriodM, "3");
    Leave(TF::PeriodM);
    EXPECT_EQ(Times(0), "0:5:20");
    // The spins step the cycle seconds by ten both ways.
    Type(TF::CycleS, "30");
    page->OnSpin(TF::CycleS, +1);
    EXPECT_EQ(page->TimeEdit(TF::CycleS)->GetValue(), "40");
    page->OnSpin(TF::CycleS, -1);
    page->OnSpin(TF::CycleS, -1);
    EXPECT_EQ(page->TimeEdit(TF::CycleS)->GetValue(), "20");
    // A field that holds no number stores nothing.
    const int before = app->settings->GetCyclePeriod();
    Type(TF::CycleM, "");
    EXPECT_EQ(app->settings->GetCyclePeriod(), before);
}

// A number field that shows a lone 0, the caret left or right of the 0 (as
// a click leaves it), then digits typed: the number typed, not the 0 beside it.
TEST_F(PreparationPage, TypingIntoALoneZeroGivesWhatWasTyped) {
    Open();
    Pick(page->RegionList(), "Japan(East)");
    Pick(page->StandardList(), "IEC62301 Ed.2(Manual)");
    const struct {
        TF field;
        const char* keys;
        int first;
        const char* shown;
    } kCases[] = {
        {TF::PeriodH, "2", 0, "2:10:0"},
        {TF::PeriodS, "15", 0, "0:10:15"},
        {TF::CycleM, "5", 3, "1:5:0"},
    };
    for (const auto& c : kCases) {
        for (bool right : {false, true}) {
            SCOPED_TRACE(std::string(c.keys) + (right ? " right" : " left"));
            for (const auto& [f, v] : {std::pair{TF::PeriodH, "0"}, {TF::PeriodM, "10"}, {TF::PeriodS, "0"},
                                       {TF::CycleH, "1"}, {TF::CycleM, "0"}, {TF::CycleS, "0"}})
                Type(f, v);
            wxTextCtrl* e = page->TimeEdit(c.field);
            ASSERT_EQ(e->GetValue(), "0");
            e->SetInsertionPoint(right ? 1 : 0);
            TypeInto(e, c.keys);
            EXPECT_EQ(Times(c.first), c.shown);
        }
    }
    // The custom region's voltage and frequency start at 0 the same way.
    Pick(page->RegionList(), "Custom");
    for (const auto& [e, keys] : {std::pair{page->VoltageEdit(), "230"}, {page->FrequencyEdit(), "50"}}) {
        ASSERT_TRUE(e->IsEnabled());
        for (long caret : {0L, 1L}) {
            e->ChangeValue("0");
            e->SetInsertionPoint(caret);
            TypeInto(e, keys);
            EXPECT_EQ(e->GetValue(), keys) << caret;
        }
    }
}

// Digits typed one by one over a selected field: the field keeps them, only
// a number above its range is cut at once; the lower limits and the cycle's
// tens show when the field is left. What is stored is valid at every key, as
// START or Save may come before the field is left.
TEST_F(PreparationPage, TypedTimesKeepTheirDigitsUntilTheFieldIsLeft) {
    Open();
    ReportData& r = app->meter->GetReportData();
    Pick(page->RegionList(), "Japan(East)");
    Pick(page->StandardList(), "IEC62301 Ed.2(Manual)");
    const auto expectValid = [&] {
        const int p = app->settings->GetStablePeriod(), c = app->settings->GetCyclePeriod();
        EXPECT_TRUE(p >= 300 && p <= 50 * 3600 + 59 * 60 + 59) << p;
        EXPECT_TRUE(c >= 60 && c <= 3600 + 59 * 60 + 50 && c % 10 == 0) << c;
        EXPECT_EQ(r.Conditions().period, p);
        EXPECT_EQ(r.Conditions().cycle, c);
    };
    // Each case starts from the period 00:10:00 and the cycle 00:01:30.
    const struct {
        TF field;
        const char* keys;
        int first;
        const char* typed;  // shown after the last key
        const char* left;   // shown once the field is left
        int seconds;
    } kCases[] = {
        {TF::PeriodM, "15", 0, "0:15:0", "0:15:0", 900},
        {TF::PeriodM, "3", 0, "0:3:0", "0:5:0", 300},
        {TF::PeriodH, "99", 0, "50:10:0", "50:10:0", 50 * 3600 + 600},
        {TF::PeriodM, "75", 0, "0:59:0", "0:59:0", 59 * 60},
        {TF::CycleS, "30", 3, "0:1:30", "0:1:30", 90},
        {TF::CycleS, "35", 3, "0:1:35", "0:1:30", 90},
        {TF::CycleS, "41", 3, "0:1:41", "0:1:50", 110},
        {TF::CycleS, "55", 3, "0:1:50", "0:1:50", 110},
        {TF::CycleM, "0", 3, "0:0:30", "0:1:30", 90},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.keys) + " in field " + std::to_string(c.field));
        for (const auto& [f, v] : {std::pair{TF::PeriodH, "0"}, {TF::PeriodM, "10"}, {TF::PeriodS, "0"},
                                   {TF::CycleH, "0"}, {TF::CycleM, "1"}, {TF::CycleS, "30"}}) {
            Type(f, v);
            Leave(f);
        }
        // Selected text typed over is gone before the first key arrives.
        wxTextCtrl* e = page->TimeEdit(c.field);
        e->ChangeValue("");
        for (const char* k = c.keys; *k; ++k) {
            TypeInto(e, std::string(1, *k).c_str());
            expectValid();
        }
        EXPECT_EQ(Times(c.first), c.typed);
        Leave(c.field);
        EXPECT_EQ(Times(c.first), c.left);
        EXPECT_EQ(c.first == 0 ? app->settings->GetStablePeriod() : app->settings->GetCyclePeriod(), c.seconds);
        expectValid();
    }
}

TEST_F(PreparationPage, EachStandardSetsItsPeriodsMethodsAndFamily) {
    Open();
    ReportData& r = app->meter->GetReportData();
    Pick(page->RegionList(), "Japan(West)");
    ASSERT_EQ(page->StandardList()->GetCount(), 7u);
    struct Row { bool period, cycle; int family; int edition; };
    const Row rows[7] = {{true, false, 1, 0}, {false, true, 2, 1}, {true, true, 2, 1}, {false, true, 3, 2},
                         {false, true, 3, 2}, {false, true, 4, 3}, {true, true, 4, 3}};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(TestStandardNames[static_cast<size_t>(i)]);
        Pick(page->StandardList(), TestStandardNames[static_cast<size_t>(i)]);
        EXPECT_EQ(app->settings->GetStandard(), TestStandardNames[static_cast<size_t>(i)]);
        EXPECT_EQ(app->settings->GetCheckPeriod(), rows[i].period ? 1 : 0);
        EXPECT_EQ(app->settings->GetEditionIndex(), rows[i].edition);
        EXPECT_EQ(page->TimeEdit(TF::PeriodM)->IsEnabled(), rows[i].period);
        EXPECT_EQ(page->TimeSpin(TF::PeriodM)->IsEnabled(), rows[i].period);
        EXPECT_EQ(page->TimeEdit(TF::CycleS)->IsEnabled(), rows[i].cycle);
        for (int m = 0; m < 5; ++m) EXPECT_EQ(page->MethodCheck(m)->IsEnabled(), !rows[i].period);
        EXPECT_EQ(r.Conditions().standard, i);
        EXPECT_EQ(r.Conditions().Family(), rows[i].family);
        EXPECT_EQ(r.Conditions().FixedPeriod(), rows[i].period);
    }
}

TEST_F(PreparationPage, RegionSetsVoltageAndOffersJisOnlyInJapanAndCustom) {
    Open();
    ReportData& r = app->meter->GetReportData();
    Pick(page->RegionList(), "North America");
    EXPECT_EQ(page->VoltageEdit()->GetValue(), "115");
    EXPECT_EQ(page->FrequencyEdit()->GetValue(), "60");
    EXPECT_FALSE(page->VoltageEdit()->IsEnabled());
    EXPECT_EQ(r.Conditions().ratedVoltage, "115");
    EXPECT_EQ(r.Conditions().region, "North America");
    EXPECT_EQ(page->StandardList()->GetCount(), 5u);

    Pick(page->RegionList(), "Custom");
    EXPECT_TRUE(page->VoltageEdit()->IsEnabled());
    EXPECT_EQ(page->StandardList()->GetCount(), 7u);
    page->VoltageEdit()->ChangeValue("240");
    page->OnKillFocusVoltage();
    EXPECT_EQ(app->settings->GetVoltage(), 240);
    EXPECT_EQ(r.Conditions().ratedVoltage, "240");

    // Leaving Japan with a manual JIS standard: five standards, the automatic
    // second edition chosen, and it is what a start now runs.
    Pick(page->RegionList(), "Japan(East)");
    Pick(page->StandardList(), "JIS C62301:2016(Manual)");
    ASSERT_TRUE(r.Conditions().FixedPeriod());
    Pick(page->RegionList(), "Europe");
    EXPECT_EQ(page->StandardList()->GetCount(), 5u);
    EXPECT_EQ(page->StandardList()->GetStringSelection(), "IEC62301 Ed.2(Auto)");
    EXPECT_EQ(app->settings->GetStandard(), "IEC62301 Ed.2(Auto)");
    EXPECT_EQ(r.Conditions().standard, 1);
    EXPECT_FALSE(r.Conditions().FixedPeriod());
    EXPECT_EQ(app->settings->GetCheckPeriod(), 0);
    EXPECT_TRUE(page->MethodCheck(0)->IsEnabled());
}

TEST_F(PreparationPage, RangesFollowModelAndCrestFactorAndTheSensorItsRange) {
    Open();
    // No meter identified: no list, and a choice is refused.
    EXPECT_EQ(page->CurrentRangeList()->GetCount(), 0u);
    page->OnCbnCloseupCurrentRange();
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_EQ(notifier->Entries()[0].text, "Application Error");
    EXPECT_EQ(notifier->Entries()[0].icon, platform::NotifyIcon::Error);

    // A QM2900, 5A model shares the ranges of its EXT variant.
    app->meter->modelCode = 5;
    app->settings->SetCurrentRange("1A");
    page->OnMeterConnected();
    const RangeText* row3 = CurrentRangeRow(7, false);
    ASSERT_GT(page->CurrentRangeList()->GetCount(), 1u);
    EXPECT_EQ(page->CurrentRangeList()->GetString(0), row3[0]);
    EXPECT_EQ(page->CurrentRangeList()->GetStringSelection(), "1A");
    EXPECT_FALSE(page->SensorEdit()->IsEnabled());

    // The other crest factor refills the list; a range it lacks gives its first.
    const RangeText* row6 = CurrentRangeRow(7, true);
    page->OnBnClickedCrestFactor6();
    EXPECT_EQ(app->settings->GetCheckCrestFactor6(), 1);
    EXPECT_TRUE(app->meter->GetReportData().Conditions().crestFactor6);
    EXPECT_TRUE(page->CrestFactorRadio(true)->GetValue());
    EXPECT_EQ(page->CurrentRangeList()->GetString(0), row6[0]);
    const bool kept = page->CurrentRangeList()->FindString("1A", true) != wxNOT_FOUND;
    EXPECT_EQ(app->settings->GetCurrentRange(), kept ? std::string("1A") : std::string(row6[0]));

    // A sensor range (no "A") opens the sensor ratio.
    int sensorRange = wxNOT_FOUND;
    for (unsigned i = 0; i < page->CurrentRangeList()->GetCount(); ++i)
        if (page->CurrentRangeList()->GetString(i).Find('A') == wxNOT_FOUND) sensorRange = static_cast<int>(i);
    ASSERT_NE(sensorRange, wxNOT_FOUND);
    Pick(page->CurrentRangeList(), page->CurrentRangeList()->GetString(static_cast<unsigned>(sensorRange)));
    EXPECT_TRUE(page->SensorEdit()->IsEnabled());
    EXPECT_EQ(app->meter->GetReportData().Conditions().range, app->settings->GetCurrentRange());
    page->SensorEdit()->SetValue("123456789");
    EXPECT_NE(app->settings->GetSensor(), "123456789");
    EXPECT_EQ(page->SensorEdit()->GetValue(), "123456789");
    page->OnSensorRatioLeft();
    EXPECT_EQ(page->SensorEdit()->GetValue(), app->settings->GetSensor());
    EXPECT_EQ(app->meter->GetReportData().Conditions().sensorRatio, app->settings->GetSensor());

    // A model code without a row of ranges offers nothing rather than a
    // row of another table.
    app->meter->modelCode = 200;
    page->FillCurrentRangeList();
    EXPECT_EQ(page->CurrentRangeList()->GetCount(), 0u);
}

// Real keys in the real window over a connected meter with an external
// sensor: the field keeps what is typed, the stored ratio is valid at every
// key, leaving the field shows the stored form, and the configuration sends
// the meter the ratio that was typed.
TEST_F(PreparationPage, TypedSensorRatioIsTheRatioTheMeterGets) {
    qmsim::MeterOptions o;
    o.modelCode = 4;  // QM640 with sensor input
    o.speed = 50.0;
    auto model = std::make_shared<qmsim::MeterModel>(o);
    qmsim::QmsimServer server(model, qmsim::ServerOptions{});
    ASSERT_TRUE(server.Start());
    Open();
    if (HasFatalFailure()) return;
    QMConnect& d = *app->meter;
    drivertest::AimAtSimulator(d, server.Port());
    ASSERT_EQ(d.Connect(), 1) << d.errorText;
    ASSERT_EQ(d.GetModelCode(), 4);
    app->settings->SetLastQMIndex(2);  // QM640: four decimals
    app->settings->SetCurrentRange("50mV");
    app->Commands().SendToPane(ID_METER_CONNECTED);
    app->Commands().SendToPane(ID_STEP_PREPARATION);
    frame->Raise();
    Pump();
    ASSERT_EQ(page->CurrentRangeList()->GetStringSelection(), "50mV");
    wxTextCtrl* e = page->SensorEdit();
    ASSERT_TRUE(e->IsEnabled() && e->IsShownOnScreen());

    const struct {
        std::vector<int> keys;
        const char* typed;   // shown after the last key
        const char* stored;  // stored, shown once the field is left, and sent
    } kCases[] = {
        {{'.', '5'}, ".5", "0.5000"},
        {{'2', '.', '5', WXK_BACK, WXK_BACK}, "2", "2"},
        {{'0', '.', '5'}, "0.5", "0.5000"},
        {{'2', '.', '5'}, "2.5", "2.5000"},
        {{'1', '2', '.', '5'}, "12.5", "12.5000"},
        {{'2', '.', '5', WXK_BACK, '0'}, "2.0", "2.0000"},
    };
    wxUIActionSimulator sim;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.typed);
        app->settings->SetSensor("1.0000");
        page->LoadRangeSettings();
        page->ItemButton()->SetFocus();
        Pump();
        ClickAt(e, e->GetScreenRect().GetLeft() + e->GetScreenRect().GetWidth() / 2);
        ASSERT_TRUE(sim.Char('a', wxMOD_CONTROL));
        ASSERT_TRUE(PumpUntil([&] { return e->HasFocus(); }, 10));
        std::string typed;
        for (int key : c.keys) {
            typed = key == WXK_BACK ? typed.substr(0, typed.size() - 1) : typed + static_cast<char>(key);
            ASSERT_TRUE(sim.Char(key));
            if (!PumpUntil([&] { return e->GetValue() == typed; }, 10)) {
                ADD_FAILURE() << "typed " << typed << ", the field shows " << e->GetValue();
                break;
            }
            // What START would run now: the rule's ratio of the text so far.
            SettingData rule(*app->settings);
            rule.SetSensor(typed);
            EXPECT_EQ(app->settings->GetSensor(), rule.GetSensor()) << typed;
        }
        EXPECT_EQ(e->GetValue(), c.typed);
        ASSERT_TRUE(sim.Char(WXK_TAB));
        ASSERT_TRUE(PumpUntil([&] { return !e->HasFocus(); }, 10));
        EXPECT_EQ(e->GetValue(), c.stored);
        EXPECT_EQ(app->settings->GetSensor(), c.stored);

        // START runs the settings' conditions; the meter gets the ratio.
        const size_t before = model->Transcript().size();
        ASSERT_EQ(d.StartMeasuer(prep::FromSettings(*app->settings)), 1) << d.GetMessageLog();
        d.StopMeasure();
        ASSERT_TRUE(drivertest::WaitIdle(d));
        const std::vector<std::string> sent = model->Transcript();
        std::vector<std::string> ratios;
        for (size_t i = before; i < sent.size(); ++i)
            if (sent[i].find("SRATIO") != std::string::npos) ratios.push_back(sent[i]);
        ASSERT_EQ(ratios.size(), 1u);
        EXPECT_EQ(ratios[0], std::string(":INPUT:CURRENT:SRATIO:ELEMENT1 ") + c.stored);
    }
    d.Disconnect();
    server.Stop();
}

TEST_F(PreparationPage, MethodChecksSetTrendAlgorithmAndDriver) {
    Open();
    ReportData& r = app->meter->GetReportData();
    Pick(page->StandardList(), "IEC62301 Ed.2(Auto)");
    for (int m = 0; m < 5; ++m) {
        page->MethodCheck(m)->SetValue(false);
        page->OnMethodClicked(m);
    }
    page->MethodCheck(2)->SetValue(true);
    page->OnMethodClicked(2);
    EXPECT_EQ(app->settings->GetCheckAlgorithmSP1(), 1);
    EXPECT_EQ(app->settings->GetCheckTrendSP1(), 1);
    EXPECT_EQ(app->settings->GetCheckAlgorithmLR(), 0);
    EXPECT_EQ(app->settings->GetCheckTrendLR(), 0);
    EXPECT_EQ(r.Conditions().methods, (std::array<bool, 5>{false, false, true, false, false}));
}

// Save then Load of a settings file brings every field of both pages back,
// a JIS standard with its region included.
TEST_F(PreparationPage, SaveThenLoadBringsBothPagesBack) {
    Open();
    auto* connect = dynamic_cast<ConnectDialog*>(pane->GetPage(0));
    ASSERT_NE(connect, nullptr);
    app->meter->modelCode = 3;
    page->OnMeterConnected();
    connect->SelectModel(13);
    connect->SelectInterface(1);
    app->settings->SetIP("10.9.8.7");
    app->settings->SetUserName("lab");
    Pick(page->RegionList(), "Japan(West)");
    Pick(page->StandardList(), "JIS C62301:2016(Manual)");
    Type(TF::PeriodH, "2");
    Type(TF::PeriodM, "15");
    Type(TF::CycleM, "3");
    Type(TF::CycleS, "20");
    page->OnBnClickedCrestFactor6();
    Pick(page->CurrentRangeList(), page->CurrentRangeList()->GetString(1));
    const std::string range = app->settings->GetCurrentRange();
    const std::string file = Documents() + "bench.dorm";
    ASSERT_EQ(app->settings->SaveToFile(file), 1);

    // Everything else, then Load of both groups.
    connect->SelectModel(0);
    connect->SelectInterface(0);
    Pick(page->RegionList(), "Europe");
    Type(TF::PeriodH, "0");
    page->OnBnClickedCrestFactor3();
    StepMenuDialog* strip = pane->GetStepMenuDialog();
    strip->SetFileChooser([&](bool, const std::string&) { return file; });
    strip->OnBnClickedLoad();

    EXPECT_EQ(page->RegionList()->GetStringSelection(), "Japan(West)");
    EXPECT_EQ(page->StandardList()->GetStringSelection(), "JIS C62301:2016(Manual)");
    EXPECT_EQ(app->settings->GetStandard(), "JIS C62301:2016(Manual)");
    EXPECT_EQ(app->meter->GetReportData().Conditions().standard, 6);
    EXPECT_EQ(Times(0), "2:15:0");
    EXPECT_EQ(Times(3), "0:3:20");
    EXPECT_TRUE(page->CrestFactorRadio(true)->GetValue());
    EXPECT_EQ(page->CurrentRangeList()->GetStringSelection(), range);
    EXPECT_EQ(connect->GetModelCode(), 13);
    EXPECT_EQ(connect->GetInterfaceIndex(), 1);
    EXPECT_TRUE(connect->ModelRadio(2)->GetValue());
    EXPECT_EQ(connect->UserEdit()->GetValue(), "lab");
    EXPECT_TRUE(notifier->Entries().empty());
}

TEST_F(PreparationPage, Screenshot) {
    Open();
    app->meter->modelCode = 9;
    page->OnMeterConnected();
    Pick(page->RegionList(), "Japan(East)");
    Pick(page->StandardList(), "JIS C62301:2016(Auto)");
    app->Commands().SendToPane(ID_METER_CONNECTED);
    pane->GetStepMenuDialog()->OnStepPreparation();
    for (int m = 0; m < 5; ++m) EXPECT_TRUE(page->MethodCheck(m)->GetValue());
    wxImage img = pagetest::Shoot(frame, "preparation-page.png");
    ASSERT_TRUE(img.IsOk());
    EXPECT_EQ(wxColour(img.GetRed(300, 660), img.GetGreen(300, 660), img.GetBlue(300, 660)), wxColour(137, 202, 159));
}

// ---- report item editors ----

TEST_F(PreparationPage, ItemButtonOpensTheEditorOfTheEdition) {
    Open();
    std::vector<bool> firstEdition;
    page->SetEditorRunner([&](wxDialog& d) { firstEdition.push_back(dynamic_cast<ReportItemDialog*>(&d) != nullptr); });
    Pick(page->StandardList(), "IEC62301 Ed.1");
    page->OnBnClickedItem();
    Pick(page->StandardList(), "EN50564:2011(Other)");
    page->OnBnClickedItem();
    EXPECT_EQ(firstEdition, (std::vector<bool>{true, false}));
}

TEST_F(PreparationPage, EditorsShowTheirItemsStoreOnOkAndNothingOnCancel) {
    Open();
    SettingData& s = *app->settings;
    s.SetTextProduct("Kettle\r\n2 l");
    s.SetCheckRemarks(0);
    s.SetModeCategoryIndex(3);
    {
        CReportItemEd2Dialog ed2(frame, s);
        EXPECT_TRUE(ed2.HasControl(1129) && ed2.HasControl(1130) && ed2.HasControl(1136) && ed2.HasControl(1126));
        EXPECT_FALSE(ed2.HasControl(3050) || ed2.HasControl(1058));
        EXPECT_EQ(ed2.Edit(1073)->GetValue(), "Kettle\n2 l");
        EXPECT_FALSE(ed2.Check(1149)->GetValue());
        EXPECT_EQ(ed2.ModeCategory()->GetSelection(), 3);
        ed2.Edit(1073)->SetValue("Kettle\nblue");
        ed2.Edit(1069)->SetValue("Acme");
        ed2.Check(1149)->SetValue(true);
        ed2.ModeCategory()->SetSelection(0);
        ed2.Edit(1141)->ChangeValue("21.456");
        ed2.OnEnKillfocusAmbientTemperature();
        EXPECT_EQ(ed2.Edit(1141)->GetValue(), "21.5");
        ed2.OnBnClickedOk();
    }
    EXPECT_EQ(s.GetTextProduct(), "Kettle\r\nblue");
    EXPECT_EQ(s.GetBrand(), "Acme");
    EXPECT_EQ(s.GetCheckRemarks(), 1);
    EXPECT_EQ(s.GetModeCategoryIndex(), 0);
    EXPECT_EQ(s.GetAmbient(), "21.5");

    // The first edition leaves the second's items alone; Cancel stores nothing.
    s.SetModeName("Standby");
    s.SetTextDescription("menu");
    {
        ReportItemDialog ed1(frame, s);
        EXPECT_FALSE(ed1.HasControl(1129) || ed1.HasControl(1130) || ed1.HasControl(1124));
        EXPECT_EQ(ed1.Edit(3050)->GetValue(), "menu");
        ed1.Edit(3050)->SetValue("remote");
        ed1.Edit(1069)->SetValue("Other");
        // Not OK: dropped.
    }
    EXPECT_EQ(s.GetTextDescription(), "menu");
    EXPECT_EQ(s.GetBrand(), "Acme");
    {
        ReportItemDialog ed1(frame, s);
        ed1.Edit(3050)->SetValue("remote");
        ed1.OnBnClickedOk();
    }
    EXPECT_EQ(s.GetTextDescription(), "remote");
    EXPECT_EQ(s.GetModeName(), "Standby");
}

// A description long enough to wrap is stored as typed: a break at each
// wrap point would come back from the settings file as an empty line.
TEST_F(PreparationPage, WrappedProductDescriptionSurvivesTheSettingsFile) {
    Open();
    CReportItemEd2Dialog ed(frame, *app->settings);
    std::string words;
    for (int i = 0; i < 40; ++i) words += "standby ";
    ed.Edit(1073)->SetValue(wxString::FromUTF8(words + "\nend"));
    ed.OnBnClickedOk();
    const std::string stored = app->settings->GetTextProduct();
    EXPECT_EQ(stored, words + "\r\nend");
    ASSERT_EQ(app->settings->Save(), 1);
    SettingData back(configHome, documents);
    ASSERT_EQ(back.LoadFromFile(app->settings->GetSettingsFilePath(), 0), 1);
    EXPECT_EQ(back.GetTextProduct(), stored);
}

TEST_F(PreparationPage, EditorLimitsAreTheSettingsFilesBytes) {
    Open();
    SettingData& s = *app->settings;
    CReportItemEd2Dialog ed(frame, s);
    // 39 bytes fit; a 40th is refused with the notice and the text stays.
    const std::string full(39, 'x');
    ed.Edit(1069)->SetValue(wxString::FromUTF8(full));
    EXPECT_TRUE(notifier->Entries().empty());
    ed.Edit(1069)->SetValue(wxString::FromUTF8(full + "y"));
    EXPECT_EQ(ed.Edit(1069)->GetValue().utf8_string(), full);
    ASSERT_EQ(notifier->Entries().size(), 1u);
    EXPECT_EQ(notifier->Entries()[0].text, "Input string is too long. Please change shortly.");
    EXPECT_EQ(notifier->Entries()[0].icon, platform::NotifyIcon::Exclamation);
    // Characters of two bytes count twice.
    const std::string wide = "\xc3\xa9";  // e acute
    std::string nineteen;
    for (int i = 0; i < 19; ++i) nineteen += wide;
    ed.Edit(1070)->SetValue(wxString::FromUTF8(nineteen));
    ed.Edit(1070)->SetValue(wxString::FromUTF8(nineteen + wide));
    EXPECT_EQ(ed.Edit(1070)->GetValue().utf8_string(), nineteen);
    // Line breaks count as CR LF: 1024 of them are the whole 2048 bytes.
    const std::string lines(1024, '\n');
    ed.Edit(1150)->SetValue(wxString::FromUTF8(lines));
    EXPECT_EQ(ed.Edit(1150)->GetValue().utf8_string().size(), 1024u);
    ed.Edit(1150)->SetValue(wxString::FromUTF8(lines + "z"));
    EXPECT_EQ(ed.Edit(1150)->GetValue().utf8_string().size(), 1024u);
    ed.OnBnClickedOk();
    EXPECT_EQ(s.GetTextRemarks().size(), 2048u);
    ASSERT_EQ(s.Save(), 1);
    SettingData back(configHome, documents);
    ASSERT_EQ(back.LoadFromFile(s.GetSettingsFilePath(), 0), 1);
    EXPECT_EQ(back.GetTextRemarks(), s.GetTextRemarks());
}

TEST_F(PreparationPage, EditorScreenshots) {
    Open();
    // Without a window manager a dialog shows only above a hidden frame.
    for (int edition = 1; edition <= 2; ++edition) {
        std::unique_ptr<ReportItemEditor> ed;
        if (edition == 1)
            ed = std::make_unique<ReportItemDialog>(nullptr, *app->settings);
        else
            ed = std::make_unique<CReportItemEd2Dialog>(nullptr, *app->settings);
        frame->Hide();
        ed->Show();
        // It fits the main window's screen.
        EXPECT_LE(ed->GetSize().x, 1024);
        EXPECT_LE(ed->GetSize().y, 690);
        // The longest mode category shows whole beside the drop-down button.
        if (wxComboBox* category = ed->ModeCategory()) {
            int longest = 0;
            for (const char* n : ModeCategoryNames) longest = std::max(longest, category->GetTextExtent(n).x);
            EXPECT_GE(category->GetSize().x, longest + 50);
        }
        // Each group's heading shows whole on its frame.
        for (wxWindow* c : ed->GetChildren())
            if (auto* box = dynamic_cast<wxStaticBox*>(c)) {
                EXPECT_GE(box->GetSize().x, box->GetTextExtent(box->GetLabel()).x + 16) << box->GetLabel();
            }
        pagetest::Shoot(ed.get(), edition == 1 ? "report-items-first-edition.png" : "report-items-second-edition.png");
        ed->Destroy();
        ed.release();
        pagetest::Settle(5);
    }
    frame->Show();
}
