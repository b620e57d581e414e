/*
 * Builds the report-item editor from one static table of fields and moves their values between the
 * controls and SettingData. For each table row whose forms bits match the form, Build creates a
 * check box, the mode-category combo box or an edit inside its group frame, and records it in the
 * id maps. LoadItems then fills the controls from the settings and seeds the last accepted texts.
 * While the user types, each text edit is held to its byte limit by reverting to that last
 * accepted text. Only OK calls SaveItems, which writes every shown control back, turning LF breaks
 * into CR LF.
 */
#include "app/ReportItemDialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/CDisMenuEdit.h"
#include "app/DormioApp.h"
#include "core/NameTables.h"
#include "core/SettingData.h"

namespace {

// The kind picks the control Build makes and the branch LoadItems and SaveItems take; the group
// picks the frame.
enum Kind { Line, Multi, CheckBox, Temperature, Category };
enum Group { Appliance, Parameters, MeasureData, Laboratory };

// One row per control. get and set are only filled for text kinds; check boxes go through the key
// and the item flags, the category through its index.
struct Field {
    int id;
    Kind kind;
    const char* label;
    int limit;  // bytes of the stored text (CR LF line breaks)
    int key;
    // A bit mask tested against the form number: form 1 takes rows with 1 or 3, form 2 rows with 2
    // or 3.
    int forms;  // 1 first edition, 2 the others, 3 both
    Group group;
    std::string (SettingData::*get)() const = nullptr;
    void (SettingData::*set)(const std::string&) = nullptr;
};

// Expands to the getter and setter member pointers of one settings text, so each row names its
// text once.
#define TEXT(name) &SettingData::Get##name, &SettingData::Set##name
// The order of the rows is the order of the controls inside each group frame.
const Field kFields[] = {
    {1069, Line, "Brand", 39, KeyBrand, 3, Appliance, TEXT(Brand)},
    {1071, Line, "Type", 39, KeyType, 3, Appliance, TEXT(Type)},
    {1070, Line, "Model", 39, KeyModel, 3, Appliance, TEXT(Model)},
    {1047, Line, "Serial", 39, KeySerial, 3, Appliance, TEXT(Serial)},
    {1072, CheckBox, "Product description, as appropriate", 0, KeyCheckProduct, 3, Appliance},
    {1073, Multi, "", 2048, KeyTextProduct, 3, Appliance, TEXT(TextProduct)},
    {1138, CheckBox, "Details of manufacture marked on the product(if any)", 0, KeyCheckDetails, 3, Appliance},
    {3048, Multi, "", 2048, KeyTextDetails, 3, Appliance, TEXT(TextDetails)},
    {1129, Line, "Name of mode", 39, KeyModeName, 2, Appliance, TEXT(ModeName)},
    {1130, Category, "Mode category", 0, KeyModeCategory, 2, Appliance},
    {1140, CheckBox, "Detail Measured Data", 0, KeyCheckDetailMeasure, 3, MeasureData},
    {1058, CheckBox, "Description of how the appliance mode was selected or programmed", 0, KeyCheckDescription, 1,
     Parameters},
    {3050, Multi, "", 2048, KeyTextDescription, 1, Parameters, TEXT(TextDescription)},
    {1135, CheckBox, "If applicable, technical justification of inappropriateness for intended use", 0,
     KeyCheckTechJustification, 2, Parameters},
    {1136, Multi, "", 2048, KeyTextTechJustification, 2, Parameters, TEXT(TextTechJustification)},
    {1059, CheckBox, "Any notes regarding the operation of the appliance (equipment)", 0, KeyCheckAnyNotes, 3,
     Parameters},
    {3051, Multi, "", 2048, KeyTextAnyNotes, 3, Parameters, TEXT(TextAnyNotes)},
    {1141, Temperature, "Ambient temperature", 6, KeyAmbient, 3, Parameters, TEXT(Ambient)},
    {1127, CheckBox, "Other Ambient Infomation", 0, KeyCheckAmbientConditions, 2, Parameters},
    {1128, Line, "", 39, KeyTextAmbientConditions, 2, Parameters, TEXT(TextAmbientConditions)},
    {1142, CheckBox, "Information and documentation on the instrumentation", 0, KeyCheckInformation, 3, Parameters},
    {1143, Multi, "", 2048, KeyTextInformation, 3, Parameters, TEXT(TextInformation)},
    {1144, Line, "Test Report No./reference", 39, KeyReportNo, 3, Laboratory, TEXT(ReportNo)},
    {1123, CheckBox, "Applicant name and address", 0, KeyCheckApplicant, 2, Laboratory},
    {1124, Line, "", 2048, KeyTextApplicant, 2, Laboratory, TEXT(TextApplicant)},
    {1145, CheckBox, "Laboratory name and address", 0, KeyCheckLaboName, 3, Laboratory},
    {1146, Line, "", 2048, KeyTextLaboName, 3, Laboratory, TEXT(TextLaboName)},
    {1147, CheckBox, "Test Officer", 0, KeyCheckOfficer, 3, Laboratory},
    {1148, Line, "", 2048, KeyTextOfficer, 3, Laboratory, TEXT(TextOfficer)},
    {1125, CheckBox, "Approver", 0, KeyCheckApprover, 2, Laboratory},
    {1126, Line, "", 2048, KeyTextApprover, 2, Laboratory, TEXT(TextApprover)},
    {1149, CheckBox, "Remarks column", 0, KeyCheckRemarks, 3, Laboratory},
    {1150, Multi, "", 2048, KeyTextRemarks, 3, Laboratory, TEXT(TextRemarks)},
};
#undef TEXT

// Indexed by Group; Build maps groups 0 to 3 onto three columns.
const char* const kGroupTitles[4] = {"Appliance details", "Test Parameters", "Measure data, for each mode as applicable",
                                     "Test and laboratory details"};

// Long check-box captions over two lines, broken at a blank.
wxString Wrapped(const char* text, size_t width = 34) {
    // Only one break is made, at the last blank at or before the width. For example, "Product
    // description, as appropriate" is 35 characters, and its blank at index 23 becomes the break.
    // A rest longer than the width stays on the second line.
    std::string s = text;
    if (s.size() <= width) return s;
    const size_t at = s.rfind(' ', width);
    if (at != std::string::npos) s[at] = '\n';
    return s;
}

constexpr int kLabelWidth = 110;

// Linear search over the table; null for an id that is in no row.
const Field* FieldOf(int id) {
    for (const Field& f : kFields)
        if (f.id == id) return &f;
    return nullptr;
}

}  // namespace

// Loading after Build is needed because LoadItems reaches the controls through the id maps that
// Build fills.
ReportItemEditor::ReportItemEditor(wxWindow* parent, SettingData& settings, int form)
    : wxDialog(parent, wxID_ANY, "Report Edit", wxPoint(0, 0), wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      settings_(settings), form_(form) {
    Build();
    LoadItems();
}

void ReportItemEditor::Build() {
    // The three vertical sizers are the columns; the group frames are added to them before any
    // field.
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer* column[3] = {new wxBoxSizer(wxVERTICAL), new wxBoxSizer(wxVERTICAL), new wxBoxSizer(wxVERTICAL)};
    wxStaticBoxSizer* groups[4];
    // Appliance | test parameters with the measure data | laboratory.
    const int columnOf[4] = {0, 1, 1, 2};
    for (int g = 0; g < 4; ++g) {
        // Controls are created with the static box as parent, so they sit inside the frame that
        // the group sizer draws.
        groups[g] = new wxStaticBoxSizer(wxVERTICAL, this, kGroupTitles[g]);
        // GTK does not widen a frame for its heading; a narrow column cut it off.
        groups[g]->SetMinSize(groups[g]->GetStaticBox()->GetTextExtent(kGroupTitles[g]).x + 24, 0);
        column[columnOf[g]]->Add(groups[g], 0, wxEXPAND | wxALL, 5);
    }
    for (const Field& f : kFields) {
        // Rows of the other form get no control and no map entry, so Edit and Check return null
        // for them.
        if (!(f.forms & form_)) continue;
        wxStaticBoxSizer* box = groups[f.group];
        wxWindow* parent = box->GetStaticBox();
        switch (f.kind) {
        case CheckBox: {
            auto* c = new wxCheckBox(parent, f.id, Wrapped(f.label));
            checks_[f.id] = c;
            box->Add(c, 0, wxLEFT | wxRIGHT | wxTOP, 4);
            break;
        }
        case Category: {
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            // The label at its own width leaves the longest category more room.
            auto* label = new wxStaticText(parent, wxID_ANY, Wrapped(f.label, 18));
            // Capped at kLabelWidth; a short label takes its text width plus 8, leaving the rest
            // of the row to the combo box.
            label->SetMinSize(wxSize(std::min(kLabelWidth, label->GetBestSize().x + 8), -1));
            row->Add(label, 0, wxALIGN_CENTER_VERTICAL);
            wxArrayString names;
            for (const char* n : ModeCategoryNames) names.Add(n);
            // The list is sorted, so the combo box's indices follow the sorted order of the names.
            category_ = new wxComboBox(parent, f.id, wxString(), wxDefaultPosition, wxSize(190, -1), names, wxCB_SORT);
            // Wide enough for the longest category beside its drop-down button.
            int longest = 0;
            for (const wxString& n : names) longest = std::max(longest, category_->GetTextExtent(n).x);
            // The extra 52 pixels leave room for the drop-down button; the width never goes below
            // 190.
            category_->SetMinSize(wxSize(std::max(190, longest + 52), -1));
            row->Add(category_, 1);
            box->Add(row, 0, wxEXPAND | wxALL, 4);
            break;
        }
        default: {
            const bool multi = f.kind == Multi;
            // Multi-line edits and edits without their own label take 210 pixels, and labelled
            // single-line edits take 110. Only multi-line edits get a fixed height of 62.
            auto* e = new CDisMenuEdit(parent, f.id, wxString(), wxDefaultPosition, wxSize(multi || !*f.label ? 210 : 110, multi ? 62 : -1),
                                       multi ? wxTE_MULTILINE : (f.kind == Temperature ? wxTE_RIGHT : 0));
            edits_[f.id] = e;
            if (f.kind == Temperature) {
                // For the temperature the limit is enforced by the control in characters, not by
                // OnTextChanged in bytes.
                e->SetMaxLength(f.limit);
                e->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& ev) {
                    // Skipped so that the control's own focus handling still runs before the value
                    // is normalized.
                    ev.Skip();
                    OnEnKillfocusAmbientTemperature();
                });
                auto* row = new wxBoxSizer(wxHORIZONTAL);
                row->Add(new wxStaticText(parent, wxID_ANY, Wrapped(f.label, 18), wxDefaultPosition, wxSize(kLabelWidth, -1)), 0,
                         wxALIGN_CENTER_VERTICAL);
                e->SetMinSize(wxSize(70, -1));
                row->Add(e, 0);
                row->Add(new wxStaticText(parent, wxID_ANY, "degree"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
                box->Add(row, 0, wxEXPAND | wxALL, 4);
            } else if (*f.label) {
                auto* row = new wxBoxSizer(wxHORIZONTAL);
                row->Add(new wxStaticText(parent, wxID_ANY, Wrapped(f.label, 18), wxDefaultPosition, wxSize(kLabelWidth, -1)), 0,
                         wxALIGN_CENTER_VERTICAL);
                row->Add(e, 1);
                box->Add(row, 0, wxEXPAND | wxALL, 4);
            } else {
                // The edit under its check box.
                box->Add(e, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
            }
            // Every text edit but the temperature is checked on each change against its stored
            // byte limit.
            if (f.kind != Temperature) {
                const int id = f.id;
                e->Bind(wxEVT_TEXT, [this, id](wxCommandEvent&) { OnTextChanged(id); });
            }
            break;
        }
        }
    }
    for (wxBoxSizer* c : column) columns->Add(c, 0, wxEXPAND);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(columns, 1, wxEXPAND | wxALL, 5);
    auto* buttons = new wxStdDialogButtonSizer();
    auto* ok = new wxButton(this, wxID_OK, "OK");
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, "Cancel"));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizer(top);
    // Fit sizes the dialog to the sizers, and the fitted size becomes the minimum so the columns
    // are never squeezed.
    Fit();
    SetMinSize(GetSize());
    // The handler does not skip the event, so OnBnClickedOk alone saves and closes; Cancel keeps
    // the settings untouched.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedOk(); });
}

wxTextCtrl* ReportItemEditor::Edit(int id) const {
    auto it = edits_.find(id);
    return it == edits_.end() ? nullptr : it->second;
}

wxCheckBox* ReportItemEditor::Check(int id) const {
    auto it = checks_.find(id);
    return it == checks_.end() ? nullptr : it->second;
}

bool ReportItemEditor::HasControl(int id) const {
    // The category is found by its window id, because it has no map entry.
    return Edit(id) || Check(id) || (category_ && category_->GetId() == id);
}

// Adds CR before each LF that lacks one; existing CR LF pairs and lone CRs pass through. For
// example "a\nb" (3 bytes) becomes "a\r\nb" (4 bytes).
std::string ReportItemEditor::ToStored(const std::string& shown) {
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\n' && (i == 0 || shown[i - 1] != '\r')) out += '\r';
        out += shown[i];
    }
    return out;
}

// Drops only a CR that is directly followed by LF, so a lone CR stays in the shown text.
std::string ReportItemEditor::ToShown(const std::string& stored) {
    std::string out;
    for (size_t i = 0; i < stored.size(); ++i)
        if (!(stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n')) out += stored[i];
    return out;
}

void ReportItemEditor::OnTextChanged(int id) {
    wxTextCtrl* e = Edit(id);
    const Field* f = FieldOf(id);
    if (!e || !f) return;
    // The length is measured in UTF-8 bytes, so a non-ASCII character counts more than once.
    const std::string now = e->GetValue().utf8_string();
    // The limit is the settings file's: bytes of the stored form, so that
    // nothing typed is cut away when the file is written.
    if (static_cast<int>(ToStored(now).size()) > f->limit) {
        // ChangeValue sends no text event, so restoring the old text does not call this handler
        // again. The caret is clamped to the shorter text's end. For example, with a limit of 39
        // the byte that would make 40 undoes the whole edit.
        const long at = e->GetInsertionPoint();
        e->ChangeValue(wxString::FromUTF8(lastGood_[id]));
        e->SetInsertionPoint(std::min(at, e->GetLastPosition()));
        CDormioApp::ShowInputTooLongMessage(this);
        return;
    }
    // The accepted text becomes the one a later overlong edit falls back to.
    lastGood_[id] = now;
}

void ReportItemEditor::LoadItems() {
    for (const Field& f : kFields) {
        if (!(f.forms & form_)) continue;
        if (f.kind == CheckBox) {
            // Any non-zero flag checks the box.
            checks_[f.id]->SetValue(settings_.GetItemFlag(f.key) != 0);
        } else if (f.kind == Category) {
            const int index = settings_.GetModeCategoryIndex();
            // A stored index outside the name table is shown as entry 1.
            category_->SetSelection(index >= 0 && index < static_cast<int>(ModeCategoryNames.size()) ? index : 1);
        } else {
            const std::string shown = ToShown((settings_.*f.get)());
            // Seeds the fallback for OnTextChanged; without it the first overlong edit would
            // revert to an empty entry.
            lastGood_[f.id] = shown;
            edits_[f.id]->ChangeValue(wxString::FromUTF8(shown));
        }
    }
}

void ReportItemEditor::SaveItems() {
    for (const Field& f : kFields) {
        if (!(f.forms & form_)) continue;
        if (f.kind == CheckBox) {
            // Check boxes are stored as 1 or 0 under their table key.
            settings_.SetItemOnOff(f.key, checks_[f.id]->GetValue() ? 1 : 0);
        } else if (f.kind == Category) {
            // A typed name counts when it is one of the five; other text keeps the stored category.
            int index = category_->GetSelection();
            // Text typed into the combo box gives no selection, so an exact match of a list entry
            // is looked up instead.
            if (index == wxNOT_FOUND) index = category_->FindString(category_->GetValue());
            if (index != wxNOT_FOUND) settings_.SetModeCategoryIndex(index);
        } else {
            (settings_.*f.set)(ToStored(edits_[f.id]->GetValue().utf8_string()));
        }
    }
}

void ReportItemEditor::OnBnClickedOk() {
    SaveItems();
    // When shown without ShowModal there is no modal loop to end, so only the return code records
    // the OK.
    if (IsModal())
        EndModal(wxID_OK);
    else
        SetReturnCode(wxID_OK);
}

// 1141 is the temperature row, which is in both forms, so its edit exists whichever form was
// built.
void ReportItemEditor::OnEnKillfocusAmbientTemperature() { CDormioApp::NormalizeDecimalEdit(Edit(1141)); }
