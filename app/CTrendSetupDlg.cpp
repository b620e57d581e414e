/*
 * Edits a trend record in a dialog: common settings on the left, and on the right a grid with one
 * row per trace for its function, scale bounds, colour and on/off tick. The constructor loads the
 * record into the controls, and each change marks the dialog modified and enables Apply. Apply and
 * OK write the controls back into the record and announce it with commands. The grid's editable
 * cells follow a column mask per row, and UpdateScaleColumns recomputes it whenever Auto Scale or
 * a trace's function changes.
 */
#include "app/CTrendSetupDlg.h"

#include <algorithm>

#include <cmath>

#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/AppCommands.h"
#include "core/NameTables.h"
#include "core/NumberText.h"
#include "core/TrendPoints.h"
#include "core/TrendSetup.h"
#include "platform/Notifier.h"

namespace {
// One bit per grid column, bits 0 to 4 for the five columns Build inserts; a set bit makes that
// cell editable.
constexpr uint32_t kAllColumns = 0x1F;
constexpr int kColFunction = 1, kColUpper = 2, kColLower = 3, kColColour = 4;
}  // namespace

const std::vector<uint32_t>& CTrendSetupDlg::ColourChoices() {
    static const std::vector<uint32_t> colours = {0x00FFFF, 0x00FF00, 0xFF00FF, 0xFFFF00, 0x0000FF, 0x00A0FF,
                                                  0xFFA000, 0xC0C0C0, 0xFF0000, 0x808000, 0x800080, 0x800000,
                                                  0x008080, 0x000080, 0x000000, 0xFFFFFF};
    return colours;
}

// The order matters: the grid needs its columns before rows can be filled, and its rows before
// UpdateScaleColumns can set their masks. AutoSizeColumns must run before FitToColumns, which
// reads the column widths. SetModified(false) leaves Apply disabled whatever filling the controls
// may have triggered.
CTrendSetupDlg::CTrendSetupDlg(wxWindow* parent, TrendSetup& record, bool harmonicsOption)
    : wxDialog(parent, 359, "Trend Detail", wxDefaultPosition, wxSize(486, 330)),
      record_(record),
      harmonics_(harmonicsOption) {
    Build();
    FillTraceList();
    UpdateScaleColumns();
    SetModified(false);
    list_->AutoSizeColumns(-1);
    RefreshRows();
    FitToColumns();
}

// Sizes only grow, through std::max, so a list already larger than its contents is never shrunk.
void CTrendSetupDlg::FitToColumns() {
    // The list as wide as its columns (and a scroll bar), the buttons under
    // its right end, the dialog around both.
    int columns = 0;
    for (int c = 0; c < list_->GetColumnCount(); ++c) columns += list_->GetColumnWidth(c);
    const wxRect l = list_->GetRect();
    // Every trace in sight: the header row and the eleven traces.
    const int rows = (list_->GetItemCount() + 1) * list_->RowHeight() + 6;
    list_->SetSize(l.x, l.y, std::max(l.width, columns + 24), std::max(l.height, rows));
    const int right = list_->GetRect().GetRight();
    const int y = list_->GetRect().GetBottom() + 8;
    // The buttons are placed right to left with 12 px gaps: Apply ends at the list's right edge,
    // then Cancel, then OK leftmost.
    int x = right + 1;
    for (wxWindow* b : {FindWindow(IdApply), FindWindow(wxID_CANCEL), FindWindow(wxID_OK)}) {
        x -= b->GetSize().x;
        b->Move(x, y);
        x -= 12;
    }
    SetClientSize(right + 12, FindWindow(wxID_OK)->GetRect().GetBottom() + 10);
}

void CTrendSetupDlg::Build() {
    // Laid out from the controls' own sizes: the toolkit's spin button is two
    // side-by-side buttons, and a fixed narrow cell would hide its "+".
    auto* common = new wxStaticBox(this, wxID_ANY, "Common", wxPoint(10, 8), wxSize(136, 118));
    scaleValue_ = new wxCheckBox(this, 1180, "Scale Value", wxPoint(18, 30));
    auto* graticuleLabel = new wxStaticText(this, 1182, "Graticule", wxPoint(18, 62));
    auto* timeLabel = new wxStaticText(this, 1193, "TimeRange", wxPoint(18, 94));
    // The fields start 8 px after the wider of the two labels; for label widths 50 and 60 that is
    // 18 + 60 + 8 = 86.
    const int fieldX = 18 + std::max(graticuleLabel->GetBestSize().x, timeLabel->GetBestSize().x) + 8;
    graticule_ = new wxChoice(this, 1181, wxPoint(fieldX, 56), wxDefaultSize);
    for (const char* n : OffOnNames) graticule_->Append(n);
    graticule_->SetSize(std::max(60, graticule_->GetBestSize().x), -1);
    time_ = new wxTextCtrl(this, 1187, "", wxPoint(fieldX, 88), wxSize(48, -1), wxTE_RIGHT);
    spin_ = new wxSpinButton(this, 1188, wxPoint(fieldX + 50, 88), wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS);
    spin_->SetSize(spin_->GetBestSize().x, time_->GetSize().y);
    // Same bounds as the clamps in FillTraceList, StoreToRecord and OnTimeEditKillFocus.
    spin_->SetRange(1, 1200);
    auto* unit = new wxStaticText(this, wxID_ANY, "(sec/div)", wxPoint(fieldX, 88 + time_->GetSize().y + 2));
    const int boxRight = std::max({scaleValue_->GetRect().GetRight(), graticule_->GetRect().GetRight(),
                                   spin_->GetRect().GetRight(), unit->GetRect().GetRight()}) + 8;
    const int boxBottom = unit->GetRect().GetBottom() + 8;
    common->SetSize(boxRight - 10, boxBottom - 8);
    const int listX = boxRight + 10;
    autoScale_ = new wxCheckBox(this, 1179, "Auto Scale", wxPoint(listX + 4, 12));
    list_ = new CSetupListCtrl(this, 1178, wxPoint(listX, 34), wxSize(314, 226));
    auto* ok = new wxButton(this, wxID_OK, "OK", wxPoint(214, 268), wxSize(75, 26));
    new wxButton(this, wxID_CANCEL, "Cancel", wxPoint(301, 268), wxSize(75, 26));
    apply_ = new wxButton(this, IdApply, "Apply", wxPoint(390, 268), wxSize(75, 26));
    ok->SetDefault();

    static constexpr const char* kTitles[5] = {"Trace", "Function", "Upper", "Lower", "Color"};
    static constexpr int kKinds[5] = {1, 10, 4, 5, 7};
    for (int c = 0; c < 5; ++c) {
        list_->InsertColumn(c, kTitles[c], wxALIGN_RIGHT, 10);
        list_->AddColumnKind(kKinds[c]);
    }
    list_->ClearColumnChoices(7);
    for (uint32_t colour : ColourChoices()) list_->AddColumnChoice(7, std::to_string(colour));
    // A drop-down closed on the Function column can change which scale cells are editable, so
    // masks are recomputed before the change is recorded.
    list_->SetNotifyCallback([this](CSetupListCtrl*, int code, int, const void* data) {
        if (code == WM_SETUPLIST_COMBOEND && data && static_cast<const ListComboEnd*>(data)->column == kColFunction)
            UpdateScaleColumns();
        OnListNotify(code);
    });

    autoScale_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnAutoScale(); });
    scaleValue_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { SetModified(true); });
    graticule_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { SetModified(true); });
    time_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { SetModified(true); });
    time_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        // Skip lets the normal focus handling go on before the typed value is checked.
        e.Skip();
        OnTimeEditKillFocus();
    });
    // SetValue, unlike ChangeValue, raises wxEVT_TEXT, so a spin also marks the dialog modified.
    spin_->Bind(wxEVT_SPIN, [this](wxSpinEvent& e) { time_->SetValue(std::to_string(e.GetPosition())); });
    apply_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); });
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); });
}

void CTrendSetupDlg::FillTraceList() {
    autoScale_->SetValue(record_.autoRange != 0);
    // Any graticule value other than 1 shows as the first choice.
    graticule_->SetSelection(record_.graticule == 1 ? 1 : 0);
    scaleValue_->SetValue(record_.yScale != 0);
    const int tdiv = std::clamp(record_.tdivTime, 1, 1200);
    // ChangeValue raises no wxEVT_TEXT, so loading does not mark the dialog modified.
    time_->ChangeValue(std::to_string(tdiv));
    spin_->SetValue(tdiv);
    functionNames_.clear();
    for (const TrendFunction& f : TrendFunctionTable)
        if (f.hidden != 1) functionNames_.push_back(f.name);
    list_->DeleteAllItems();
    for (int row = 0; row < TrendSetup::TraceCount; ++row) {
        // Column 0 inserts the row; the other columns fill it. The full masks here are replaced by
        // UpdateScaleColumns.
        list_->SetCell(row, 0, "TRACE" + std::to_string(row + 1), kAllColumns);
        list_->SetCell(row, kColFunction, TrendFunctionName(record_.traceFunction[row]), kAllColumns);
        list_->SetCell(row, kColUpper, FormatLikeTemplate("", record_.traceUpper[row], 11, 0), kAllColumns);
        list_->SetCell(row, kColLower, FormatLikeTemplate("", record_.traceLower[row], 11, 0), kAllColumns);
        list_->SetCell(row, kColColour, std::to_string(record_.traceColor[row]), kAllColumns);
        list_->CheckItem(row, record_.traceOn[row] != 0);
    }
}

void CTrendSetupDlg::SetModified(bool on) {
    modified_ = on;
    apply_->Enable(on);
}

void CTrendSetupDlg::UpdateScaleColumns() {
    const bool autoScale = autoScale_->GetValue();
    for (int row = 0; row < list_->GetItemCount(); ++row) {
        // Example: Auto Scale on and row 10 without the harmonics option gives 0x1F & ~0x02 =
        // 0x1D, then & ~0x0C = 0x11, then & ~0x11 = 0, so the whole row is read-only.
        uint32_t mask = kAllColumns & ~(1u << kColFunction);
        if (autoScale) mask &= ~((1u << kColUpper) | (1u << kColLower));
        if (row == 10 && !harmonics_) mask &= ~((1u << 0) | (1u << kColColour));
        list_->SetItemData(row, mask);
    }
    list_->Refresh(false);
    // Restores Apply to the modified flag.
    apply_->Enable(modified_);
}

// A name not in the list yields one past the last index rather than -1.
int CTrendSetupDlg::FindFunctionIndex(const std::string& name) const {
    for (size_t i = 0; i < functionNames_.size(); ++i)
        if (functionNames_[i] == name) return static_cast<int>(i);
    return static_cast<int>(functionNames_.size());
}

// Compares against the record before StoreToRecord overwrites it; called later, nothing would
// differ. It only raises functionChanged_, never lowers it.
void CTrendSetupDlg::CollectFunctionChanges() {
    for (int row = 0; row < list_->GetItemCount(); ++row)
        if (FindFunctionIndex(list_->GetItemText(row, kColFunction)) != record_.traceFunction[row])
            functionChanged_ = true;
}

void CTrendSetupDlg::StoreToRecord() {
    record_.autoRange = autoScale_->GetValue() ? 1 : 0;
    record_.graticule = graticule_->GetSelection() == 1 ? 1 : 0;
    record_.yScale = scaleValue_->GetValue() ? 1 : 0;
    // The typed text is clamped again, so a value never checked on focus loss still stays within
    // 1..1200.
    record_.tdivTime = std::clamp(numtext::ParseLeadingIntClamped(time_->GetValue().ToStdString()), 1, 1200);
    // Text that does not parse, or parses to infinity or NaN, stores 0; the rest is rounded to
    // float precision.
    auto number = [](const std::string& text) {
        double v = 0;
        if (!numtext::ParseLeadingDouble(text, v) || !std::isfinite(v)) v = 0;
        return static_cast<double>(static_cast<float>(v));
    };
    // Bounded by both counts so a grid with more rows than traces cannot write past the record's
    // arrays.
    for (int row = 0; row < list_->GetItemCount() && row < TrendSetup::TraceCount; ++row) {
        record_.traceOn[row] = list_->IsItemChecked(row) ? 1 : 0;
        record_.traceUpper[row] = number(list_->GetItemText(row, kColUpper));
        record_.traceLower[row] = number(list_->GetItemText(row, kColLower));
        record_.traceColor[row] = numtext::ParseLeadingIntClamped(list_->GetItemText(row, kColColour));
        record_.traceFunction[row] = FindFunctionIndex(list_->GetItemText(row, kColFunction));
    }
}

void CTrendSetupDlg::OnApply() {
    CollectFunctionChanges();
    StoreToRecord();
    SetModified(false);
    Send(ID_TREND_SETUP_CHANGED);
}

void CTrendSetupDlg::OnOk() {
    CollectFunctionChanges();
    StoreToRecord();
    SetModified(false);
    // The function change is announced before the general setup change.
    if (functionChanged_) Send(ID_TREND_FUNCTION_CHANGED);
    Send(ID_TREND_SETUP_CHANGED);
    if (IsModal()) EndModal(wxID_OK);
}

void CTrendSetupDlg::OnAutoScale() {
    SetModified(true);
    UpdateScaleColumns();
}

void CTrendSetupDlg::OnTimeEditKillFocus() {
    const std::string typed = time_->GetValue().utf8_string();
    const int v = numtext::ParseLeadingIntClamped(typed);
    const int bound = std::clamp(v, 1, 1200);
    spin_->SetValue(bound);
    // Example: "0050" parses to 50, but "50" differs from the text, so the field is rewritten to
    // "50". It was all digits and in range, so no message appears.
    if (std::to_string(bound) == typed) return;
    time_->ChangeValue(std::to_string(bound));
    // The nearest value stands in for what was typed: say so. Not from
    // inside the focus change, which a message box would disturb.
    const bool wasNumber = !typed.empty() && numtext::AllDigits(typed);
    // Text with a non-digit, or a number outside 1..1200 such as 2000, gets the message after the
    // focus change finishes.
    if (!wasNumber || v != bound)
        CallAfter([] {
            platform::Notify("Please enter an integer between 1 and 1200.", "Ostrel", platform::NotifyIcon::Exclamation);
        });
}

void CTrendSetupDlg::OnListNotify(int code) {
    // A header click flips its box and sets every row to match; RefreshRows then recomputes the
    // box from the rows.
    if (code == WM_SETUPLIST_HEADERCHECK) {
        const bool tick = list_->GetHeaderImage() == 0;
        list_->SetHeaderImage(tick ? 1 : 0);
        SetAllChecks(tick);
    }
    if (code == WM_SETUPLIST_CHECKCLICK || code == WM_SETUPLIST_HEADERCHECK) RefreshRows();
    SetModified(true);
}

void CTrendSetupDlg::SetAllChecks(bool checked) {
    for (int row = 0; row < list_->GetItemCount(); ++row) list_->CheckItem(row, checked);
}

void CTrendSetupDlg::RefreshRows() {
    // The box is ticked only when there is at least one row and every row is checked; an empty
    // grid shows it empty.
    bool all = list_->GetItemCount() > 0;
    for (int row = 0; row < list_->GetItemCount(); ++row) all = all && list_->IsItemChecked(row);
    list_->SetHeaderImage(all ? 1 : 0);
}
