/*
 * Checks the range-text tables in their normal and CF6 forms: each row is a fixed-width array of
 * strings ended by an "END" entry, with empty strings after it. Row and EndIndex read a row only
 * up to END, and the spot checks pin the exact texts, trailing spaces included, and the null
 * results of the row lookups.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/RangeTables.h"

namespace {
std::vector<std::string> Row(const RangeText* row, int width) {
    std::vector<std::string> r;
    // Stops at END or at the width, whichever comes first, so a row with no END yields all of its
    // entries.
    for (int i = 0; i < width && std::string(row[i]) != "END"; ++i) r.push_back(row[i]);
    return r;
}
int EndIndex(const RangeText* row, int width) {
    // Returns -1 when no END lies within the width, which then fails the ASSERT_GE in the test
    // below.
    for (int i = 0; i < width; ++i)
        if (std::string(row[i]) == "END") return i;
    return -1;
}
}  // namespace

TEST(RangeTables, EveryRowEndsWithEndAndTheLastRowIsOnlyEnd) {
    for (bool cf6 : {false, true}) {
        const auto& cur = cf6 ? CurrentRangeTableCF6 : CurrentRangeTable;
        const auto& vol = cf6 ? VoltageRangeTableCF6 : VoltageRangeTable;
        for (int r = 0; r < kCurrentRangeRows; ++r) {
            int e = EndIndex(cur[r], kCurrentRangeColumns);
            // Row 35 is the only current row that may be END alone; every other row needs at least
            // one text before END.
            ASSERT_GE(e, r == 35 ? 0 : 1) << r;
            for (int i = e + 1; i < kCurrentRangeColumns; ++i) EXPECT_STREQ(cur[r][i], "");
        }
        EXPECT_EQ(EndIndex(cur[35], kCurrentRangeColumns), 0);
        EXPECT_EQ(EndIndex(vol[10], kVoltageRangeColumns), 0);
        // Rows 19, 26 and 33 fill all 18 places before END; the ten voltage rows hold at least six
        // texts each, and voltage row 10 is END alone.
        for (int code : {19, 26, 33}) EXPECT_EQ(EndIndex(cur[code], kCurrentRangeColumns), 18) << code;
        for (int g = 0; g < 10; ++g) EXPECT_GE(EndIndex(vol[g], kVoltageRangeColumns), 6);
    }
}

TEST(RangeTables, RowsTheDriverAndPagesRelyOn) {
    // The trailing space is part of the text: row 8 ends in "50mV " and row 7 in "50mV", and both
    // are compared exactly.
    EXPECT_EQ(Row(CurrentRangeTable[8], 19).back(), "50mV ");
    EXPECT_EQ(Row(CurrentRangeTable[7], 19).back(), "50mV");
    EXPECT_EQ(Row(CurrentRangeTableCF6[34], 19).back(), "25mV ");
    EXPECT_EQ(Row(CurrentRangeTable[0], 19).front(), "20A");
    EXPECT_EQ(Row(VoltageRangeTable[0], 13).back(), "600");
    EXPECT_EQ(Row(VoltageRangeTableCF6[0], 13).back(), "300");
    for (int g : {2, 3, 8, 9}) {
        EXPECT_EQ(Row(VoltageRangeTable[g], 13).front(), "1.5");
        EXPECT_EQ(Row(VoltageRangeTableCF6[g], 13).front(), "0.75");
    }
    // The lookups return nullptr for voltage row 10 and for a negative code; a valid code gives
    // the table row itself.
    EXPECT_EQ(VoltageRangeRow(10, false), nullptr);
    EXPECT_EQ(CurrentRangeRow(-1, true), nullptr);
    EXPECT_EQ(CurrentRangeRow(34, true), CurrentRangeTableCF6[34]);
}
