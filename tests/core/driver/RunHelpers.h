#pragma once
// What the driver tests use to follow a measurement run from outside.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "core/QMConnect.h"
#include "core/RunConditions.h"
#include "core/SettingData.h"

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

// The model family 3 meter of a simulator on loopback, over the maker's
// Ethernet protocol.
inline void AimAtSimulator(QMConnect& d, int port) {
    d.wire = 4;
    d.address = "127.0.0.1," + std::to_string(port) + ",anonymous,x";
    d.SetSelectedModel(3);
}

// A run of a fixed measuring period at 230 V on the 1 A range.
inline RunConditions FixedPeriodRun(int seconds) {
    return {.ratedVoltage = "230", .standard = 0, .period = seconds, .cycle = seconds, .range = "1A"};
}

// The conditions as the Preparation page leaves them: in the settings, which
// START runs, and in the driver's store, which the monitor and report read.
inline void PrepareRun(SettingData& s, QMConnect& d, const RunConditions& c) {
    prep::ToSettings(c, s);
    d.reportData.SetConditions(c);
}

// A run of `seconds` on a meter that waits for the driver: every update was
// stored once, timed by its place in the run (one a second at interval 0).
inline void ExpectEveryUpdateOnce(const ReportData& r, int seconds) {
    const double step = r.updateInterval > 0 ? r.updateInterval : 1.0;
    const auto s = r.CopySamples();
    ASSERT_EQ(s.size(), static_cast<size_t>(std::lround(seconds / step)));
    for (size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i].time, step * double(i + 1), 1e-9) << "sample " << i;
}

// The message log's last complete line, without its CR LF.
inline std::string LastLogLine(const QMConnect& d) {
    const std::string log = d.GetMessageLog();
    const size_t end = log.rfind("\r\n");
    if (end == std::string::npos) return "";
    const size_t start = end == 0 ? std::string::npos : log.rfind("\r\n", end - 1);
    const size_t from = start == std::string::npos ? 0 : start + 2;
    return log.substr(from, end - from);
}

}  // namespace drivertest
