#pragma once
// The Connection page and its connection view in a started program, for the
// tests that connect over one wire against a simulated meter.
#include "StepPageFixture.h"
#include "app/ConnectDialog.h"
#include "app/ConnectMainDialog.h"
#include "app/ScrollPrintView.h"

class ConnectPageWire : public StepPageFixture<ConnectDialog, 0> {
protected:
    void Open() {
        OpenPage();
        if (HasFatalFailure()) return;
        view = dynamic_cast<ConnectMainDialog*>(frame->GetView()->GetFaceWindow(ViewFace::Connection));
        ASSERT_NE(view, nullptr);
        // Each press comes well after the last: the double-click guard only
        // where a test moves guardNow itself.
        page->toggleGuard = StopGuard([this] { return guardNow += guardStep; });
        ClearMessages();
    }
    int64_t guardNow = 0, guardStep = StopGuard::GuardMs;
    // The view shows what the meter said of itself.
    void ExpectConnectedTo(int modelCode) {
        ASSERT_EQ(app->meter->IsConnected(), 1) << app->meter->errorText;
        EXPECT_TRUE(notifier->Entries().empty());
        EXPECT_EQ(view->FieldText(0), "Successfully Connected");
        EXPECT_EQ(view->FieldText(2), "KELVARIN");
        EXPECT_EQ(app->meter->GetModelCode(), modelCode);
        EXPECT_EQ(view->FieldText(3), app->meter->GetReportData().model);
        EXPECT_FALSE(view->FieldText(3).empty());
        EXPECT_EQ(view->FieldText(4), "F1.01");
    }
    ConnectMainDialog* view = nullptr;
};
