#pragma once
// A clock for tests that run the driver's waits faster than real time.
#include <atomic>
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

// Sleeps a fraction of what is asked, like ScaledClock, but its time moves
// only by the sleeps asked for: a thread that a loaded machine holds back
// for a moment moves no time limit of the driver's, however fast the test
// runs.
class SleepCountingClock : public platform::Clock {
public:
    explicit SleepCountingClock(int factor) : factor_(factor), previous_(platform::SetClock(this)) {}
    ~SleepCountingClock() override { platform::SetClock(previous_); }
    int64_t MonotonicMs() const override { return slept_.load(); }
    void SleepMs(int ms) const override {
        if (ms <= 0) return;
        std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000LL / factor_));
        slept_ += ms;
    }

private:
    int factor_;
    mutable std::atomic<int64_t> slept_{0};
    platform::Clock* previous_;
};

}  // namespace drivertest
