#pragma once
// One time-out for a call made of several device waits (pieces of a reply,
// an abort, a drain): each wait gets only what is left of it, so the call
// ends within the time-out however the device behaves.
#include <algorithm>
#include <chrono>

namespace busgate::usb {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;
    explicit Deadline(int ms) : end_(Clock::now() + std::chrono::milliseconds(std::max(ms, 0))) {}
    bool Passed() const { return Clock::now() >= end_; }
    // Milliseconds left, at least 1: a driver may take 0 for "no limit".
    int WaitMs() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
    }
    // The same deadline moved by ms (a fixed margin for cleaning up).
    Deadline Later(int ms) const {
        Deadline d(0);
        d.end_ = end_ + std::chrono::milliseconds(ms);
        return d;
    }

private:
    Clock::time_point end_;
};

}  // namespace busgate::usb
