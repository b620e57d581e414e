// Every caption on the step pages and the measuring monitor is shown whole:
// a control narrower than its text clips it, and GTK complains on each layout.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "GuiTestMain.h"
#include "app/AccessibleName.h"
#include "app/ConfigDialog.h"
#include "app/MeasureMainDialog.h"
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

namespace {

void Descendants(wxWindow* w, std::vector<wxWindow*>& out) {
    for (wxWindow* c : w->GetChildren()) {
        out.push_back(c);
        Descendants(c, out);
    }
}

}  // namespace

// On the accessibility bus every text field carries its caption and every
// button a name of its own on its page; the step pictures name their step.
TEST_F(PageTexts, EveryFieldAndButtonIsNamed) {
    Make();
    ASSERT_TRUE(Start());
    CMainFrame* frame = app->GetMainFrame();
    StepMenuFrame* pane = frame->GetStepMenuFrame();
    StepMenuDialog* strip = pane->GetStepMenuDialog();
    std::vector<wxWindow*> pages = {strip};
    for (int step = 0; step < 4; ++step) pages.push_back(pane->GetPage(step));
    pages.push_back(frame->GetView()->GetFaceWindow(ViewFace::Measurement));
    for (wxWindow* page : pages) {
        ASSERT_NE(page, nullptr);
        std::vector<wxWindow*> all;
        Descendants(page, all);
        std::vector<std::string> unnamed, buttons;
        int fields = 0;
        for (wxWindow* c : all) {
            const std::string bus = AccessibleNameOf(c).utf8_string();
            if (dynamic_cast<wxTextCtrl*>(c)) {
                ++fields;
                const std::string name = c->GetName().utf8_string();
                if (name.empty() || name == wxTextCtrlNameStr || bus != name) unnamed.push_back(name + "/" + bus);
            } else if (dynamic_cast<wxButton*>(c)) {
                if (bus.empty()) unnamed.push_back("button " + c->GetLabel().utf8_string());
                EXPECT_EQ(std::count(buttons.begin(), buttons.end(), bus), 0) << bus;
                buttons.push_back(bus);
            }
        }
        std::string list;
        for (const auto& u : unnamed) list += "\n  " + u;
        EXPECT_TRUE(unnamed.empty()) << page->GetClassInfo()->GetClassName() << ":" << list;
        EXPECT_TRUE(page == strip || fields > 0 || !buttons.empty());
    }
    const int steps[4] = {StepMenuDialog::IDC_STEP1, StepMenuDialog::IDC_STEP2, StepMenuDialog::IDC_STEP3,
                          StepMenuDialog::IDC_STEP4};
    const char* const names[4] = {"Connection", "Preparing for Measurement", "Condition and Measurement", "Output"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(AccessibleNameOf(strip->Picture(steps[i])), names[i]);
    // The Output page's three "Save" buttons, by what they save.
    wxWindow* output = pane->GetPage(3);
    std::vector<std::string> saves;
    for (wxWindow* c : output->GetChildren())
        if (dynamic_cast<wxButton*>(c)) saves.push_back(AccessibleNameOf(c).utf8_string());
    EXPECT_EQ(saves, (std::vector<std::string>{"Save and view", "Save PDF", "Save CSV", "Save ALL"}));
    auto* monitor = dynamic_cast<MeasureMainDialog*>(pages.back());
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(AccessibleNameOf(monitor->Field(3051)), "Accumulated Energy");
}

// The monitor's fields sit in the groups and beside the captions that the
// measuring monitor gives them, with the first edition's boxes shown.
TEST_F(PageTexts, MonitorFieldsSitInTheirGroupsBesideTheirCaptions) {
    Make();
    ASSERT_TRUE(Start());
    app->settings->SetEditionByStandard(0);
    auto* monitor = dynamic_cast<MeasureMainDialog*>(app->GetMainFrame()->GetView()->GetFaceWindow(ViewFace::Measurement));
    ASSERT_NE(monitor, nullptr);
    monitor->ApplyEditionLayout();
    app->GetMainFrame()->GetStepMenuFrame()->GetStepMenuDialog()->OnStepMeasurement();
    Pump();
    const struct {
        int id;
        const char* group;
        const char* caption;
    } kFields[] = {
        {1046, "General Condition", "State"},
        {3047, "Crest Factor", "Value"},
        {1078, "Crest Factor", "Range"},
        {1077, "Total harmonic content(Uthd)", "Value"},
        {1079, "Total harmonic content(Uthd)", "Upper Limit"},
        {1082, "Voltage and Frequency Value", "Voltage"},
        {1083, "Voltage and Frequency Value", "Frequency"},
        {1044, "Measure Data", "State"},
        {3049, "Stable", "Power"},
        {3050, "Stable", "Max Power"},
        {3048, "Stable", "Power Variation"},
        {1080, "Stable", "Upper Limit"},
        {3052, "Unstable", "Average Power"},
        {3051, "Unstable", "Accumulated Energy"},
        {1093, "Detail Data", "Apparent Power"},
        {1094, "Detail Data", "Real Power Factor"},
        {1081, "Information", "Elapsed Time"},
        {1045, "Test State Log", ""},
    };
    for (const auto& f : kFields) {
        SCOPED_TRACE(f.id);
        wxTextCtrl* field = monitor->Field(f.id);
        if (f.id == 1045) field = dynamic_cast<wxTextCtrl*>(monitor->FindWindow(1045));
        ASSERT_NE(field, nullptr);
        const wxRect r = field->GetRect();
        bool inGroup = false, captioned = f.caption[0] == 0;
        for (wxWindow* c : monitor->GetChildren()) {
            if (auto* box = dynamic_cast<wxStaticBox*>(c); box && box->GetLabel() == f.group)
                inGroup = inGroup || box->GetRect().Contains(r);
            if (auto* label = dynamic_cast<wxStaticText*>(c); label && label->GetLabel() == f.caption) {
                const wxRect l = label->GetRect();
                captioned = captioned || (l.GetRight() <= r.x + 1 && std::abs(l.GetTop() - r.GetTop()) < r.height);
            }
        }
        EXPECT_TRUE(inGroup) << f.group;
        EXPECT_TRUE(captioned) << f.caption << " field " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}
