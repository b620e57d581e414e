#pragma once
// A started program with its main frame at the origin and one page of the
// step pane found by its place.
#include "GuiTestMain.h"
#include "app/MainFrame.h"
#include "app/StepMenuFrame.h"

template <class Page, int Index>
class StepPageFixture : public AppFixture {
protected:
    // A missing page is a fatal failure; callers stop on HasFatalFailure().
    void OpenPage() {
        Make();
        ASSERT_TRUE(Start());
        frame = app->GetMainFrame();
        frame->Move(0, 0);
        pane = frame->GetStepMenuFrame();
        page = dynamic_cast<Page*>(pane->GetPage(Index));
        ASSERT_NE(page, nullptr);
    }
    CMainFrame* frame = nullptr;
    StepMenuFrame* pane = nullptr;
    Page* page = nullptr;
};
