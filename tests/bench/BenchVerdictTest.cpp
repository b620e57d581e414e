/*
 * Checks how benchmark outcomes are ranked and judged. Worse must pick the graver status whatever
 * the order, and a Verdict fed the same two statuses must agree with it. Judge decides on rounds
 * that never settled when every one falls on one side of the bound. RepeatUntilStable followed by
 * benchplace::Judge is driven from a scripted list of rounds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BenchPlacement.h"
#include "BenchVerdict.h"

namespace {

using namespace benchverdict;

TEST(BenchVerdict, GravestStatusWinsInEitherOrder) {
    struct Case {
        int a, b, worse;
    };
    const Case cases[] = {
        {Met, Met, Met},           {Met, NotSettled, NotSettled}, {Met, Missed, Missed},
        {Met, Failed, Failed},     {NotSettled, Missed, Missed},  {NotSettled, Failed, Failed},
        {Missed, Failed, Failed},  {Met, 77, Failed},             {NotSettled, -1, Failed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Worse(c.a, c.b), c.worse) << c.a << " " << c.b;
        EXPECT_EQ(Worse(c.b, c.a), c.worse) << c.b << " " << c.a;
        // Values outside the known statuses, such as 77 or -1, rank as Failed both here and in
        // Worse.
        EXPECT_EQ(Verdict().Add(c.a).Add(c.b).Status(), c.worse) << c.a << " " << c.b;
    }
}

TEST(BenchVerdict, UnsettledRoundsStillDecideWhenAllOnOneSide) {
    auto under2 = [](double x) { return x < 2.0; };
    // 1.0, 1.5 and 1.9 are all under 2, so unsettled rounds still give Met.
    EXPECT_EQ(Judge({1.0, 1.5, 1.9}, false, 1.5, under2), Met);
    EXPECT_EQ(Judge({2.5, 3.0, 2.1}, false, 2.5, under2), Missed);
    // 1.0 and 1.9 are under the bound but 2.5 is over, so nothing is decided.
    EXPECT_EQ(Judge({1.0, 2.5, 1.9}, false, 1.9, under2), NotSettled);
    EXPECT_EQ(Judge({}, false, 0, under2), NotSettled);
    // Once settled, the figure 2.5 itself is judged, whatever the spread of the rounds.
    EXPECT_EQ(Judge({1.0, 2.5, 1.9}, true, 2.5, under2), Missed);
}

// What every benchmark does with its repeated rounds: judged on the last
// window only, a failed round fails the figure, too few rounds decide nothing.
TEST(BenchVerdict, RepeatedRoundsAreJudgedOnTheirLastWindow) {
    struct Case {
        const char* name;
        std::vector<double> rounds;  // a negative round could not measure
        int status;
    };
    const Case cases[] = {
        {"settled under", {1.0, 1.0, 1.0}, Met},
        {"settled over", {3.0, 3.0, 3.0}, Missed},
        {"unsettled, the last window all under", {5.0, 1.0, 1.5, 1.9}, Met},
        {"unsettled across the bound", {1.0, 2.5, 1.9}, NotSettled},
        {"too few rounds", {1.0, 1.0}, NotSettled},
        {"a failed round", {1.0, -1.0}, Failed},
    };
    for (const Case& c : cases) {
        size_t next = 0;
        const benchplace::Series s = benchplace::RepeatUntilStable(
            [&] { return c.rounds[next++]; }, 3, c.rounds.size(), 0.10);
        // For {5.0, 1.0, 1.5, 1.9} only the last three rounds are looked at, all under 2, so the
        // early 5.0 does not stop a Met.
        EXPECT_EQ(benchplace::Judge(s, [](double x) { return x < 2.0; }), c.status) << c.name;
    }
}

}  // namespace
