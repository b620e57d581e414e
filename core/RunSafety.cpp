/*
 * Decides whether discarding measured data needs the operator's consent and asks for it as a
 * Yes/No message that defaults to No. StopGuard times when an early STOP press is refused.
 */
#include "core/RunSafety.h"

#include "core/QMConnect.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"

namespace runsafety {

std::string DiscardQuestion(Discard what, bool running, bool unsaved) {
    // On Close, a running measurement is asked about even when nothing is unsaved; Start and
    // Disconnect ask only about unsaved data.
    if (what == Discard::Close && running)
        return "Measurement is running.\r\nDo you want to stop the measurement and close Ostrel? The measured data "
               "have not been saved and will be lost.";
    if (!unsaved) return {};
    switch (what) {
    case Discard::Close:
        return "The measured data have not been saved.\r\nDo you want to close Ostrel and discard them?";
    case Discard::Start:
        return "The measured data of the last measurement have not been saved.\r\nDo you want to start a new "
               "measurement and discard them?";
    case Discard::Disconnect:
        return "The measured data have not been saved.\r\nDo you want to disconnect and discard them?";
    }
    return {};
}

bool ConfirmDiscard(Discard what, const QMConnect& meter) {
    // Any state other than WAIT_START counts as running.
    const bool running = meter.GetState() != QMConnect::WAIT_START;
    const std::string text = DiscardQuestion(what, running, meter.reportData.HasUnsavedData());
    if (text.empty()) return true;
    return platform::Notify(text, "Ostrel", platform::NotifyIcon::Exclamation,
                            platform::NotifyButtons::YesNoDefaultNo) ==
           platform::NotifyAnswer::Yes;
}

}  // namespace runsafety

StopGuard::StopGuard(std::function<int64_t()> now) : now_(std::move(now)) {
    // An empty function is replaced by the platform clock, so now_ is always callable.
    if (!now_) now_ = [] { return platform::GetClock().MonotonicMs(); };
}

void StopGuard::Started() {
    startedAt_ = now_();
    armed_ = true;
}

// Before Started, a stop always passes. If the run started at 5000 ms, a press at 5999 is refused
// and one at 6000 is allowed.
bool StopGuard::StopAllowed() const { return !armed_ || now_() - startedAt_ >= GuardMs; }
