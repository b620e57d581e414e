// Identification split and the numeric reply parsers of every meter group.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/ReportData.h"

namespace {

// Model codes that select each group (first model of the group).
constexpr int kQM140 = 0, kQM640 = 3, kQM2900 = 5, kQM4300 = 9, kQM6700 = 13, kQM520 = 17, kQM8400 = 31;

// One identification reply with its four expected fields.
struct IdnCase {
    const char* reply;
    const char* maker;
    const char* model;
    const char* serial;
    const char* firmware;
};

TEST(ReportDataIdn, SplitsCommaFieldsAndTrimsTheRest) {
    // The split takes the text before the first, second and third comma, and the rest, later
    // commas included, becomes the firmware. Only that last field is trimmed of blanks, tabs and
    // CR LF. With fewer commas, the text after the last comma found goes to the firmware and the
    // fields in between stay empty.
    const IdnCase cases[] = {
        {"KELVARIN,QM2900,91K123456,F1.05\r\n", "KELVARIN", "QM2900", "91K123456", "F1.05"},
        {"KELVARIN,QM6700,C2KB00123,F2.10,extra\n", "KELVARIN", "QM6700", "C2KB00123", "F2.10,extra"},
        {"  KELVARIN , QM140 ,S1,\t 1.00 \r\n", "  KELVARIN ", " QM140 ", "S1", "1.00"},
        // A missing comma leaves the field empty and removes nothing.
        {"KELVARIN,QM520", "KELVARIN", "", "", "QM520"},
        {" no comma at all \r\n", "", "", "", "no comma at all"},
        {"", "", "", "", ""},
    };
    for (const IdnCase& c : cases) {
        // A fresh store for each case, so no field remains from the case before.
        ReportData rd;
        rd.ParseIdn(c.reply);
        EXPECT_EQ(rd.maker, c.maker) << c.reply;
        EXPECT_EQ(rd.model, c.model) << c.reply;
        EXPECT_EQ(rd.serialNumber, c.serial) << c.reply;
        EXPECT_EQ(rd.firmwareVersion, c.firmware) << c.reply;
    }
}

// The stored time is the reply's second plus subSecondCount times the interval: second 7 at place
// 3 with 0.25 gives 7.75.
ReportData* Ready(ReportData& rd, int code, int thd = 0, int sub = 0, double interval = 0) {
    rd.SetMeterGroup(code, thd);
    rd.ResetForStart();
    rd.subSecondCount = sub;
    rd.updateInterval = interval;
    return &rd;
}

MeasSample Only(const ReportData& rd) {
    std::vector<MeasSample> s = rd.CopySamples();
    EXPECT_EQ(s.size(), 1u);
    // On an empty copy it returns a default sample instead of indexing, so the failed count check
    // is reported without a crash.
    return s.empty() ? MeasSample{} : s[0];
}

TEST(ReportDataParse, Qm140ReplyGivesOneSample) {
    ReportData rd;
    Ready(rd, kQM140);
    // Fields: voltage, current, power, apparent power, PF, frequency, Wh, voltage peak, current
    // peak, then hours, minutes and seconds. The crest factors are peak over RMS: 141.6/100.1, and
    // 0.02/0.01 = 2.0.
    ASSERT_EQ(rd.ParseSample("100.1,0.01,0.5,1.0,0.5,50.0,0.001,141.6,0.02,0,0,5\n"), 1);
    const MeasSample s = Only(rd);
    EXPECT_DOUBLE_EQ(s.time, 5);
    EXPECT_DOUBLE_EQ(s.voltage, 100.1);
    EXPECT_DOUBLE_EQ(s.crestFactorU, 141.6 / 100.1);
    EXPECT_DOUBLE_EQ(s.crestFactorI, 2.0);
    EXPECT_EQ(s.thd, 0);
    EXPECT_DOUBLE_EQ(s.power, 0.5);
    EXPECT_DOUBLE_EQ(s.apparentPower, 1.0);
    EXPECT_DOUBLE_EQ(s.powerFactor, 0.5);
    EXPECT_DOUBLE_EQ(s.frequency, 50.0);
    EXPECT_DOUBLE_EQ(s.energy, 0.001);
    EXPECT_EQ(rd.State().lastTime, 5);
    EXPECT_EQ(rd.GetHasMeasuredData(), 1);
    // Hours and minutes count; a zero current gives crest factor I 0.
    ASSERT_EQ(rd.ParseSample("100.1,0,0.5,1.0,0.5,50.0,0.001,-141.6,0.02,1,2,3\n"), 1);
    const MeasSample t = rd.CopySamples().back();
    EXPECT_DOUBLE_EQ(t.time, 3723);
    EXPECT_EQ(t.crestFactorI, 0);
    // The negative peak gives the same crest factor as the positive one, so its magnitude is used.
    EXPECT_DOUBLE_EQ(t.crestFactorU, 141.6 / 100.1);
}

// The item order of each format, with real-looking replies.
struct FormatCase {
    int code;
    int thd;
    const char* reply;
    MeasSample expect;  // time included
};

TEST(ReportDataParse, EveryGroupMapsItsItemOrder) {
    // crest U, crest I, P, Wh, f, U, S, PF, s
    const char* std9 = "3.0210E+00,4.5120E+00,1.2345E+00,3.4290E-03,5.0002E+01,1.0012E+02,2.1000E+00,5.8700E-01,10\n";
    // The sample's aggregate order is voltage, frequency, THD, crest U, crest I, power, energy,
    // PF, apparent power, time, as the got and want arrays below spell out.
    const MeasSample std9Sample{100.12, 50.002, 0, 3.021, 4.512, 1.2345, 0.003429, 0.587, 2.1, 10};
    const FormatCase cases[] = {
        {kQM2900, 0, std9, std9Sample},
        {kQM2900, 1, std9, std9Sample},  // the QM2900 reply never carries THD
        {kQM640, 0, std9, std9Sample},
        {kQM4300, 0, std9, std9Sample},
        {kQM6700, 0, std9, std9Sample},
        {kQM520, 0, std9, std9Sample},
        {kQM8400, 0, std9, std9Sample},
        {kQM4300, 1,
         "2.3100E+00,1.4140E+00,3.0000E+00,5.5000E+01,1.2000E+00,6.0000E+01,2.3000E+02,5.6000E+01,9.8000E-01,12\r\n",
         MeasSample{230, 60, 2.31, 1.414, 3.0, 55, 1.2, 0.98, 56, 12}},
        {kQM8400, 1, " +1.5E+00, 1.41E+00,2.9E+00,-4.0E+00,1.0E-01,5.0E+01,2.2E+02,5.0E+00,-8.0E-01,6",
         MeasSample{220, 50, 1.5, 1.41, 2.9, -4.0, 0.1, -0.8, 5.0, 6}},
    };
    for (const FormatCase& c : cases) {
        ReportData rd;
        Ready(rd, c.code, c.thd);
        ASSERT_EQ(rd.ParseSample(c.reply), 1) << c.code << " " << c.reply;
        const MeasSample s = Only(rd);
        const double got[10] = {s.voltage, s.frequency, s.thd,         s.crestFactorU,  s.crestFactorI,
                                s.power,   s.energy,    s.powerFactor, s.apparentPower, s.time};
        const MeasSample& e = c.expect;
        const double want[10] = {e.voltage, e.frequency, e.thd,         e.crestFactorU,  e.crestFactorI,
                                 e.power,   e.energy,    e.powerFactor, e.apparentPower, e.time};
        // Field by field, so a failure names its index k together with the group code.
        for (int k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(got[k], want[k]) << c.code << " field " << k;
    }
}

// Replies that take the data-error path: result 0, nothing stored, nothing changed.
TEST(ReportDataParse, MalformedRepliesStoreNothing) {
    const std::string good140 = "100.1,0.01,0.5,1.0,0.5,50.0,0.001,141.6,0.02,0,0,5";
    const std::string goodStd = "3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,10";
    struct Case {
        int code;
        int thd;
        std::string reply;
    } cases[] = {
        {kQM140, 0, "100.1,0.01,0.5,1.0,0.5,50.0,0.001,141.6,0.02,0,5"},        // eleven fields
        {kQM140, 0, good140 + ",7"},                                            // thirteen fields
        {kQM140, 0, "0.0,0.01,0.5,1.0,0.5,50.0,0.001,141.6,0.02,0,0,5"},        // zero voltage
        {kQM140, 0, "NAN,0.01,0.5,1.0,0.5,50.0,0.001,141.6,0.02,0,0,5"},        // NAN voltage reads 0
        {kQM140, 0, "100.1,0.01,9.9E+37,1.0,0.5,50.0,0.001,141.6,0.02,0,0,5"},  // invalid power
        {kQM4300, 0, "3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58"},                  // time missing
        {kQM4300, 0, goodStd + ",11"},                                          // ten fields without THD
        {kQM4300, 1, goodStd},                                                  // nine fields with THD
        {kQM4300, 0, "3.0,4.5,9.9E+37,0.003,50.0,100.0,2.1,0.58,10"},           // invalid power
        {kQM4300, 0, "3.0,4.5,1.2,0.003,fifty,100.0,2.1,0.58,10"},              // not a number
        {kQM4300, 0, "3.0,4.5,1.2,,50.0,100.0,2.1,0.58,10"},                    // empty field
        {kQM4300, 0, "3.0 ,4.5,1.2,0.003,50.0,100.0,2.1,0.58,10"},              // blank before the comma
        {kQM4300, 0, "3.0,4.5,nan,0.003,50.0,100.0,2.1,0.58,10"},               // a NaN that "NAN" does not cover
        {kQM4300, 0, "3.0,4.5,1e999,0.003,50.0,100.0,2.1,0.58,10"},             // beyond double
        {kQM4300, 0, "3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,99999999999"},      // time beyond int
        {kQM2900, 0, "3.0;4.5;1.2;0.003;50.0;100.0;2.1;0.58;10"},               // wrong separator
        {kQM2900, 0, ""},
        {kQM2900, 0, "\r\n"},
        {kQM2900, 0, goodStd + std::string(ReportData::MaxReplyLength, ' ')},  // overlong
        {kQM2900, 0, "3.0,4.5,9.9E+37,0.003,50.0,100.0,2.1,0.58,10"},
        {kQM2900, 0, "3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,NAN"},  // time not a number
        {kQM8400, 1, "1.5,3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,INF\r\n"},
        {kQM140, 0, "100.1,0.01,0.5,1.0,0.5,50.0,0.001,141.6,0.02,0,NAN,5"},
        {-1, 0, goodStd},  // no meter group
    };
    for (const Case& c : cases) {
        ReportData rd;
        // Second 0 at place 2 gives 0 + 2 × 0.25 = 0.5 s, so each case reaches the checks and is
        // not taken as the early reply of the test further down.
        Ready(rd, c.code, c.thd, 2, 0.25);  // a reply late in its second: t is never below 0.1
        // One stored sample gives the statistics values that a rejected reply must leave
        // unchanged.
        rd.AppendSample(MeasSample{230, 50, 0, 1.4, 2.0, 7.0, 1.0, 0.9, 8.0, 3});
        const ReportStatistics before = rd.GetStatistics();
        EXPECT_EQ(rd.ParseSample(c.reply), 0) << c.code << " '" << c.reply << "'";
        EXPECT_EQ(rd.SampleCount(), 1u) << c.reply;
        const ReportStatistics after = rd.GetStatistics();
        EXPECT_EQ(after.lastTime, before.lastTime) << c.reply;
        EXPECT_EQ(after.maxPower, before.maxPower) << c.reply;
        EXPECT_EQ(after.minPower, before.minPower) << c.reply;
        EXPECT_EQ(after.maxCrestFactorU, before.maxCrestFactorU) << c.reply;
    }
}

TEST(ReportDataParse, NanAndInfFieldsReadAsZeroAndInvalidPowerFactorIsZero) {
    ReportData rd;
    Ready(rd, kQM6700);
    // NAN and -INF read as 0, and the over-range value 9.9E+37 in the PF place gives PF 0; in the
    // power place the same value rejects the whole reply.
    ASSERT_EQ(rd.ParseSample("3.0,NAN,1.2,0.003,50.0,100.0,-INF,9.9E+37,10\r\n"), 1);
    const MeasSample s = Only(rd);
    EXPECT_EQ(s.crestFactorI, 0);
    EXPECT_EQ(s.apparentPower, 0);
    EXPECT_EQ(s.powerFactor, 0);
    EXPECT_DOUBLE_EQ(s.power, 1.2);
}

TEST(ReportDataParse, EarlyReplyCountsAsReadWithoutASample) {
    ReportData rd;
    Ready(rd, kQM2900);
    EXPECT_EQ(rd.GetHasMeasuredData(), 0);
    // Even an invalid power is not looked at before 0.1 s.
    EXPECT_EQ(rd.ParseSample("3.0,4.5,9.9E+37,0.0,50.0,100.0,2.1,0.58,0\n"), 1);
    EXPECT_EQ(rd.SampleCount(), 0u);
    EXPECT_EQ(rd.State().lastTime, 0);
    EXPECT_EQ(rd.GetHasMeasuredData(), 1);
}

TEST(ReportDataParse, SubSecondRepliesGetTheirPlaceInTheSecond) {
    ReportData rd;
    Ready(rd, kQM520, 0, 3, 0.25);
    ASSERT_EQ(rd.ParseSample("3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,7"), 1);
    EXPECT_DOUBLE_EQ(Only(rd).time, 7.75);
    // A reply at second 0 with place 1 at 0.2 s is a real sample.
    Ready(rd, kQM8400, 0, 1, 0.2);
    ASSERT_EQ(rd.ParseSample("3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,0"), 1);
    EXPECT_DOUBLE_EQ(Only(rd).time, 0.2);
}

TEST(ReportDataParse, ThdIsTakenOnlyFromSixSeconds) {
    ReportData rd;
    Ready(rd, kQM4300, 1, 3, 0.25);
    // 5 + 3 × 0.25 = 5.75 < 6, so THD is stored as 0 and neither the flag nor the running THD
    // change.
    ASSERT_EQ(rd.ParseSample("2.5,1.4,1.5,3.0,0.1,50.0,230.0,5.0,0.6,5"), 1);  // t = 5.75
    EXPECT_EQ(rd.CopySamples().back().thd, 0);
    EXPECT_EQ(rd.GetAppThdValid(), 0);
    EXPECT_EQ(rd.State().thd, 0);
    EXPECT_EQ(rd.GetHasMeasuredData(), 1);
    // Place 0 makes the next reply exactly 6.0 s, the first moment at which THD counts.
    rd.subSecondCount = 0;
    ASSERT_EQ(rd.ParseSample("2.5,1.4,1.5,3.0,0.1,50.0,230.0,5.0,0.6,6"), 1);  // t = 6.0
    EXPECT_DOUBLE_EQ(rd.CopySamples().back().thd, 2.5);
    EXPECT_EQ(rd.GetAppThdValid(), 1);
    EXPECT_DOUBLE_EQ(rd.State().thd, 2.5);
    ASSERT_EQ(rd.ParseSample("1.5,1.4,1.5,3.0,0.1,50.0,230.0,5.0,0.6,7"), 1);
    EXPECT_DOUBLE_EQ(rd.CopySamples().back().thd, 1.5);
    EXPECT_DOUBLE_EQ(rd.State().thd, 2.5);  // the largest stays
    // A next run's first seconds clear the flag again.
    Ready(rd, kQM4300, 1, 3, 0.25);
    ASSERT_EQ(rd.ParseSample("2.5,1.4,1.5,3.0,0.1,50.0,230.0,5.0,0.6,5"), 1);
    EXPECT_EQ(rd.GetAppThdValid(), 0);
}

// The elapsed time is read from the group's time field: hours, minutes and seconds for the QM140
// group, otherwise the last field.
TEST(ReportDataParse, ElapsedTimeOfEachGroup) {
    struct Case {
        int code;
        int thd;
        const char* reply;
        int expect;
    } cases[] = {
        {kQM140, 0, "100.1,0.01,0.5,1.0,0.5,50.0,0.001,141.6,0.02,1,2,3\r\n", 3723},
        {kQM140, 0, "100.1,0.01,0.5,1.0,0.5,50.0,0.001,141.6,0.02,0,0,NAN", -1},
        {kQM140, 0, "100.1,0.01,0.5,1.0,0.5,50.0,0.001,141.6,0.02,", -1},
        {kQM140, 0, "1,2,3,4,5,6,7,8,9,999999999,0,0", -1},  // beyond int
        {kQM2900, 0, "3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,125\r\n", 125},
        {kQM2900, 1, "3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,125\r\n", 125},
        {kQM6700, 0, "3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,  42\n", 42},
        {kQM6700, 0, "3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,INF\n", -1},
        {kQM4300, 1, "2.0,3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,10800\n", 10800},
        {kQM4300, 0, "2.0,3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,10800\n", 0},  // reads "0.58,..."
        {kQM8400, 0, "1,2,3", 3},  // nothing more removed once the commas run out
        {kQM8400, 0, "", -1},
        {-1, 0, "3.0,4.5,1.2,0.003,50.0,100.0,2.1,0.58,125", -1},
    };
    for (const Case& c : cases) {
        ReportData rd;
        rd.SetMeterGroup(c.code, c.thd);
        EXPECT_EQ(rd.ParseElapsedTime(c.reply), c.expect) << c.reply;
        // replySeconds is checked only for a successful read.
        if (c.expect >= 0) {
            EXPECT_EQ(rd.replySeconds, c.expect);
        }
    }
}

TEST(ReportDataParse, HarmonicsRepliesGiveTheThd) {
    ReportData rd;
    rd.SetMeterGroup(kQM140, 0);
    rd.ResetForStart();
    // Fundamental 100, orders 2 and 3 give sqrt(9 + 16) = 5.
    ASSERT_EQ(rd.ParseHarm140("0.0,100.0,3.0,4.0,0,0,0,0,0,0,0,0,0,0,1.0,2.0\r\n"), 1);
    EXPECT_DOUBLE_EQ(rd.State().thd, 5.0);
    EXPECT_EQ(rd.State().thdValid, 1);
    // The field without a following comma reads 0.
    ASSERT_EQ(rd.ParseHarm140("0.0,100.0,3.0,4.0"), 1);
    // Each harmonics reply overwrites the THD: 5, then 3 here, then 0 for a zero fundamental, then
    // 1/50 × 100 = 2.
    EXPECT_DOUBLE_EQ(rd.State().thd, 3.0);
    ASSERT_EQ(rd.ParseHarm140("0.0,0.0,3.0,4.0,"), 1);
    EXPECT_EQ(rd.State().thd, 0);
    ASSERT_EQ(rd.ParseHarm140("1.0,50.0,1.0,"), 1);
    EXPECT_DOUBLE_EQ(rd.State().thd, 2.0);
    // A NAN fundamental rejects the reply and keeps the earlier 2.0.
    EXPECT_EQ(rd.ParseHarm140("0.0,NAN,3.0,4.0,"), 0);
    EXPECT_DOUBLE_EQ(rd.State().thd, 2.0);

    ReportData r2;
    r2.ResetForStart();
    // The QM2900 harmonics reply is one value, read past blanks and CR LF; INF is rejected and the
    // earlier value stays.
    ASSERT_EQ(r2.ParseHarm2900(" 1.234E+00\r\n"), 1);
    EXPECT_DOUBLE_EQ(r2.State().thd, 1.234);
    EXPECT_EQ(r2.State().thdValid, 1);
    EXPECT_EQ(r2.ParseHarm2900("INF\r\n"), 0);
    EXPECT_DOUBLE_EQ(r2.State().thd, 1.234);
}

TEST(ReportDataParse, NumbersDoNotFollowTheLocale) {
    testsupport::TempDir dir;
    // Skipped where no decimal-comma locale can be set, since the test would prove nothing there.
    if (!testsupport::UseDecimalCommaLocale(dir)) GTEST_SKIP() << "no decimal-comma locale on this machine";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    EXPECT_STREQ(probe, "2,5");  // the locale is really in force
    ReportData rd;
    Ready(rd, kQM2900);
    const int got = rd.ParseSample("3.5,4.5,1.25,0.003,50.0,100.0,2.1,0.58,10");
    const int harm = rd.ParseHarm2900("1.75\r\n");
    // The same store also formats numbers, in the statistics text and the stability trace, under
    // the comma locale; none of them may write a comma.
    rd.UpdateStatistics(1.5, 2.5);
    const std::string text = rd.State().MaxPowerText();
    rd.SetConditions({.methods = {true}});
    for (int t = 20; t <= 900; t += 10)
        rd.AppendSample(MeasSample{230, 50, 0, 1.4, 2, 2.5, t / 3600.0, 1, 1, double(t)});
    rd.EvalStability();
    const std::string trace = rd.GetStabilityTrace();
    // The "C" locale is restored before any ASSERT, so an early return cannot leave the comma
    // locale in force for later tests.
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_EQ(got, 1);
    ASSERT_EQ(harm, 1);
    EXPECT_DOUBLE_EQ(rd.CopySamples().front().crestFactorU, 3.5);
    EXPECT_DOUBLE_EQ(rd.State().thd, 1.75);
    EXPECT_EQ(text, "2.500");
    EXPECT_EQ(trace.find(','), std::string::npos) << trace;
    EXPECT_NE(trace.find("[0.010000]"), std::string::npos) << trace;
}

}  // namespace
