#pragma once
// The "Preparing for Measurement" page: nominal voltage and frequency by
// region, the standard, the measuring period and cycle, the stability
// methods, crest factor, current range and sensor ratio, and the report
// items. Every change goes at once into the settings and, where the
// measurement reads it, into the driver's report data.
#include <array>
#include <functional>

#include "app/StepPage.h"
#include "core/RunConditions.h"

class CGroupBoxEx;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxDialog;
class wxRadioButton;
class SpinArrows;
class wxTextCtrl;

class ConfigDialog : public StepPage {
public:
    enum : int {
        IDC_TITLE = 1062, IDC_REGION = 1043, IDC_VOLTAGE = 1102, IDC_FREQUENCY = 1103, IDC_STANDARD = 1132,
        IDC_PERIOD_H = 1104, IDC_PERIOD_M = 1105, IDC_PERIOD_S = 1106,
        IDC_SPIN_PERIOD_H = 1085, IDC_SPIN_PERIOD_M = 1086, IDC_SPIN_PERIOD_S = 1087,
        IDC_CYCLE_H = 1109, IDC_CYCLE_M = 1112, IDC_CYCLE_S = 1113,
        IDC_SPIN_CYCLE_H = 1088, IDC_SPIN_CYCLE_M = 1089, IDC_SPIN_CYCLE_S = 1090,
        IDC_CHECK_LR = 1151, IDC_CF3 = 1161, IDC_CF6 = 1162, IDC_CURRENT_RANGE = 1084, IDC_SENSOR = 1107,
        IDC_ITEM = 1108,
    };
    // Time fields: 0..2 period hours, minutes, seconds; 3..5 the cycle's.
    enum TimeField { PeriodH, PeriodM, PeriodS, CycleH, CycleM, CycleS };

    ConfigDialog(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter);

    bool TransferDataToWindow() override;
    // The conditions the controls show into the settings and the driver's
    // store; false (nothing written) when a field holds no number.
    bool TransferDataFromWindow() override;
    void OnMeterConnected() override;
    // The report shows this page's conditions again.
    void OnResultsDiscarded() override;

    // Handlers, callable by tests as the operator's actions.
    void OnRegionChanged();
    void OnCbnCloseupStandard();
    void OnCbnCloseupCurrentRange();
    void OnBnClickedCrestFactor3();
    void OnBnClickedCrestFactor6();
    void OnMethodClicked(int method);
    void OnTimeChanged(TimeField field);
    void OnSpin(TimeField field, int step);
    // Leaving a time field shows the numbers stored for its group.
    void OnTimeLeft(TimeField field);
    void OnEnUpdateSensorRatio();
    // Leaving the sensor ratio shows the ratio stored for it.
    void OnSensorRatioLeft();
    void OnKillFocusVoltage();
    void OnKillFocusFrequency();
    void OnBnClickedItem();
    void LoadRangeSettings();
    void FillStandardList();
    void FillCurrentRangeList();

    // The report-item editor runs modally through this (replaceable, tests).
    using EditorRunner = std::function<void(wxDialog& editor)>;
    void SetEditorRunner(EditorRunner runner) { runner_ = std::move(runner); }

    wxChoice* RegionList() const { return region_; }
    wxChoice* StandardList() const { return standard_; }
    wxChoice* CurrentRangeList() const { return range_; }
    wxTextCtrl* VoltageEdit() const { return voltage_; }
    wxTextCtrl* FrequencyEdit() const { return frequency_; }
    wxTextCtrl* TimeEdit(TimeField f) const { return time_[f]; }
    SpinArrows* TimeSpin(TimeField f) const { return spin_[f]; }
    wxCheckBox* MethodCheck(int method) const { return methods_[static_cast<size_t>(method)]; }
    wxRadioButton* CrestFactorRadio(bool six) const { return six ? cf6_ : cf3_; }
    wxTextCtrl* SensorEdit() const { return sensor_; }
    wxButton* ItemButton() const { return item_; }

private:
    void BuildControls();
    void SelectRegion(int index);
    void EnablePeriodControls(bool period, bool cycle);
    void StoreAlgorithms();
    void StorePeriod();
    void StoreCycle();
    void ApplyConditionToDriver();
    void SetCrestFactor(bool six);
    void ShowTimes(int first, const prep::Hms& v);
    void ShowTime(int field, int n);
    bool ReadTimes(int first, prep::Hms& v) const;
    bool ReadWindow(RunConditions& c) const;
    void FillStandardItems(const std::string& region);
    void RedrawMain();

    wxChoice* region_ = nullptr;
    wxChoice* standard_ = nullptr;
    wxChoice* range_ = nullptr;
    wxTextCtrl* voltage_ = nullptr;
    wxTextCtrl* frequency_ = nullptr;
    std::array<wxTextCtrl*, 6> time_{};
    std::array<SpinArrows*, 6> spin_{};
    std::array<wxCheckBox*, 5> methods_{};
    wxRadioButton* cf3_ = nullptr;
    wxRadioButton* cf6_ = nullptr;
    wxTextCtrl* sensor_ = nullptr;
    wxButton* item_ = nullptr;
    // Hours, minutes, seconds of the period and of the cycle, as stored: a
    // field still being typed into may show another number.
    std::array<int, 6> numbers_{};
    EditorRunner runner_;
};
