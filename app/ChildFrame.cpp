#include "app/ChildFrame.h"

#include <wx/sizer.h>

#include "app/ScrollPrintView.h"

CChildFrame::CChildFrame(wxWindow* parent, CDormioDoc* document)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), document_(document) {
    view_ = new ScrollPrintView(this, document);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view_, 1, wxEXPAND);
    SetSizer(sizer);
}
