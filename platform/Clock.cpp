/*
 * Routes wall-clock time, monotonic time and sleeping through a Clock object that can be replaced
 * at run time; the free functions read whichever clock is installed.
 */
#include "platform/Clock.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace platform {

std::chrono::system_clock::time_point Clock::Now() const { return std::chrono::system_clock::now(); }

int64_t Clock::MonotonicMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Clock::SleepMs(int ms) const {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {
Clock g_system;
// Atomic, so SetClock and GetClock may run on different threads.
std::atomic<Clock*> g_clock{&g_system};
}  // namespace

Clock* SetClock(Clock* c) { return g_clock.exchange(c ? c : &g_system); }
const Clock& GetClock() { return *g_clock.load(); }

LocalTime ToLocal(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    LocalTime r;
    r.year = tm.tm_year + 1900;
    r.month = tm.tm_mon + 1;
    r.day = tm.tm_mday;
    r.hour = tm.tm_hour;
    r.minute = tm.tm_min;
    r.second = tm.tm_sec;
    // ms % 1000 keeps the part below a second, which std::tm cannot hold.
    r.millisecond = static_cast<int>(ms % 1000);
    return r;
}

LocalTime LocalNow() { return ToLocal(GetClock().Now()); }

}  // namespace platform
