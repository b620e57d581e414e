/*
 * Builds the About dialog: a bitmap beside the name-and-version caption in one row, with the OK
 * button right-aligned below.
 */
#include "app/AboutDlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/StepImages.h"

CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, 100, "About Dormio") {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, wxID_ANY, MakeStepBitmap(2, false)), 0, wxALL, 10);
    row->Add(new wxStaticText(this, wxID_ANY, "Dormio, Version 1.0"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 10);
    auto* col = new wxBoxSizer(wxVERTICAL);
    col->Add(row);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    // SetDefault lets Enter press OK.
    ok->SetDefault();
    col->Add(ok, 0, wxALIGN_RIGHT | wxALL, 10);
    // Fits the dialog to the sizers' minimum, so no fixed dialog size is needed.
    SetSizerAndFit(col);
}
