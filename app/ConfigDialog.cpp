#include "app/ConfigDialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "app/AccessibleName.h"
#include "app/CDisMenuEdit.h"
#include "app/PageContext.h"
#include "app/PageKit.h"
#include "app/ReportItemDialog.h"
#include "core/NameTables.h"
#include "core/NumberText.h"
#include "core/QMConnect.h"
#include "core/RangeTables.h"
#include "core/SettingData.h"
#include "platform/Notifier.h"

namespace {

const PageColours kColours{wxColour(137, 202, 159), wxColour(152, 179, 160), wxColour(71, 110, 83)};

// Per standard (TestStandardNames index): the period edits enabled (a fixed
// measuring period), the cycle edits enabled, and the standard's family.
struct StandardRow {
    bool period;
    bool cycle;
    int family;
};
constexpr std::array<StandardRow, 7> kStandards = {{
    {true, false, 1}, {false, true, 2}, {true, true, 2}, {false, true, 3},
    {false, true, 3}, {false, true, 4}, {true, true, 4},
}};

constexpr int kSpinMax[6] = {50, 59, 59, 1, 59, 50};
const char* const kMethodNames[5] = {"LR", "CA", "SP1", "SP2", "SAE"};
const char* const kMethodTips[5] = {"Linear Regression", "Cumulative Average", "Section Compare(Power)1",
                                    "Section Compare(Power)2", "Section Compare(Accumulated Energy)"};

bool JisOffered(const std::string& region) {
    return region == "Japan(East)" || region == "Japan(West)" || region == "Custom";
}

// Several model codes share the current ranges of another.
int RangeRowOf(int modelCode) {
    switch (modelCode) {
    case 5: return 7;
    case 6: return 8;
    case 13: return 15;
    case 14: return 16;
    case 20: return 22;
    case 21: return 23;
    default: return modelCode;
    }
}

std::string LowerCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

ConfigDialog::ConfigDialog(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter)
    : StepPage(parent, context, settings, meter) {
    SetBackgroundColour(kColours.page);
    BuildControls();
    for (const char* r : RegionNames) region_->Append(r);
    for (const char* s : TestStandardNames) standard_->Append(s);
    TransferDataToWindow();
    FillStandardList();
    ApplyConditionToDriver();
}

void ConfigDialog::BuildControls() {
    AddPageBanner(this, IDC_TITLE, " Preparing for Measurement    ", kColours);

    AddPageFrame(this, 1224, 1036, "1. General Condition    ", wxRect(6, 72, 250, 102), kColours);
    AddFrameLabel(this, "Nominal voltage and frequency", wxPoint(16, 78));
    AddFrameLabel(this, "Region", wxPoint(16, 104));
    region_ = new wxChoice(this, IDC_REGION, wxPoint(76, 98), wxSize(172, 28));
    region_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnRegionChanged(); });
    // Label, field and unit side by side at their texts' widths, so that no
    // caption runs into the field after it.
    {
        int x = 16;
        const auto label = [&](const char* text, int gap) {
            wxStaticText* l = AddFrameLabel(this, text, wxPoint(x, 140));
            x += l->GetBestSize().x + gap;
        };
        const auto field = [&](int id, int width) {
            auto* e = new CDisMenuEdit(this, id, wxString(), wxPoint(x, 134), wxSize(width, 26), wxTE_RIGHT);
            x += width + 2;
            return e;
        };
        label("Voltage", 3);
        voltage_ = field(IDC_VOLTAGE, 44);
        label("V", 6);
        label("Frequency", 3);
        frequency_ = field(IDC_FREQUENCY, 34);
        label("Hz", 0);
        SetAccessibleName(voltage_, "Voltage");
        SetAccessibleName(frequency_, "Frequency");
    }
    for (wxTextCtrl* e : {voltage_, frequency_}) {
        e->SetMaxLength(4);
        e->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    }
    voltage_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        OnKillFocusVoltage();
    });
    frequency_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        OnKillFocusFrequency();
    });

    AddPageFrame(this, 1225, 1037, "2. Measurement    ", wxRect(6, 204, 250, 178), kColours);
    AddFrameLabel(this, "Standard", wxPoint(16, 212));
    standard_ = new wxChoice(this, IDC_STANDARD, wxPoint(16, 230), wxSize(232, 28));
    standard_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnCbnCloseupStandard(); });
    const int editIds[6] = {IDC_PERIOD_H, IDC_PERIOD_M, IDC_PERIOD_S, IDC_CYCLE_H, IDC_CYCLE_M, IDC_CYCLE_S};
    const int spinIds[6] = {IDC_SPIN_PERIOD_H, IDC_SPIN_PERIOD_M, IDC_SPIN_PERIOD_S,
                            IDC_SPIN_CYCLE_H,  IDC_SPIN_CYCLE_M,  IDC_SPIN_CYCLE_S};
    for (int row = 0; row < 2; ++row) {
        const int y = 266 + row * 32;
        AddFrameLabel(this, row == 0 ? "Period" : "Cycle", wxPoint(16, y + 2));
        AddFrameLabel(this, "(hh:mm:ss)", wxPoint(16, y + 16))->SetFont(GetFont().Smaller());
        for (int k = 0; k < 3; ++k) {
            const int f = row * 3 + k;
            const int x = 96 + k * 52;
            auto* e = new CDisMenuEdit(this, editIds[f], "0", wxPoint(x, y), wxSize(30, 26), wxTE_RIGHT);
            e->SetValidator(wxTextValidator(wxFILTER_DIGITS));
            e->Bind(wxEVT_TEXT, [this, f](wxCommandEvent&) { OnTimeChanged(static_cast<TimeField>(f)); });
            time_[static_cast<size_t>(f)] = e;
            static const char* const kParts[3] = {"hours", "minutes", "seconds"};
            SetAccessibleName(e, wxString(row == 0 ? "Period " : "Cycle ") + kParts[k]);
            auto* s = new SpinArrows(this, spinIds[f], wxPoint(x + 31, y + 1), wxSize(15, 24));
            s->SetOnStep([this, f](int step) { OnSpin(static_cast<TimeField>(f), step); });
            spin_[static_cast<size_t>(f)] = s;
            if (k < 2) AddFrameLabel(this, ":", wxPoint(x + 47, y + 4));
        }
    }
    AddFrameLabel(this, "Algorithm", wxPoint(16, 334));
    for (int m = 0; m < 5; ++m) {
        auto* c = new wxCheckBox(this, IDC_CHECK_LR + m, kMethodNames[m], wxPoint(16 + m * 47, 352), wxSize(47, 22));

        c->SetToolTip(kMethodTips[m]);
        c->Bind(wxEVT_CHECKBOX, [this, m](wxCommandEvent&) { OnMethodClicked(m); });
        methods_[static_cast<size_t>(m)] = c;
    }
    PlaceRow({methods_.begin(), methods_.end()}, 10, 254, 352);

    AddPageFrame(this, 1226, 1035, "3. QM Configure    ", wxRect(6, 410, 250, 110), kColours);
    AddFrameLabel(this, "Crest Factor", wxPoint(16, 422));
    cf3_ = new wxRadioButton(this, IDC_CF3, "3", wxPoint(110, 418), wxSize(44, 22), wxRB_GROUP);
    cf6_ = new wxRadioButton(this, IDC_CF6, "6", wxPoint(160, 418), wxSize(44, 22));

    cf3_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnBnClickedCrestFactor3(); });
    cf6_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnBnClickedCrestFactor6(); });
    AddFrameLabel(this, "Current Range", wxPoint(16, 452));
    range_ = new wxChoice(this, IDC_CURRENT_RANGE, wxPoint(110, 446), wxSize(138, 28));
    range_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnCbnCloseupCurrentRange(); });
    AddFrameLabel(this, "Sensor Ratio", wxPoint(16, 486));
    sensor_ = new CDisMenuEdit(this, IDC_SENSOR, wxString(), wxPoint(110, 480), wxSize(138, 26), wxTE_RIGHT);
    sensor_->SetMaxLength(11);
    SetAccessibleName(sensor_, "Sensor Ratio");
    sensor_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnEnUpdateSensorRatio(); });

    AddPageFrame(this, 1227, 1033, "4. Report Edit    ", wxRect(6, 548, 250, 54), kColours);
    item_ = new wxButton(this, IDC_ITEM, "Item", wxPoint(66, 559), wxSize(130, 32));
    item_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedItem(); });
}

void ConfigDialog::RedrawMain() {
    context_.RequestRedraw();
}

// ---- settings to controls ----

bool ConfigDialog::TransferDataToWindow() {
    const int region = settings_.GetRegionIndex();
    region_->SetSelection(region);
    voltage_->Enable(region == 6);
    frequency_->Enable(region == 6);
    voltage_->ChangeValue(wxString::Format("%d", settings_.GetVoltage()));
    frequency_->ChangeValue(wxString::Format("%d", settings_.GetFrequency()));

    // The list is made for the loaded region first, so that a loaded JIS
    // standard finds its entry.
    const bool jis = JisOffered(settings_.GetRegion());
    standard_->Clear();
    for (size_t i = 0; i < TestStandardNames.size(); ++i)
        if (jis || i < 5) standard_->Append(TestStandardNames[i]);
    standard_->SetSelection(1);
    const std::string stored = settings_.GetStandard();
    for (size_t i = 0; i < TestStandardNames.size(); ++i)
        if (stored.find(TestStandardNames[i]) != std::string::npos) {
            if (static_cast<int>(i) < static_cast<int>(standard_->GetCount())) standard_->SetSelection(static_cast<int>(i));
            break;
        }
    OnCbnCloseupStandard();

    ReportData& r = meter_.GetReportData();
    const int s = settings_.GetStablePeriod();
    r.periodTime = s;
    ShowTimes(0, s, false);
    const int c = settings_.GetCyclePeriod();
    r.cycleTime = c;
    ShowTimes(3, c, true);

    LoadRangeSettings();
    const int flags[5] = {settings_.GetCheckAlgorithmLR(), settings_.GetCheckAlgorithmCA(),
                          settings_.GetCheckAlgorithmSP1(), settings_.GetCheckAlgorithmSP2(),
                          settings_.GetCheckAlgorithmSAE()};
    for (int m = 0; m < 5; ++m) methods_[static_cast<size_t>(m)]->SetValue(flags[m] != 0);
    StoreAlgorithms();
    return true;
}

void ConfigDialog::ShowTimes(int first, int seconds, bool cycle) {
    const int h = seconds / 3600, m = (seconds % 3600) / 60, s = cycle ? seconds % 60 - seconds % 10 : seconds % 60;
    const int v[3] = {h, m, s};
    for (int k = 0; k < 3; ++k) {
        numbers_[static_cast<size_t>(first + k)] = v[k];
        time_[static_cast<size_t>(first + k)]->ChangeValue(wxString::Format("%d", v[k]));
    }
}

void ConfigDialog::OnMeterConnected() {
    // The model, and with it the current-range list, is known now.
    TransferDataToWindow();
    LoadRangeSettings();
    Refresh();
}

void ConfigDialog::LoadRangeSettings() {
    if (settings_.GetCheckCrestFactor6())
        OnBnClickedCrestFactor6();
    else
        OnBnClickedCrestFactor3();
    sensor_->Enable(settings_.GetCurrentRange().find('A') == std::string::npos);
    const std::string sensor = settings_.GetSensor();
    meter_.GetReportData().sensorRatio = sensor;
    sensor_->ChangeValue(wxString::FromUTF8(sensor));
}

// ---- region and standard ----

void ConfigDialog::OnRegionChanged() {
    SelectRegion(region_->GetSelection());
    FillStandardList();
    // The standard now selected is the one a start runs.
    OnCbnCloseupStandard();
}

void ConfigDialog::SelectRegion(int index) {
    if (index < 0 || index >= static_cast<int>(RegionNames.size())) return;
    region_->SetSelection(index);
    settings_.SetRegionIndex(index);
    if (index == 6) {
        voltage_->Enable();
        frequency_->Enable();
        settings_.SetVoltage(numtext::ParseLeadingIntClamped(voltage_->GetValue().utf8_string()));
        settings_.SetFrequency(numtext::ParseLeadingIntClamped(frequency_->GetValue().utf8_string()));
    } else {
        voltage_->Disable();
        frequency_->Disable();
        settings_.SetVoltage(RegionVoltages[static_cast<size_t>(index)]);
        settings_.SetFrequency(RegionFrequencies[static_cast<size_t>(index)]);
        voltage_->ChangeValue(wxString::Format("%d", RegionVoltages[static_cast<size_t>(index)]));
        frequency_->ChangeValue(wxString::Format("%d", RegionFrequencies[static_cast<size_t>(index)]));
    }
    ApplyConditionToDriver();
}

void ConfigDialog::FillStandardList() {
    const std::string remembered = LowerCase(standard_->GetStringSelection().utf8_string());
    const bool jis = JisOffered(settings_.GetRegion());
    standard_->Clear();
    for (size_t i = 0; i < TestStandardNames.size(); ++i)
        if (jis || i < 5) standard_->Append(TestStandardNames[i]);
    int pick = 1;
    for (unsigned i = 0; i < standard_->GetCount(); ++i)
        if (!remembered.empty() && LowerCase(standard_->GetString(i).utf8_string()).rfind(remembered, 0) == 0) {
            pick = static_cast<int>(i);
            break;
        }
    standard_->SetSelection(pick);
    settings_.SetStandard(standard_->GetStringSelection().utf8_string());
}

void ConfigDialog::OnCbnCloseupStandard() {
    ReportData& r = meter_.GetReportData();
    const int i = standard_->GetSelection();
    if (i >= 0 && i < static_cast<int>(kStandards.size())) {
        const StandardRow& row = kStandards[static_cast<size_t>(i)];
        settings_.SetStandard(TestStandardNames[static_cast<size_t>(i)]);
        settings_.SetEditionByStandard(i);
        r.standardIndex = i;
        settings_.SetCheckPeriod(row.period ? 1 : 0);
        EnablePeriodControls(row.period, row.cycle);
        r.standardFamily = row.family;
        r.fixedPeriodMode = row.period ? 1 : 0;
    } else {
        EnablePeriodControls(false, true);
        settings_.SetStandard(TestStandardNames[1]);
        settings_.SetEditionByStandard(1);
        settings_.SetCheckPeriod(0);
        r.standardFamily = 2;
        r.fixedPeriodMode = 0;
        r.standardIndex = 1;
    }
    ApplyConditionToDriver();
}

void ConfigDialog::EnablePeriodControls(bool period, bool cycle) {
    for (int k = 0; k < 3; ++k) {
        time_[static_cast<size_t>(k)]->Enable(period);
        spin_[static_cast<size_t>(k)]->Enable(period);
        time_[static_cast<size_t>(k + 3)]->Enable(cycle);
        spin_[static_cast<size_t>(k + 3)]->Enable(cycle);
    }
    for (wxCheckBox* c : methods_) c->Enable(!period);
}

void ConfigDialog::OnKillFocusVoltage() {
    settings_.SetVoltage(numtext::ParseLeadingIntClamped(voltage_->GetValue().utf8_string()));
    ApplyConditionToDriver();
}

void ConfigDialog::OnKillFocusFrequency() {
    settings_.SetFrequency(numtext::ParseLeadingIntClamped(frequency_->GetValue().utf8_string()));
    ApplyConditionToDriver();
}

// ---- period and cycle ----

void ConfigDialog::OnTimeChanged(TimeField field) {
    // Changes made while the page is still being built are not the operator's.
    if (!spin_[static_cast<size_t>(field)]) return;
    const int first = field < CycleH ? 0 : 3;
    int v[3];
    for (int k = 0; k < 3; ++k) {
        const std::string text = numtext::Trim(time_[static_cast<size_t>(first + k)]->GetValue().utf8_string());
        bool found = false;
        size_t used = 0;
        const int64_t n = numtext::ParseLeadingInt(text, &found, &used);
        if (!found || used != text.size() || n < 0 || n > 1000000) return;  // not a number: nothing stored
        v[k] = static_cast<int>(n);
    }
    int &h = v[0], &m = v[1], &s = v[2];
    switch (field) {
    case PeriodH:
        if (h > 50) h = 50;
        if (h == 0 && m < 5) m = 5;
        break;
    case PeriodM:
        if (m > 59) m = 59;
        if (m < 5 && h == 0) m = 5;
        break;
    case PeriodS:
        if (s > 59) s = 59;
        break;
    case CycleH:
        if (h > 1) h = 1;
        if (h == 0 && m == 0) m = 1;
        break;
    case CycleM:
        if (m > 59) m = 59;
        if (m == 0 && h == 0) m = 1;
        break;
    case CycleS:
        // Seconds go in tens; the spin's step up from a ten lands on 1.
        if (s > 50)
            s = 50;
        else if (s % 10 == 1)
            s = s - 1 + 10;
        else
            s -= s % 10;
        break;
    }
    for (int k = 0; k < 3; ++k) {
        numbers_[static_cast<size_t>(first + k)] = v[k];
        wxTextCtrl* e = time_[static_cast<size_t>(first + k)];
        const wxString shown = wxString::Format("%d", v[k]);
        if (numtext::ParseLeadingIntClamped(e->GetValue().utf8_string()) != v[k]) {
            e->ChangeValue(shown);
            e->SetInsertionPointEnd();
        }
    }
    if (first == 0)
        StorePeriod();
    else
        StoreCycle();
}

void ConfigDialog::OnSpin(TimeField field, int step) {
    const int n = std::clamp(numbers_[static_cast<size_t>(field)] + step, 0, kSpinMax[field]);
    time_[static_cast<size_t>(field)]->SetValue(wxString::Format("%d", n));
}

void ConfigDialog::StorePeriod() {
    const int s = numbers_[0] * 3600 + numbers_[1] * 60 + numbers_[2];
    settings_.SetStablePeriod(s);
    settings_.SetUnstablePeriod(s);
    meter_.GetReportData().periodTime = s;
    RedrawMain();
}

void ConfigDialog::StoreCycle() {
    const int c = numbers_[3] * 3600 + numbers_[4] * 60 + numbers_[5];
    settings_.SetCyclePeriod(c);
    meter_.GetReportData().cycleTime = c;
    RedrawMain();
}

// ---- methods ----

void ConfigDialog::OnMethodClicked(int method) {
    const int on = methods_[static_cast<size_t>(method)]->GetValue() ? 1 : 0;
    switch (method) {
    case 0: settings_.SetCheckTrendLR(on); break;
    case 1: settings_.SetCheckTrendCA(on); break;
    case 2: settings_.SetCheckTrendSP1(on); break;
    case 3: settings_.SetCheckTrendSP2(on); break;
    default: settings_.SetCheckTrendSAE(on); break;
    }
    StoreAlgorithms();
}

void ConfigDialog::StoreAlgorithms() {
    auto on = [this](int m) { return methods_[static_cast<size_t>(m)]->GetValue() ? 1 : 0; };
    ReportData& r = meter_.GetReportData();
    settings_.SetCheckAlgorithmLR(r.enableLR = on(0));
    settings_.SetCheckAlgorithmCA(r.enableCA = on(1));
    settings_.SetCheckAlgorithmSP1(r.enableSP1 = on(2));
    settings_.SetCheckAlgorithmSP2(r.enableSP2 = on(3));
    settings_.SetCheckAlgorithmSAE(r.enableSAE = on(4));
}

// ---- crest factor, range, sensor ----

void ConfigDialog::SetCrestFactor(bool six) {
    settings_.SetCheckCrestFactor6(six ? 1 : 0);
    meter_.GetReportData().SetCrestFactor6(six ? 1 : 0);
    FillCurrentRangeList();
    (six ? cf6_ : cf3_)->SetValue(true);
}

void ConfigDialog::OnBnClickedCrestFactor3() { SetCrestFactor(false); }
void ConfigDialog::OnBnClickedCrestFactor6() { SetCrestFactor(true); }

void ConfigDialog::FillCurrentRangeList() {
    range_->Clear();
    const int code = meter_.GetModelCode();
    if (code == 255) return;
    const RangeText* row = CurrentRangeRow(RangeRowOf(code), settings_.GetCheckCrestFactor6() != 0);
    // A code without a row of its own has no list to offer.
    if (!row) return;
    for (int i = 0; i < kCurrentRangeColumns && row[i] && std::string(row[i]) != "END"; ++i) range_->Append(row[i]);
    if (range_->IsEmpty()) return;
    const int at = range_->FindString(wxString::FromUTF8(settings_.GetCurrentRange()), true);
    range_->SetSelection(at == wxNOT_FOUND ? 0 : at);
    settings_.SetCurrentRange(range_->GetStringSelection().utf8_string());
    ApplyConditionToDriver();
}

void ConfigDialog::OnCbnCloseupCurrentRange() {
    if (meter_.GetModelCode() == 255 || range_->GetSelection() == wxNOT_FOUND) {
        platform::Notify("Application Error", "Ostrel", platform::NotifyIcon::Error);
        RedrawMain();
        return;
    }
    const std::string text = range_->GetStringSelection().utf8_string();
    settings_.SetCurrentRange(text);
    ApplyConditionToDriver();
    sensor_->Enable(text.find('A') == std::string::npos);
}

void ConfigDialog::OnEnUpdateSensorRatio() {
    const std::string typed = sensor_->GetValue().utf8_string();
    long from = 0, to = 0;
    sensor_->GetSelection(&from, &to);
    settings_.SetSensor(typed);
    const std::string stored = settings_.GetSensor();
    if (stored != typed) {
        sensor_->ChangeValue(wxString::FromUTF8(stored));
        const long len = sensor_->GetLastPosition();
        sensor_->SetSelection(std::min(from, len), std::min(to, len));
    }
    ApplyConditionToDriver();
}

void ConfigDialog::ApplyConditionToDriver() {
    ReportData& r = meter_.GetReportData();
    r.region = settings_.GetRegion();
    r.ratedVoltage = settings_.GetVoltageText();
    r.ratedFrequency = settings_.GetFrequencyText();
    r.currentRange = settings_.GetCurrentRange();
    r.sensorRatio = settings_.GetSensor();
    RedrawMain();
}

// ---- report items ----

void ConfigDialog::OnBnClickedItem() {
    if (settings_.GetEditionIndex() == 0) {
        ReportItemDialog dlg(nullptr, settings_);
        runner_ ? runner_(dlg) : static_cast<void>(dlg.ShowModal());
    } else {
        CReportItemEd2Dialog dlg(nullptr, settings_);
        runner_ ? runner_(dlg) : static_cast<void>(dlg.ShowModal());
    }
    RedrawMain();
}
