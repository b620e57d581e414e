#pragma once
// "Report Edit": the descriptive items of the test report and which optional
// items it prints. The first-edition form and the second-edition form (also
// for EN 50564 and JIS C62301) share one table of fields; each shows its own.
// Nothing reaches the settings before OK.
#include <map>
#include <string>

#include <wx/dialog.h>

class SettingData;
class wxCheckBox;
class wxComboBox;
class wxTextCtrl;

class ReportItemEditor : public wxDialog {
public:
    // The fields of the table by control id (the form's own ones only).
    wxTextCtrl* Edit(int id) const;
    wxCheckBox* Check(int id) const;
    wxComboBox* ModeCategory() const { return category_; }
    bool HasControl(int id) const;

    void LoadItems();
    void SaveItems();
    void OnBnClickedOk();
    void OnEnKillfocusAmbientTemperature();

    // Settings texts keep line breaks as CR LF; the edit shows LF.
    static std::string ToStored(const std::string& shown);
    static std::string ToShown(const std::string& stored);

protected:
    // form 1: first edition; form 2: the others.
    ReportItemEditor(wxWindow* parent, SettingData& settings, int form);

private:
    void Build();
    void OnTextChanged(int id);

    SettingData& settings_;
    int form_;
    std::map<int, wxTextCtrl*> edits_;
    std::map<int, wxCheckBox*> checks_;
    std::map<int, std::string> lastGood_;
    wxComboBox* category_ = nullptr;
};

class ReportItemDialog : public ReportItemEditor {
public:
    ReportItemDialog(wxWindow* parent, SettingData& settings) : ReportItemEditor(parent, settings, 1) {}
};

class CReportItemEd2Dialog : public ReportItemEditor {
public:
    CReportItemEd2Dialog(wxWindow* parent, SettingData& settings) : ReportItemEditor(parent, settings, 2) {}
};
