#pragma once
// What keeps an operator from losing a run by one click: the question asked
// before measured data that were not saved are discarded, and the rule that a
// STOP arriving while the run is only just starting is not taken.
#include <cstdint>
#include <functional>
#include <string>

class QMConnect;

namespace runsafety {

// What the operator is about to do.
enum class Discard { Close, Start, Disconnect };

// The question before `what`; empty when nothing would be lost. running: a
// measurement is going on; unsaved: measured data have not been saved.
std::string DiscardQuestion(Discard what, bool running, bool unsaved);
// Asks through the message-box helper when there is something to lose; true
// when the operator agreed or nothing had to be asked.
bool ConfirmDiscard(Discard what, const QMConnect& meter);

}  // namespace runsafety

// A press of STOP within a moment of the start having been handled is taken
// as the tail of a double click (or a click queued while the meter was being
// configured) and ignored, so a run never stops at 00:00:00 by accident.
class StopGuard {
public:
    static constexpr int64_t GuardMs = 1000;
    // now: monotonic milliseconds (the platform clock unless a test steps one).
    explicit StopGuard(std::function<int64_t()> now = {});

    // The start has been handled (the button may be pressed again).
    void Started();
    // Whether a STOP press now ends the run.
    bool StopAllowed() const;

private:
    std::function<int64_t()> now_;
    int64_t startedAt_ = 0;
    bool armed_ = false;
};
