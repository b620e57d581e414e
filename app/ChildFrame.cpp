/*
 * Builds the single document panel: one ScrollPrintView over the document, given the page context,
 * settings and report, stretched by a vertical sizer to fill the panel.
 */
#include "app/ChildFrame.h"

#include <wx/sizer.h>

#include "app/ScrollPrintView.h"

CChildFrame::CChildFrame(wxWindow* parent, CDormioDoc* document, PageContext& context, const SettingData& settings,
                         ReportTable& report)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), document_(document) {
    view_ = new ScrollPrintView(this, document, context, settings, report);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view_, 1, wxEXPAND);
    SetSizer(sizer);
}
