/*
 * Checks how TrendSetup moves between its fields and the fixture's settings object s: each test
 * resets the defaults, Load reads the items into the fields, Save writes the fields back as texts,
 * and a second Load shows what the round trip keeps. Load's second argument says whether the
 * harmonics option is present, and that decides trace 11. Texts put in as a settings file would
 * write them are brought into range on load.
 */
#include <limits>

#include "SettingsTestUtil.h"
#include "core/TrendSetup.h"

namespace {

using TrendSetupTest = SettingsFixture;

// A fresh setup is all zero. The defaults turn only trace 1 on and give each trace the function of
// its index and limits of +1 and -1.
TEST_F(TrendSetupTest, StartsAtZeroAndLoadsTheDefaults) {
    TrendSetup t;
    EXPECT_EQ(t.tdivTime, 0);
    EXPECT_EQ(t.traceColor[0], 0);
    s->ResetDefaults();
    EXPECT_TRUE(t.Load(*s, true));
    EXPECT_EQ(t.autoRange, 1);
    EXPECT_EQ(t.graticule, 1);
    EXPECT_EQ(t.yScale, 1);
    EXPECT_EQ(t.windowSelection, 1);
    EXPECT_EQ(t.tdivTime, 10);
    const int colours[11] = {65535, 65280, 16711935, 16776960, 255, 41215, 16752640, 12632256, 16711680, 8421376, 8388736};
    for (int n = 0; n < 11; ++n) {
        EXPECT_EQ(t.traceOn[n], n == 0 ? 1 : 0);
        EXPECT_EQ(t.traceFunction[n], n);
        EXPECT_EQ(t.traceUpper[n], 1.0);
        EXPECT_EQ(t.traceLower[n], -1.0);
        EXPECT_EQ(t.traceColor[n], colours[n]);
    }
}

// Limits are saved with three decimals, 1.23456 as 1.235 and -0.5 as -0.500, and auto range 0 is
// saved as OFF. Items are numbered from 1, so index 4 is trace 5. windowSelection, set to 5, reads
// back as 1.
TEST_F(TrendSetupTest, SaveWritesTheSettingsTexts) {
    s->ResetDefaults();
    TrendSetup t;
    t.Load(*s, true);
    t.autoRange = 0;
    t.tdivTime = 60;
    t.traceOn[4] = 1;
    t.traceFunction[4] = 7;
    t.traceUpper[4] = 1.23456;
    t.traceLower[4] = -0.5;
    t.traceColor[4] = 123;
    t.windowSelection = 5;
    t.Save(*s);
    EXPECT_EQ(s->GetItemText(KeyTrendSetupAutoRange), "OFF");
    EXPECT_EQ(s->GetTrendSetupTdivTime(), "60");
    EXPECT_EQ(s->GetTrendSetupTrace5(), 1);
    EXPECT_EQ(s->GetTrendSetupFunction5(), "7");
    EXPECT_EQ(s->GetTrendSetupUpper5(), "1.235");
    EXPECT_EQ(s->GetTrendSetupLower5(), "-0.500");
    EXPECT_EQ(s->GetTrendSetupColor5(), "123");

    TrendSetup back;
    back.Load(*s, true);
    EXPECT_EQ(back.windowSelection, 1);
    EXPECT_EQ(back.traceUpper[4], 1.235);
    EXPECT_EQ(back.traceFunction[4], 7);

    // SetTdivTime writes the item at once, without a Save.
    t.SetTdivTime(*s, 120);
    EXPECT_EQ(t.tdivTime, 120);
    EXPECT_EQ(s->GetTrendSetupTdivTime(), "120");
}

// Puts a raw text into an item, as a settings file would.
void Put(SettingData& s, int key, const std::string& text) { ASSERT_EQ(s.SetItemFromFile(key, 0, text), 1); }

// Load keeps every digit of the text; rounding to three decimals happens only at Save.
TEST_F(TrendSetupTest, LimitTextKeepsItsPrecisionUntilSaved) {
    s->ResetDefaults();
    Put(*s, KeyTrendSetupUpper1, "1.23456");
    TrendSetup t;
    t.Load(*s, true);
    EXPECT_EQ(t.traceUpper[0], 1.23456);
    t.Save(*s);
    EXPECT_EQ(s->GetTrendSetupUpper1(), "1.235");
}

// Load without the option turns trace 11 off in the setup, while the stored item keeps 1. The next
// Save writes that off state as OFF, and a Load with the option honours the item again.
TEST_F(TrendSetupTest, TraceElevenNeedsTheHarmonicsOption) {
    s->ResetDefaults();
    s->SetTrendSetupTrace11(1);
    TrendSetup t;
    t.Load(*s, false);
    EXPECT_EQ(t.traceOn[10], 0);
    EXPECT_EQ(s->GetTrendSetupTrace11(), 1);  // the item itself is untouched
    t.Save(*s);
    EXPECT_EQ(s->GetItemText(KeyTrendSetupTrace11), "OFF");
    s->SetTrendSetupTrace11(1);
    t.Load(*s, true);
    EXPECT_EQ(t.traceOn[10], 1);
}

// A time base that is zero, negative, empty or not a number becomes 10; leading spaces and
// trailing text are skipped, and overflow clamps to the int maximum. A function number outside
// 0..10 becomes 2, but text that is not a number becomes 0. NaN, infinite, overflowing and empty
// limits become 0. Colours are read as decimal only, so 0x10 stops at the x and gives 0, while an
// overflowing colour clamps to the int maximum.
TEST_F(TrendSetupTest, BadValuesFromAFileAreBroughtIntoRange) {
    struct Case {
        const char* tdiv;
        int tdivExpected;
        const char* function;
        int functionExpected;
        const char* limit;
        double limitExpected;
        const char* colour;
        int colourExpected;
    };
    const Case cases[] = {
        {"0", 10, "11", 2, "nan", 0.0, "abc", 0},
        {"", 10, "-1", 2, "inf", 0.0, "", 0},
        {"abc", 10, "abc", 0, "1e999", 0.0, "99999999999", std::numeric_limits<int>::max()},
        {"-5", 10, "99999999999", 2, "-1e999", 0.0, "-7", -7},
        {"  25s", 25, " 4 ", 4, "  -2.5e1x", -25.0, "0x10", 0},
        {"99999999999", std::numeric_limits<int>::max(), "10", 10, "", 0.0, "255", 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tdiv);
        s->ResetDefaults();
        Put(*s, KeyTrendSetupTdivTime, c.tdiv);
        Put(*s, KeyTrendSetupFunction3, c.function);
        Put(*s, KeyTrendSetupUpper3, c.limit);
        Put(*s, KeyTrendSetupLower3, c.limit);
        Put(*s, KeyTrendSetupColor3, c.colour);
        TrendSetup t;
        t.Load(*s, true);
        EXPECT_EQ(t.tdivTime, c.tdivExpected);
        EXPECT_EQ(t.traceFunction[2], c.functionExpected);
        EXPECT_EQ(t.traceUpper[2], c.limitExpected);
        EXPECT_EQ(t.traceLower[2], c.limitExpected);
        EXPECT_EQ(t.traceColor[2], c.colourExpected);
    }
}

}  // namespace
