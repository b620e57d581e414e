/*
 * Builds the measurement-preparation page from fixed-position controls and binds each to a handler
 * that writes its change into SettingData at once, then calls ApplyConditionToDriver to push the
 * conditions into the meter's report data and redraw the main window. TransferDataToWindow loads
 * every control from the settings, and TransferDataFromWindow reads them all back through
 * ReadWindow, writing nothing unless every field parses. The six period and cycle fields keep
 * their stored values in numbers_ apart from their text: typing stores a corrected group at once,
 * and leaving a field shows what was stored. The standard list depends on the region and the
 * current-range list on the meter model and crest factor, so those lists are refilled whenever
 * their inputs change.
 */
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
#include "core/MeterFamilies.h"
#include "core/NameTables.h"
#include "core/NumberText.h"
#include "core/QMConnect.h"
#include "core/RangeTables.h"
#include "core/RunConditions.h"
#include "core/SettingData.h"
#include "platform/Notifier.h"

namespace {

// The page's colour set, shared by the banner, the frames and the page background (its page
// member).
const PageColours kColours{wxColour(137, 202, 159), wxColour(152, 179, 160), wxColour(71, 110, 83)};

// Short labels for the five stability-method check boxes, in the order of their ids from
// IDC_CHECK_LR; kMethodTips holds each one's tooltip at the same index.
const char* const kMethodNames[5] = {"LR", "CA", "SP1", "SP2", "SAE"};
const char* const kMethodTips[5] = {"Linear Regression", "Cumulative Average", "Section Compare(Power)1",
                                    "Section Compare(Power)2", "Section Compare(Accumulated Energy)"};

// Handlers cast the page's TimeField to prep's field numbering, so the two must agree; this checks
// the cycle's seconds, the last of the six.
static_assert(static_cast<int>(ConfigDialog::CycleS) == prep::CycleS);

}  // namespace

ConfigDialog::ConfigDialog(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter)
    : StepPage(parent, context, settings, meter) {
    SetBackgroundColour(kColours.page);
    // Controls must exist before the choices are filled and before any transfer touches them.
    BuildControls();
    for (const char* r : RegionNames) region_->Append(r);
    for (const char* s : TestStandardNames) standard_->Append(s);
    // Selects the region and standard by index, so the region and standard names must already be
    // appended.
    TransferDataToWindow();
    // Narrows the standard list to the loaded region and writes the standard that ends up selected
    // back into the settings.
    FillStandardList();
    // Pushes the loaded conditions to the driver's store even when no handler has run yet.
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
        // x moves right along the row: each label adds its best width plus the gap after it, and
        // each field its width plus 2, so calls run left to right in screen order.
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
    // Voltage and frequency take digits only, at most four of them.
    for (wxTextCtrl* e : {voltage_, frequency_}) {
        e->SetMaxLength(4);
        e->SetValidator(wxTextValidator(wxFILTER_DIGITS));
        TypeOverLoneZero(e);
    }
    // Skip lets the default focus handling run; the typed voltage is then parsed and stored.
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
    // Two rows, period then cycle, 32 pixels apart; field f = row*3 + k indexes time_, spin_ and
    // both id tables, so 0..2 are the period's hours, minutes and seconds and 3..5 the cycle's,
    // matching TimeField.
    for (int row = 0; row < 2; ++row) {
        const int y = 266 + row * 32;
        AddFrameLabel(this, row == 0 ? "Period" : "Cycle", wxPoint(16, y + 2));
        AddFrameLabel(this, "(hh:mm:ss)", wxPoint(16, y + 16))->SetFont(GetFont().Smaller());
        for (int k = 0; k < 3; ++k) {
            const int f = row * 3 + k;
            const int x = 96 + k * 52;
            auto* e = new CDisMenuEdit(this, editIds[f], "0", wxPoint(x, y), wxSize(30, 26), wxTE_RIGHT);
            e->SetValidator(wxTextValidator(wxFILTER_DIGITS));
            TypeOverLoneZero(e);
            // Each keystroke stores the whole group at once; leaving the field redraws the group
            // from what was stored.
            e->Bind(wxEVT_TEXT, [this, f](wxCommandEvent&) { OnTimeChanged(static_cast<TimeField>(f)); });
            e->Bind(wxEVT_KILL_FOCUS, [this, f](wxFocusEvent& ev) {
                ev.Skip();
                OnTimeLeft(static_cast<TimeField>(f));
            });
            time_[static_cast<size_t>(f)] = e;
            static const char* const kParts[3] = {"hours", "minutes", "seconds"};
            SetAccessibleName(e, wxString(row == 0 ? "Period " : "Cycle ") + kParts[k]);
            // A spin step goes to OnSpin with the same field index; the ":" label after the spin
            // is left off after the seconds (k == 2).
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
    // wxRB_GROUP on the "3" radio starts a group, so the two crest-factor radios exclude each
    // other.
    cf3_ = new wxRadioButton(this, IDC_CF3, "3", wxPoint(110, 418), wxSize(44, 22), wxRB_GROUP);
    cf6_ = new wxRadioButton(this, IDC_CF6, "6", wxPoint(160, 418), wxSize(44, 22));

    cf3_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnBnClickedCrestFactor3(); });
    cf6_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnBnClickedCrestFactor6(); });
    AddFrameLabel(this, "Current Range", wxPoint(16, 452));
    range_ = new wxChoice(this, IDC_CURRENT_RANGE, wxPoint(110, 446), wxSize(138, 28));
    range_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnCbnCloseupCurrentRange(); });
    AddFrameLabel(this, "Sensor Ratio", wxPoint(16, 486));
    // The sensor ratio takes at most 11 characters and is stored on every change of its text.
    sensor_ = new CDisMenuEdit(this, IDC_SENSOR, wxString(), wxPoint(110, 480), wxSize(138, 26), wxTE_RIGHT);
    sensor_->SetMaxLength(11);
    SetAccessibleName(sensor_, "Sensor Ratio");
    sensor_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnEnUpdateSensorRatio(); });
    sensor_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        OnSensorRatioLeft();
    });

    AddPageFrame(this, 1227, 1033, "4. Report Edit    ", wxRect(6, 548, 250, 54), kColours);
    // The Item button opens the report-item editor that matches the stored edition.
    item_ = new wxButton(this, IDC_ITEM, "Item", wxPoint(66, 559), wxSize(130, 32));
    item_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedItem(); });
}

void ConfigDialog::RedrawMain() {
    context_.RequestRedraw();
}

// ---- settings to controls ----

bool ConfigDialog::TransferDataToWindow() {
    // The custom region alone leaves voltage and frequency editable; any other region fixes them.
    const int region = settings_.GetRegionIndex();
    region_->SetSelection(region);
    voltage_->Enable(region == prep::kCustomRegion);
    frequency_->Enable(region == prep::kCustomRegion);
    voltage_->ChangeValue(wxString::Format("%d", settings_.GetVoltage()));
    frequency_->ChangeValue(wxString::Format("%d", settings_.GetFrequency()));

    // The list is made for the loaded region first, so that a loaded JIS
    // standard finds its entry.
    const std::string regionName = settings_.GetRegion();
    FillStandardItems(regionName);
    standard_->SetSelection(prep::StandardOfText(settings_.GetStandard(), regionName));
    // Applies the chosen standard: an out-of-range selection falls back to the default, and the
    // edition, the period check and the enabling of the period and cycle fields follow from its
    // table row.
    OnCbnCloseupStandard();

    // ShowTimes fills numbers_ as well as the fields, so the stored numbers match the loaded times
    // from the start.
    ShowTimes(prep::PeriodH, prep::SplitPeriod(settings_.GetStablePeriod()));
    ShowTimes(prep::CycleH, prep::SplitCycle(settings_.GetCyclePeriod()));

    LoadRangeSettings();
    // The check boxes follow the stored algorithm flags; StoreAlgorithms then writes the same
    // flags back and pushes them to the driver.
    for (int m = 0; m < kMethodCount; ++m) methods_[static_cast<size_t>(m)]->SetValue(settings_.GetCheckAlgorithm(m) != 0);
    StoreAlgorithms();
    return true;
}

bool ConfigDialog::TransferDataFromWindow() {
    RunConditions c;
    // Every control is read first; when any field fails, the settings stay untouched.
    if (!ReadWindow(c)) return false;
    prep::ToSettings(c, settings_);
    ApplyConditionToDriver();
    return true;
}

bool ConfigDialog::ReadWindow(RunConditions& c) const {
    const int region = region_->GetSelection();
    if (region < 0 || region >= static_cast<int>(RegionNames.size())) return false;
    c.region = RegionNames[static_cast<size_t>(region)];
    bool v = false, f = false;
    // Each text must begin with a number, e.g. "230" gives 230; if either voltage or frequency has
    // none, the whole read fails.
    c.ratedVoltage = numtext::FormatInt(numtext::ParseLeadingIntClamped(voltage_->GetValue().utf8_string(), &v));
    c.ratedFrequency = numtext::FormatInt(numtext::ParseLeadingIntClamped(frequency_->GetValue().utf8_string(), &f));
    if (!v || !f) return false;
    // The standard is carried as the index of its list entry.
    c.standard = standard_->GetSelection();
    prep::Hms period{}, cycle{};
    if (!ReadTimes(prep::PeriodH, period) || !ReadTimes(prep::CycleH, cycle)) return false;
    // Each group is corrected by LimitGroup before it is turned into seconds, so the seconds
    // always come from values that obey the group's rules.
    c.period = prep::Seconds(prep::LimitGroup(prep::PeriodH, period));
    c.cycle = prep::Seconds(prep::LimitGroup(prep::CycleH, cycle));
    for (int m = 0; m < kMethodCount; ++m) c.methods[static_cast<size_t>(m)] = methods_[static_cast<size_t>(m)]->GetValue();
    c.crestFactor6 = cf6_->GetValue();
    // Without an identified meter the list is empty and the stored range stands.
    c.range = range_->GetSelection() == wxNOT_FOUND ? settings_.GetCurrentRange()
                                                    : range_->GetStringSelection().utf8_string();
    c.sensorRatio = sensor_->GetValue().utf8_string();
    return true;
}

// Each of the group's three fields, trimmed, must be wholly an integer from 0 to 1000000: " 5 "
// reads as 5, while "12a" fails because not all of its characters were used, and "-1" fails as
// negative.
bool ConfigDialog::ReadTimes(int first, prep::Hms& v) const {
    for (int k = 0; k < 3; ++k) {
        const std::string text = numtext::Trim(time_[static_cast<size_t>(first + k)]->GetValue().utf8_string());
        bool found = false;
        size_t used = 0;
        const int64_t n = numtext::ParseLeadingInt(text, &found, &used);
        if (!found || used != text.size() || n < 0 || n > 1000000) return false;
        v[static_cast<size_t>(k)] = static_cast<int>(n);
    }
    return true;
}

// ChangeValue sends no text event, so writing the fields here does not run OnTimeChanged and store
// them again.
void ConfigDialog::ShowTimes(int first, const prep::Hms& v) {
    for (int k = 0; k < 3; ++k) {
        numbers_[static_cast<size_t>(first + k)] = v[static_cast<size_t>(k)];
        time_[static_cast<size_t>(first + k)]->ChangeValue(wxString::Format("%d", v[static_cast<size_t>(k)]));
    }
}

// Reloads every control, then fills the range list again now that the model is known.
void ConfigDialog::OnMeterConnected() {
    // The model, and with it the current-range list, is known now.
    TransferDataToWindow();
    LoadRangeSettings();
    Refresh();
}

void ConfigDialog::OnResultsDiscarded() { ApplyConditionToDriver(); }

// Runs the crest-factor handler so the range list is refilled for the stored factor; the sensor
// ratio is editable only while the range text holds no 'A'.
void ConfigDialog::LoadRangeSettings() {
    if (settings_.GetCheckCrestFactor6())
        OnBnClickedCrestFactor6();
    else
        OnBnClickedCrestFactor3();
    sensor_->Enable(settings_.GetCurrentRange().find('A') == std::string::npos);
    sensor_->ChangeValue(wxString::FromUTF8(settings_.GetSensor()));
    ApplyConditionToDriver();
}

// ---- region and standard ----

void ConfigDialog::OnRegionChanged() {
    // SelectRegion stores the region and its nominal values before the standard list is refilled
    // for it.
    SelectRegion(region_->GetSelection());
    FillStandardList();
    // The standard now selected is the one a start runs.
    OnCbnCloseupStandard();
}

void ConfigDialog::SelectRegion(int index) {
    // No selection (-1) or an index past the region table changes nothing.
    if (index < 0 || index >= static_cast<int>(RegionNames.size())) return;
    region_->SetSelection(index);
    settings_.SetRegionIndex(index);
    int volts = 0, hertz = 0;
    // A fixed region shows and stores its nominal values; the custom region stores whatever
    // numbers its fields begin with.
    const bool fixed = prep::RegionNominal(index, volts, hertz);
    voltage_->Enable(!fixed);
    frequency_->Enable(!fixed);
    if (fixed) {
        voltage_->ChangeValue(wxString::Format("%d", volts));
        frequency_->ChangeValue(wxString::Format("%d", hertz));
    } else {
        volts = numtext::ParseLeadingIntClamped(voltage_->GetValue().utf8_string());
        hertz = numtext::ParseLeadingIntClamped(frequency_->GetValue().utf8_string());
    }
    settings_.SetVoltage(volts);
    settings_.SetFrequency(hertz);
    ApplyConditionToDriver();
}

// Only the first StandardsOffered(region) names are listed, so a list index is also an index into
// TestStandardNames.
void ConfigDialog::FillStandardItems(const std::string& region) {
    standard_->Clear();
    for (int i = 0; i < prep::StandardsOffered(region); ++i) standard_->Append(TestStandardNames[static_cast<size_t>(i)]);
}

void ConfigDialog::FillStandardList() {
    // The chosen text is read before the list is cleared, since clearing drops the selection;
    // StandardAfterRegion maps it into the new list.
    const std::string chosen = standard_->GetStringSelection().utf8_string();
    const std::string region = settings_.GetRegion();
    FillStandardItems(region);
    standard_->SetSelection(prep::StandardAfterRegion(chosen, region));
    settings_.SetStandard(standard_->GetStringSelection().utf8_string());
}

void ConfigDialog::OnCbnCloseupStandard() {
    int i = standard_->GetSelection();
    // Nothing selected (-1), or an index past the standards table, uses the default standard.
    if (i < 0 || i >= prep::kStandardCount) i = prep::kDefaultStandard;
    const prep::StandardRow& row = prep::StandardOf(i);
    settings_.SetStandard(TestStandardNames[static_cast<size_t>(i)]);
    settings_.SetEditionByStandard(i);
    settings_.SetCheckPeriod(row.period ? 1 : 0);
    // A standard with a period enables the period fields and disables the method check boxes; the
    // cycle fields follow the row's cycle flag.
    EnablePeriodControls(row.period, row.cycle);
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
    // Fields below CycleH belong to the period: CycleM (4) gives group start 3, PeriodS (2) gives
    // 0.
    const int first = field < CycleH ? prep::PeriodH : prep::CycleH;
    prep::Hms typed{};
    if (!ReadTimes(first, typed)) return;  // not a number: nothing stored
    // Only a number above the field's range is corrected while typing: the
    // lower limits and the cycle's tens would turn the first digit of "15"
    // or "30" into another number. The rest shows when the field is left;
    // what is stored obeys every rule at once.
    int& n = typed[static_cast<size_t>(field - first)];
    // Only a number above the field's spin maximum is cut back and shown; any other typed number
    // stays as typed in the field.
    if (n > prep::SpinMax(static_cast<prep::TimeField>(field))) {
        n = prep::SpinMax(static_cast<prep::TimeField>(field));
        ShowTime(field, n);
    }
    // The whole group obeys every rule in numbers_ even while the field still shows the raw text.
    const prep::Hms v = prep::LimitGroup(static_cast<prep::TimeField>(first), typed);
    for (int k = 0; k < 3; ++k) numbers_[static_cast<size_t>(first + k)] = v[static_cast<size_t>(k)];
    if (first == prep::PeriodH)
        StorePeriod();
    else
        StoreCycle();
}

// A group that does not read as numbers is left as typed; otherwise all three fields show the
// stored numbers.
void ConfigDialog::OnTimeLeft(TimeField field) {
    const int first = field < CycleH ? prep::PeriodH : prep::CycleH;
    prep::Hms typed{};
    if (!ReadTimes(first, typed)) return;
    for (int k = 0; k < 3; ++k) ShowTime(first + k, numbers_[static_cast<size_t>(first + k)]);
}

void ConfigDialog::ShowTime(int field, int n) {
    wxTextCtrl* e = time_[static_cast<size_t>(field)];
    // A field whose text already parses to n is left alone, so typing is not disturbed; only a
    // real rewrite moves the caret to the end.
    if (numtext::ParseLeadingIntClamped(e->GetValue().utf8_string()) == n) return;
    e->ChangeValue(wxString::Format("%d", n));
    e->SetInsertionPointEnd();
}

void ConfigDialog::OnSpin(TimeField field, int step) {
    const int max = prep::SpinMax(static_cast<prep::TimeField>(field));
    // The step starts from the stored number, not the field's text, and is clamped to 0..max.
    const int n = std::clamp(numbers_[static_cast<size_t>(field)] + step, 0, max);
    // SetValue, unlike ChangeValue, sends a text event, so OnTimeChanged stores the stepped group
    // before OnTimeLeft shows it.
    time_[static_cast<size_t>(field)]->SetValue(wxString::Format("%d", n));
    // A step is no typing: it lands on a valid number at once (41 goes to 50).
    OnTimeLeft(field);
}

void ConfigDialog::StorePeriod() {
    // The period in seconds is stored both as the stable and as the unstable period.
    const int s = prep::Seconds({numbers_[0], numbers_[1], numbers_[2]});
    settings_.SetStablePeriod(s);
    settings_.SetUnstablePeriod(s);
    ApplyConditionToDriver();
}

void ConfigDialog::StoreCycle() {
    settings_.SetCyclePeriod(prep::Seconds({numbers_[3], numbers_[4], numbers_[5]}));
    ApplyConditionToDriver();
}

// ---- methods ----

void ConfigDialog::OnMethodClicked(int method) {
    // The clicked method's trend flag is stored, then every algorithm flag is rewritten from the
    // check boxes.
    settings_.SetCheckTrend(method, methods_[static_cast<size_t>(method)]->GetValue() ? 1 : 0);
    StoreAlgorithms();
}

void ConfigDialog::StoreAlgorithms() {
    for (int m = 0; m < kMethodCount; ++m) settings_.SetCheckAlgorithm(m, methods_[static_cast<size_t>(m)]->GetValue() ? 1 : 0);
    ApplyConditionToDriver();
}

// ---- crest factor, range, sensor ----

void ConfigDialog::SetCrestFactor(bool six) {
    // Stored first, since FillCurrentRangeList reads the crest factor to choose the range row.
    settings_.SetCheckCrestFactor6(six ? 1 : 0);
    FillCurrentRangeList();
    (six ? cf6_ : cf3_)->SetValue(true);
    ApplyConditionToDriver();
}

void ConfigDialog::OnBnClickedCrestFactor3() { SetCrestFactor(false); }
void ConfigDialog::OnBnClickedCrestFactor6() { SetCrestFactor(true); }

void ConfigDialog::FillCurrentRangeList() {
    range_->Clear();
    const int code = meter_.GetModelCode();
    // A model code of 255 gets an empty list.
    if (code == 255) return;
    const RangeText* row = CurrentRangeRow(meters::RangeRowOf(code), settings_.GetCheckCrestFactor6() != 0);
    // A code without a row of its own has no list to offer.
    if (!row) return;
    // Takes at most kCurrentRangeColumns entries, stopping at a null entry or at "END".
    for (int i = 0; i < kCurrentRangeColumns && row[i] && std::string(row[i]) != "END"; ++i) range_->Append(row[i]);
    if (range_->IsEmpty()) return;
    // The stored range is looked up case-sensitively; when it is absent the first entry is taken,
    // and the choice is stored, so after a fill the settings always hold a listed range.
    const int at = range_->FindString(wxString::FromUTF8(settings_.GetCurrentRange()), true);
    range_->SetSelection(at == wxNOT_FOUND ? 0 : at);
    settings_.SetCurrentRange(range_->GetStringSelection().utf8_string());
    ApplyConditionToDriver();
}

void ConfigDialog::OnCbnCloseupCurrentRange() {
    // With no model or nothing selected, an error notice is shown and nothing is stored.
    if (meter_.GetModelCode() == 255 || range_->GetSelection() == wxNOT_FOUND) {
        platform::Notify("Application Error", "Ostrel", platform::NotifyIcon::Error);
        RedrawMain();
        return;
    }
    const std::string text = range_->GetStringSelection().utf8_string();
    settings_.SetCurrentRange(text);
    ApplyConditionToDriver();
    // A range whose text holds an 'A' disables the sensor ratio.
    sensor_->Enable(text.find('A') == std::string::npos);
}

void ConfigDialog::OnEnUpdateSensorRatio() {
    // The field keeps what is typed: rewriting it with the stored form at
    // every key turns ".5" into 15 and "2.5" less two digits into 20000. What
    // is stored is the valid ratio of the text so far, as START may come
    // before the field is left.
    settings_.SetSensor(sensor_->GetValue().utf8_string());
    ApplyConditionToDriver();
}

void ConfigDialog::OnSensorRatioLeft() {
    const wxString stored = wxString::FromUTF8(settings_.GetSensor());
    // The field is rewritten only when it differs from the stored ratio, so an unchanged field
    // keeps its caret.
    if (sensor_->GetValue() != stored) sensor_->ChangeValue(stored);
}

void ConfigDialog::ApplyConditionToDriver() {
    // The store's copy serves the report until a run takes its own.
    meter_.GetReportData().SetPreparedConditions(prep::FromSettings(settings_));
    RedrawMain();
}

// ---- report items ----

void ConfigDialog::OnBnClickedItem() {
    // Edition index 0 opens ReportItemDialog and any other edition CReportItemEd2Dialog; both edit
    // settings_ directly, and the main window is redrawn after either closes.
    if (settings_.GetEditionIndex() == 0) {
        ReportItemDialog dlg(nullptr, settings_);
        // A runner, when set, takes the place of ShowModal.
        runner_ ? runner_(dlg) : static_cast<void>(dlg.ShowModal());
    } else {
        CReportItemEd2Dialog dlg(nullptr, settings_);
        runner_ ? runner_(dlg) : static_cast<void>(dlg.ShowModal());
    }
    RedrawMain();
}
