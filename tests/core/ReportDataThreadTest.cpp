// The measurement thread writes while the monitor and the trend page read:
// every copy a reader gets is whole and consistent.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/ReportData.h"

namespace {

std::string Reply(int seconds, double power, double energy) {
    // crest U, crest I, P, Wh, f, U, S, PF, s (QM4300 without THD)
    return "1.41," + std::to_string(2.0) + "," + std::to_string(power) + "," + std::to_string(energy) + ",50.0,230.0," +
           std::to_string(power / 0.9) + ",0.9," + std::to_string(seconds) + "\n";
}

TEST(ReportDataThreads, ReadersCopyWhileTheWriterAppendsAndEvaluates) {
    ReportData rd;
    rd.SetMeterGroup(9, 0);
    rd.updateInterval = 0.5;
    rd.SetConditions({.methods = {true, true}});
    rd.ResetForStart();
    constexpr int kSamples = 8000;  // 4000 s at 0.5 s

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        double energy = 0;
        int lastSecond = -1;
        for (int k = 1; k <= kSamples; ++k) {
            const int second = k / 2;
            rd.subSecondCount = second == lastSecond ? rd.subSecondCount + 1 : 0;
            lastSecond = second;
            const double power = 10 + (k % 13) * 0.01;
            energy += power * 0.5 / 3600;
            if (rd.ParseSample(Reply(second, power, energy)) != 1) failures++;
            if (rd.subSecondCount == 0 && second % 10 == 0) {
                rd.EvalStability();
                // Now and then let the trend page catch up, so hand-overs surely happen.
                for (int wait = 0; second % 200 == 0 && wait < 2000 && rd.State().snapshotReady; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        done = true;
    });

    auto monitor = [&] {
        std::vector<MeasSample> mine;
        size_t count = 0;
        while (!done) {
            const size_t had = mine.size();
            count = rd.CopySamplesFrom(had, mine);
            if (mine.size() != count) failures++;
            for (size_t k = std::max<size_t>(had, 1); k < mine.size(); ++k)
                if (mine[k].time <= mine[k - 1].time) {
                    failures++;
                    break;
                }
            MeasSample latest;
            if (rd.LatestSample(latest) && latest.time < (mine.empty() ? 0 : mine.back().time)) failures++;
            const ReportStatistics s = rd.GetStatistics();
            if (count > 0 && (s.maxPower < 10 || s.minPower > 10.12)) failures++;
            (void)rd.GetStabilityTrace();
            (void)rd.State().MaxPowerText();
            (void)rd.State().ElapsedTime();
            std::this_thread::yield();
        }
    };
    auto trendPage = [&] {
        int taken = 0;
        StabilitySnapshot s;
        while (!done) {
            if (!rd.State().snapshotReady) {
                std::this_thread::yield();
                continue;
            }
            rd.TakeSnapshot(s, true);
            if (!s.ready) failures++;  // only this reader clears it
            ++taken;
            // The list, its time and its flags come from one evaluation.
            if (s.samples.empty() || s.samples.back().time != s.time) failures++;
            if (s.evaluatedLR != (s.time >= 900 ? 1 : 0)) failures++;
            if (s.evaluatedCA != (s.time >= 3600 ? 1 : 0)) failures++;
        }
        EXPECT_GT(taken, 0);
    };
    std::thread r1(monitor), r2(trendPage);
    writer.join();
    r1.join();
    r2.join();
    EXPECT_EQ(failures.load(), 0);
    // The first reply falls at 0 s and counts as read without a sample.
    EXPECT_EQ(rd.SampleCount(), static_cast<size_t>(kSamples - 1));
    EXPECT_EQ(rd.GetHasMeasuredData(), 1);
}

}  // namespace
