#include "app/StepPage.h"

StepPage::StepPage(wxWindow* parent, SettingData& settings, QMConnect& meter, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxSize(262, 600), wxBORDER_NONE), settings_(settings), meter_(meter) {}
