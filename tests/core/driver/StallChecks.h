#pragma once
// What the driver tests expect once a meter's link stalls mid-run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "RunHelpers.h"
#include "core/QMConnect.h"

namespace drivertest {

// The run ends as a communication error within one exchange time-out of
// the stall (exchangeMs: the driver's time-out and any reply margin); the
// closing exchanges (stop, reset, each with its error check, and the close)
// are each held to it too. slackMs allows for short replies that still get
// through and for a busy machine.
inline void ExpectStallEndsTheRun(QMConnect& d, std::chrono::steady_clock::time_point stalled, int64_t exchangeMs,
                                  int64_t slackMs = 3000) {
    using Clock = std::chrono::steady_clock;
    auto msSince = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    ASSERT_TRUE(WaitFor([&] { return (d.reportData.resultBits.load() & 0x10000) != 0; }, 60));
    EXPECT_LE(msSince(stalled), exchangeMs + slackMs);
    const auto failed = Clock::now();
    ASSERT_TRUE(WaitIdle(d, 60));
    EXPECT_LE(msSince(failed), 2 * exchangeMs + slackMs);
    EXPECT_EQ(d.reportData.GetStopFactorText(), "COMM Error");
    EXPECT_NE(d.GetMessageLog().find("Communication Error"), std::string::npos) << d.GetMessageLog();
    const auto closing = Clock::now();
    d.Disconnect();
    EXPECT_LE(msSince(closing), 2 * exchangeMs + 1000 + slackMs);  // *RST waits a second
}

}  // namespace drivertest
