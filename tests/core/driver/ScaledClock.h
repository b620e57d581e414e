#pragma once
// A clock for tests that run the driver's waits faster than real time.
#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace drivertest {

// Sleeps a fraction of what is asked, and reports time as if it had slept
// fully, so the driver's waits and time limits keep their meaning.
class ScaledClock : public platform::Clock {
public:
    explicit ScaledClock(int factor) : factor_(factor), previous_(platform::SetClock(this)) {}
    ~ScaledClock() override { platform::SetClock(previous_); }
    int64_t MonotonicMs() const override {
        using namespace std::chrono;
        const auto us = duration_cast<microseconds>(steady_clock::now() - start_).count();
        return us * factor_ / 1000;
    }
    void SleepMs(int ms) const override {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000LL / factor_));
    }

private:
    int factor_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    platform::Clock* previous_;
};

}  // namespace drivertest
