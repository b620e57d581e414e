/*
 * Stores the three shared references for derived pages on a borderless 262 x 600 panel.
 */
#include "app/StepPage.h"

StepPage::StepPage(wxWindow* parent, PageContext& context, SettingData& settings, QMConnect& meter, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxSize(262, 600), wxBORDER_NONE),
      context_(context),
      settings_(settings),
      meter_(meter) {}
