#pragma once
// The "Trend Detail" dialog: auto scale, scale texts, graticule, time per
// division and, per trend trace, its check, limits and colour in the settings
// grid. Apply and OK write the application's record at once and ask the
// graphs to redraw; the caller keeps a copy to put back on Cancel.
#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include "app/CSetupListCtrl.h"

struct TrendSetup;

class CTrendSetupDlg : public wxDialog {
public:
    static constexpr int IdApply = 12321;
    // The sixteen colour choices (0x00BBGGRR).
    static const std::vector<uint32_t>& ColourChoices();

    CTrendSetupDlg(wxWindow* parent, TrendSetup& record, bool harmonicsOption);

    // Sends a command to the main window; set by the page that opens the
    // dialog (none: nothing is sent). Tests record it.
    std::function<void(int id)> sendCommand;

    void UpdateScaleColumns();
    void StoreToRecord();
    void CollectFunctionChanges();
    int FindFunctionIndex(const std::string& name) const;
    void RefreshRows();
    void SetAllChecks(bool checked);

    // What the buttons and controls do, public so tests press them.
    void OnApply();
    void OnOk();
    void OnAutoScale();
    void OnTimeEditKillFocus();
    void OnListNotify(int code);

    CSetupListCtrl* List() const { return list_; }
    wxCheckBox* AutoScale() const { return autoScale_; }
    wxTextCtrl* TimeEdit() const { return time_; }
    wxSpinButton* TimeSpin() const { return spin_; }
    wxButton* ApplyButton() const { return apply_; }
    bool IsModified() const { return modified_; }

private:
    void Send(int id) {
        if (sendCommand) sendCommand(id);
    }
    void Build();
    void FitToColumns();
    void FillTraceList();
    void SetModified(bool on);

    TrendSetup& record_;
    bool harmonics_;
    bool modified_ = false;
    bool functionChanged_ = false;
    std::vector<std::string> functionNames_;
    CSetupListCtrl* list_ = nullptr;
    wxCheckBox* autoScale_ = nullptr;
    wxCheckBox* scaleValue_ = nullptr;
    wxChoice* graticule_ = nullptr;
    wxTextCtrl* time_ = nullptr;
    wxSpinButton* spin_ = nullptr;
    wxButton* apply_ = nullptr;
};
