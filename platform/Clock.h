#pragma once
// Wall-clock and monotonic time behind one replaceable object, so that tests
// can fix the local time (log names, file stamps) and drive time-outs.
#include <chrono>
#include <cstdint>

namespace platform {

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point Now() const;
    // Milliseconds from an arbitrary start; never goes back.
    virtual int64_t MonotonicMs() const;
    virtual void SleepMs(int ms) const;
};

// Installs a clock (nullptr restores the system clock); returns the previous one.
Clock* SetClock(Clock* c);
const Clock& GetClock();

// The local calendar time of the installed clock (thread-safe).
LocalTime LocalNow();
LocalTime ToLocal(std::chrono::system_clock::time_point t);

}  // namespace platform
