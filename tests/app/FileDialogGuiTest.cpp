// The file and folder dialogs on a small screen (the program runs under a
// 1024 x 768 Xvfb screen here): each opens no larger than the main window and
// wholly on the screen, with its buttons.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include "GuiTestMain.h"
#include "PageShots.h"
#include "ScreenWindows.h"
#include "app/MainFrame.h"
#include "app/PrintConfigDialog.h"
#include "app/StepMenuDialog.h"
#include "app/StepMenuFrame.h"

namespace {

using Clock = std::chrono::steady_clock;

// Watches the modal dialog that opens next: every round it asks `look`,
// until `look` has been satisfied several rounds running or the patience is
// used up; then it cancels the dialog. The rounds are timer events of the
// dialog's own event loop, so the toolkit works between them.
class DialogWatch : public wxModalDialogHook {
public:
    explicit DialogWatch(std::function<bool()> look) : look_(std::move(look)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Round(); });
        Register();
    }
    ~DialogWatch() override { timer_.Stop(); }

protected:
    int Enter(wxDialog* dialog) override {
        // A file dialog passes here twice (its own ShowModal and the base's).
        if (dialog == dialog_) return wxID_NONE;
        dialog_ = dialog;
        steady_ = 0;
        deadline_ = Clock::now() + std::chrono::seconds(20);
        timer_.StartOnce(10);
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { dialog_ = nullptr; }

private:
    void Round() {
        if (!dialog_) return;
        steady_ = look_() ? steady_ + 1 : 0;
        if (steady_ >= 10 || Clock::now() > deadline_) {
            dialog_->EndModal(wxID_CANCEL);
            dialog_ = nullptr;
            return;
        }
        timer_.StartOnce(10);
    }

    std::function<bool()> look_;
    wxTimer timer_;
    wxDialog* dialog_ = nullptr;
    int steady_ = 0;
    Clock::time_point deadline_;
};

}  // namespace

class SmallScreen : public AppFixture {};

TEST_F(SmallScreen, FileDialogsFitTheMainWindowAndTheScreen) {
    Make();
    ASSERT_TRUE(Start());
    const wxRect screen = wxDisplay(0u).GetGeometry();
    ASSERT_EQ(screen.GetSize(), wxSize(1024, 768)) << "meant for a 1024x768 screen";
    CMainFrame* frame = app->GetMainFrame();
    StepMenuFrame* pane = frame->GetStepMenuFrame();
    StepMenuDialog* strip = pane->GetStepMenuDialog();
    auto* output = dynamic_cast<PrintConfigDialog*>(pane->GetPage(3));
    ASSERT_NE(output, nullptr);
    pagetest::Settle();
    const wxRect main = frame->GetScreenRect();

    struct Case {
        const char* title;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"Load settings", [&] { strip->OnBnClickedLoad(); }},
        {"Save settings", [&] { strip->OnBnClickedSave(); }},
        {"Select a file", [&] { output->OnBnClickedSavePdf(); }},
        {"Select a file", [&] { output->OnBnClickedSaveCsv(); }},
        {"Select Destnation Folder", [&] { output->OnBnClickedSaveAll(); }},
    };
    for (const Case& c : cases) {
        const std::string title = c.title;
        SCOPED_TRACE(title);
        std::optional<wxRect> seen;
        DialogWatch watch([&] {
            seen = screentest::ShownWindowRect(title);
            return seen && seen->width <= main.width && seen->height <= main.height && screen.Contains(*seen);
        });
        c.open();
        ASSERT_TRUE(seen.has_value()) << "no dialog seen on the screen";
        EXPECT_LE(seen->width, main.width) << title;
        EXPECT_LE(seen->height, main.height) << title;
        EXPECT_TRUE(screen.Contains(*seen)) << title << " at " << seen->x << "," << seen->y << " " << seen->width
                                            << "x" << seen->height;
        // Cancelled: nothing was chosen, nothing was said.
        EXPECT_TRUE(notifier->Entries().empty());
    }
}
