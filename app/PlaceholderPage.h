#pragma once
// The page that stands in for a step page until its own page is built in:
// the step's name in a framed box and a short note.
#include "app/StepPage.h"

class PlaceholderPage : public StepPage {
public:
    PlaceholderPage(wxWindow* parent, SettingData& settings, QMConnect& meter, const wxString& title,
                    const wxString& note);
};
