#pragma once
// Real-time waits of the driver tests on the measurement thread's progress.
#include <chrono>
#include <thread>

#include "core/QMConnect.h"

namespace drivertest {

// Polls until done() holds; false when it did not within about `seconds`.
template <class Done>
bool WaitFor(Done done, int seconds) {
    for (int i = 0; i < seconds * 200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Until the run has ended and the driver is idle.
inline bool WaitIdle(const QMConnect& d, int seconds = 60) {
    return WaitFor([&] { return d.GetState() == QMConnect::WAIT_START; }, seconds);
}

// Until the run has stored at least n samples.
inline bool WaitSamples(QMConnect& d, size_t n, int seconds = 30) {
    return WaitFor([&] { return d.reportData.SampleCount() >= n; }, seconds);
}

}  // namespace drivertest
