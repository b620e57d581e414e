/*
 * Routes every message-box request through one process-wide notifier pointer, which is atomic so
 * that installing a notifier and showing a message need no lock. The default writes the title and
 * text to stderr and gives the answer of a user who declines.
 */
#include "platform/Notifier.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {
class StderrNotifier final : public Notifier {
public:
    NotifyAnswer Show(const std::string& text, const std::string& title, NotifyIcon,
                      NotifyButtons buttons) override {
        std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
        // Without a user, a question is never confirmed: YesNo and YesNoDefaultNo give No,
        // OkCancel gives Cancel, and Ok gives Ok.
        return buttons == NotifyButtons::YesNo || buttons == NotifyButtons::YesNoDefaultNo ? NotifyAnswer::No
             : buttons == NotifyButtons::OkCancel ? NotifyAnswer::Cancel
                                                  : NotifyAnswer::Ok;
    }
};
StderrNotifier g_default;
std::atomic<Notifier*> g_current{&g_default};
}  // namespace

// A null pointer maps back to the default, so g_current is never null and GetNotifier can
// dereference it unchecked.
Notifier* SetNotifier(Notifier* n) { return g_current.exchange(n ? n : &g_default); }
Notifier& GetNotifier() { return *g_current.load(); }

NotifyAnswer Notify(const std::string& text, const std::string& title, NotifyIcon icon,
                    NotifyButtons buttons) {
    return GetNotifier().Show(text, title, icon, buttons);
}

}  // namespace platform
