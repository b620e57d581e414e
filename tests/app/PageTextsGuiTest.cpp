// Every caption on the step pages and the measuring monitor is shown whole:
// a control narrower than its text clips it, and GTK complains on each layout.
#include <algorithm>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>

#include "GuiTestMain.h"
#include "app/ConfigDialog.h"
#include "app/MainFrame.h"
#include "app/MeasureConfigDialog.h"
#include "app/ScrollPrintView.h"
#include "core/SettingData.h"
#include "app/StepMenuDialog.h"
#include "app/StepMenuFrame.h"
#include "app/StepPage.h"

namespace {

class PageTexts : public AppFixture {};

bool Captioned(wxWindow* c) {
    return (dynamic_cast<wxCheckBox*>(c) || dynamic_cast<wxRadioButton*>(c) || dynamic_cast<wxButton*>(c) ||
            dynamic_cast<wxStaticText*>(c)) &&
           !c->GetLabel().Trim().empty();
}

// The room a caption needs: a button's best size has padding to spare, so
// only its text (with a small margin) counts.
int Needed(wxWindow* c) {
    if (dynamic_cast<wxButton*>(c)) return c->GetTextExtent(c->GetLabel()).x + 8;
    return c->GetBestSize().x;
}

// Captioned controls narrower than their text, and captions that run into a
// field, a list or another caption beside them.
void CollectClipped(wxWindow* w, std::vector<std::string>& out) {
    std::vector<wxWindow*> leaves;
    for (wxWindow* c : w->GetChildren()) {
        if (!c->IsShown()) continue;
        if (Captioned(c) || dynamic_cast<wxTextCtrl*>(c) || dynamic_cast<wxChoice*>(c)) leaves.push_back(c);
        if (Captioned(c)) {
            const int width = c->GetSize().x, need = Needed(c);
            if (width < need)
                out.push_back(c->GetLabel().utf8_string() + " at " + std::to_string(c->GetPosition().x) + " (" + std::to_string(width) + " < " +
                              std::to_string(need) + ")");
        }
        // A list much shorter than the toolkit asks for cuts its text off (the
        // toolkit asks for 6 pixels of padding more than the text needs).
        if (auto* l = dynamic_cast<wxChoice*>(c); l && l->GetSize().y < l->GetBestSize().y - 6)
            out.push_back("list \"" + l->GetStringSelection().utf8_string() + "\" (height " +
                          std::to_string(l->GetSize().y) + " < " + std::to_string(l->GetBestSize().y) + ")");
        // A one-line field's text, with the room its frame takes.
        if (auto* t = dynamic_cast<wxTextCtrl*>(c); t && !t->IsMultiLine() && !t->GetValue().empty()) {
            const int need = t->GetTextExtent(t->GetValue()).x + 12;
            if (t->GetSize().x < need)
                out.push_back("field \"" + t->GetValue().utf8_string() + "\" (" + std::to_string(t->GetSize().x) +
                              " < " + std::to_string(need) + ")");
        }
        CollectClipped(c, out);
    }
    for (wxWindow* a : leaves) {
        if (!Captioned(a)) continue;
        // Where the text ends, not the control's box: a label may be wider than its text.
        wxRect text = a->GetRect();
        if (dynamic_cast<wxStaticText*>(a) && !(a->GetWindowStyle() & (wxALIGN_RIGHT | wxALIGN_CENTRE_HORIZONTAL)))
            text.width = std::min(text.width, Needed(a));
        for (wxWindow* b : leaves)
            // Labels stacked as one caption ("Period" over "(hh:mm:ss)") may
            // touch (they start at one x); labels side by side may not.
            if (a != b && text.Intersects(b->GetRect()) &&
                !(dynamic_cast<wxStaticText*>(a) && dynamic_cast<wxStaticText*>(b) && a->GetPosition().x == b->GetPosition().x))
                out.push_back(a->GetLabel().utf8_string() + " runs into " +
                              (Captioned(b) ? b->GetLabel().utf8_string() : wxString(b->GetClassInfo()->GetClassName()).utf8_string()));
    }
}

void Forget(wxWindow* w) {
    w->InvalidateBestSize();
    for (wxWindow* c : w->GetChildren()) Forget(c);
}

TEST_F(PageTexts, NoCaptionIsClipped) {
    Make();
    ASSERT_TRUE(Start());
    CMainFrame* frame = app->GetMainFrame();
    StepMenuFrame* pane = frame->GetStepMenuFrame();
    std::vector<wxWindow*> pages;
    for (int step = 0; step < 4; ++step) pages.push_back(pane->GetPage(step));
    pages.push_back(frame->GetView()->GetFaceWindow(ViewFace::Measurement));
    // The five method checks share a row inside their frame.
    auto* preparation = dynamic_cast<ConfigDialog*>(pages[1]);
    auto* measurement = dynamic_cast<MeasureConfigDialog*>(pages[2]);
    ASSERT_TRUE(preparation && measurement);
    for (int m = 0; m < 5; ++m) {
        EXPECT_LT(preparation->MethodCheck(m)->GetRect().GetRight(), preparation->FindWindow(1225)->GetRect().GetRight()) << m;
        EXPECT_LT(measurement->MethodCheck(m)->GetRect().GetRight(), measurement->Control(1191)->GetRect().GetRight()) << m;
    }
    // An automatic procedure with the trend on: every control of the
    // measurement page is shown.
    app->settings->SetEditionByStandard(1);
    app->settings->SetCheckPeriod(0);
    app->settings->SetCheckTrendONOFF(1);
    measurement->TransferDataToWindow();
    for (size_t i = 0; i < pages.size(); ++i) {
        wxWindow* page = pages[i];
        ASSERT_NE(page, nullptr);
        // The toolkit measures a font change only on a control it has shown.
        StepMenuDialog* steps = pane->GetStepMenuDialog();
        switch (i) {
        case 0: steps->OnStepConnection(); break;
        case 1: steps->OnStepPreparation(); break;
        case 3: steps->OnStepOutput(); break;
        default: steps->OnStepMeasurement(); break;
        }
        Pump();
        Forget(page);
        std::vector<std::string> clipped;
        CollectClipped(page, clipped);
        std::string all;
        for (const auto& s : clipped) all += "\n  " + s;
        EXPECT_TRUE(clipped.empty()) << page->GetClassInfo()->GetClassName() << ":" << all;
    }
}

}  // namespace
