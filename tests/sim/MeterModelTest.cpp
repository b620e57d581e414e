/*
 * Drives the simulated meter's command handler directly, with no socket, through a Rig that owns a
 * MeterModel and a clock the test steps by hand. The tests cover identification per model code,
 * the command scripts each model group accepts, stored settings, the bounded error queue, numeric
 * and harmonics reply layouts, the clock's speed factor and stepped mode, load profiles, and
 * scheduled faults. Handle returns a reply only for queries, so a setting is followed by
 * ":STAT:ERR?" to read what the queue kept. Time moves only when a test calls AdvanceMs, so every
 * expected figure follows from the advances made.
 */
#include "sim/MeterModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/MeterCatalog.h"

using namespace qmsim;

namespace {

// A meter on a hand-driven clock.
struct Rig {
    // Shared with the clock lambda, so an AdvanceMs call changes what the model reads as real
    // time.
    std::shared_ptr<std::atomic<int64_t>> us = std::make_shared<std::atomic<int64_t>>(0);
    std::unique_ptr<MeterModel> model;

    // The code and the clock override whatever the passed options held.
    explicit Rig(int code, MeterOptions o = {}) {
        o.modelCode = code;
        auto clock = us;
        o.realMicros = [clock] { return clock->load(); };
        model = std::make_unique<MeterModel>(std::move(o));
    }
    // Advances real time in milliseconds; the model scales it by its speed option into meter time.
    void AdvanceMs(int64_t ms) { *us += ms * 1000; }
    std::string Ask(const std::string& q) {
        auto r = model->Handle(q);
        EXPECT_TRUE(r.has_value()) << q;
        return r.value_or("<none>");
    }
    // Sends a setting and returns what the error queue then says.
    std::string Set(const std::string& c) {
        // A setting must produce no reply.
        EXPECT_FALSE(model->Handle(c).has_value()) << c;
        return Ask(":STAT:ERR?");
    }
};

// Counts commas plus one, so a reply with no comma counts as one field.
int Fields(const std::string& s) {
    int n = 1;
    for (char c : s) n += c == ',';
    return n;
}

// The items of each group's numeric list with the harmonics option, and the
// form without it (the configuration scripts choose one of the two).
const char* kItemsThd =
    ":NUMERIC:NORMAL:ITEM1 UTHD,1;ITEM2 CFU,1;ITEM3 CFI,1;ITEM4 P,1,Total;ITEM5 WH,1;ITEM6 FU,1,Total;"
    "ITEM7 U,1;ITEM8 S ;ITEM9 LAMBda ;ITEM10 TIME,1";
// Nine items: the same list without UTHD, with URMS in place of U.
const char* kItemsStd =
    ":NUMERIC:NORMAL:ITEM1 CFU,1;ITEM2 CFI,1;ITEM3 P,1,Total;ITEM4 WH,1;ITEM5 FU,1,Total;ITEM6 URMS,1;"
    "ITEM7 S ;ITEM8 LAMBda ;ITEM9 TIME,1";

// The settings of every model group's configuration script (values filled in
// as the driver sends them for a direct current range).
const std::vector<std::string> kScript140 = {
    "*CLS", "*RST", "CONFIG:CFACTOR 3", "CONFIG:VOLT:RANG 300V", "CONFIG:CURR:RANG 0.5A", "SAMPLE:RATE 0.25S",
    "STATUS:FILTER1 FALL", "STATUS:FILTER7 RISE", "STATUS:FILTER8 RISE", "STATUS:FILTER9 RISE",
    "MEAS:HARM:ITEM:PRES CLE", "MEAS:HARM:ITEM:V ON", "MEAS:NORM:ITEM:PRES CLE", "MEAS:NORM:ITEM:V ON",
    "MEAS:NORM:ITEM:VHZ ON", "MEAS:NORM:ITEM:PF ON", "MEAS:NORM:ITEM:VA ON", "MEAS:NORM:ITEM:VPK ON",
    "MEAS:NORM:ITEM:W ON", "MEAS:NORM:ITEM:WH ON", "MEAS:NORM:ITEM:TIME ON", "MEAS:NORM:ITEM:A ON",
    "MEAS:NORM:ITEM:APK ON", "CONFIG:SYNC VOLTAGE", "CONFIG:FILT ON", "HARM:STATE ON"};
// Group 0's extra current-range lines for an external sensor.
const std::vector<std::string> kScript140Ext = {"CONFIG:CURR:RANG EXT,50mV", "CONFIG:CURR:ESCaling:ELEMent1 10.000"};
// This part is shared by every group except 0. It sets the count to 10 with the THD list, then
// back to 9 with the plain list.
const std::vector<std::string> kScriptCommon = {
    "*CLS", "*RST", ":INPUT:CFACTOR 6", "STATUS:FILTER1 FALL", "STATUS:FILTER9 RISE", "STATUS:FILTER16 RISE",
    ":NUMERIC:FORMAT ASCII", ":NUMERIC:NORMAL:NUMBER 10", kItemsThd, ":HARMONICS:ORDER 1,13",
    ":HARMONICS:THD FUNDAMENTAL", ":NUMERIC:NORMAL:NUMBER 9", kItemsStd};
// Per-element input settings used by groups other than 0, 5 and 7.
const std::vector<std::string> kScriptElement = {
    ":INPUT:VOLTAGE:RANGE:ELEMENT1 300V", ":INPUT:CURRENT:RANGE:ELEMENT1 5A",
    ":INPUT:CURRENT:RANGE:ELEMENT1 EXT,50mV", ":INPUT:CURRENT:SRATIO:ELEMENT1 10.0000",
    ":INPUT:SYNCHRONIZE:ELEMENT1 U1", ":INPUT:FILTER:FREQUENCY:ELEMENT1 ON",
    ":INPUT:FILTER:FREQUENCY:ELEMENT1 100.0E+00"};
// Settings without element suffixes, used by groups 5 and 7.
const std::vector<std::string> kScript520 = {
    ":INPUT:VOLTAGE:RANGE 300V", ":INPUT:CURRENT:RANGE 0.5A", ":INPUT:CURRENT:RANGE EXTERNAL, 50mV",
    ":INPUT:CURRENT:SRATIO:ELEMENT1 10.0000", ":RATE 0.25S", "STATUS:FILTER7 RISE", "STATUS:FILTER8 RISE",
    ":INPUT:SYNCHRONIZE VOLTAGE", ":INPUT:FILTER:FREQUENCY ON"};
// Extra settings for group 2, which ends with its own nine-item list and harmonics turned off.
const std::vector<std::string> kScript2900 = {
    ":INPUT:CURRENT:TERMINAL:ELEMENT1 DIRect", ":INPUT:CURRENT:TERMINAL:ELEMENT1 SENSor",
    ":INPUT:CURRENT:RANGE:ELEMENT1 50mV", ":RATE 500MS", ":NUMERIC:HARMONICS:NUMBER 1",
    ":NUMERIC:HARMONICS:ITEM1 UTHD,1,TOTAL", ":INPUT:FILTER:ZCROSS:ELEMENT1 500", ":HARMONICS:STATE ON",
    ":HARMONICS:STATE OFF",
    ":NUMERIC:NORMAL:ITEM1 CFU,1;ITEM2 CFI,1;ITEM3 P,1;ITEM4 WH,1;ITEM5 FU ;ITEM6 Urms;ITEM7 S ;ITEM8 LAMBda;"
    "ITEM9 TIME,1"};

// Group 0 takes its own script alone. Groups 5 and 7 add the suffix-free part, and the rest add
// the per-element part, with group 2 also adding its extras. The per-element groups close with a
// 200 ms rate, whose header differs for group 9.
std::vector<std::string> ScriptOf(int group) {
    std::vector<std::string> s;
    auto add = [&](const std::vector<std::string>& part) { s.insert(s.end(), part.begin(), part.end()); };
    if (group == 0) {
        add(kScript140);
        add(kScript140Ext);
        return s;
    }
    add(kScriptCommon);
    if (group == 5 || group == 7) {
        add(kScript520);
    } else {
        add(kScriptElement);
        if (group == 2) add(kScript2900);
        s.push_back(group == 9 ? ":UPD:RATE 200MS" : ":RATE 200MS");
    }
    return s;
}

}  // namespace

// Identification of every model code arrives at the code by the driver's rules.
TEST(MeterModel, IdentificationPerModelCode) {
    struct Row {
        int code;
        const char* modelText;
        const char* options;
    };
    // Only the listed codes are checked. Every reply shares the maker and the fixed serial and
    // firmware fields; only the model text varies.
    const Row rows[] = {
        {0, "531401", "HARM"},       {1, "531401", "EXT1,HARM"},    {2, "531401", "EXT2,HARM"},
        {3, "531201", "G5"},         {4, "531201", "EX,G5"},        {5, "531101", "G5"},
        {6, "531101-01", "G5"},      {9, "QM4301", "G5"},           {10, "QM4301-01", "G5"},
        {11, "QM4301", "EX,G5"},     {13, "531301", "G6"},          {14, "531301-01", "G6"},
        {17, "QM520", "G5"},         {18, "QM520", "EX1,G5"},       {19, "QM520", "EX2,G5"},
        {20, "QM6701E-2A1", "G6"},   {21, "QM6701E-30A1", "G6"},    {24, "QM520E", "G5"},
        {25, "QM520E", "EX1,G5"},    {27, "QM4301E-5A1", "G5"},     {28, "QM4301E-50A1", "G5"},
        {30, "QM4301E-50A1", "EX,G5"}, {31, "QM8400", "G6"},        {34, "QM8400", "G6"},
    };
    for (const Row& r : rows) {
        Rig rig(r.code);
        // The identification reply is maker, model text, serial and firmware, comma-separated.
        EXPECT_EQ(rig.Ask("*IDN?"), std::string("KELVARIN,") + r.modelText + ",91Q100001,F1.01") << r.code;
        EXPECT_EQ(rig.Ask("*OPT?"), r.options) << r.code;
        // Nothing in the reply may trip the driver's emulation-mode refusals.
        EXPECT_EQ(rig.Ask("*IDN?").find("EM"), std::string::npos);
        EXPECT_EQ(rig.Ask("*IDN?").find("AD"), std::string::npos);
    }
}

TEST(MeterModel, Qm8400ModulesGiveTheModelDigitAndCurrentType) {
    MeterOptions o;
    o.elements = 3;
    Rig fiveAmp(31, o), thirtyAmp(32, o);
    // With three elements, the module query lists each element's current rating, with zeros for
    // the four unfilled slots.
    EXPECT_EQ(fiveAmp.Ask(":INPUT:MODULE?"), "5,5,5,0,0,0,0");
    // The module number for one slot differs between the 5 A and 30 A kinds.
    EXPECT_EQ(fiveAmp.Ask(":INPUT:MODULE? 1"), "531902");
    EXPECT_EQ(thirtyAmp.Ask(":INPUT:MODULE?"), "30,30,30,0,0,0,0");
    EXPECT_EQ(thirtyAmp.Ask(":INPUT:MODULE? 1"), "531901");
    // A slot beyond the three elements reads 0.
    EXPECT_EQ(thirtyAmp.Ask(":INPUT:MODULE? 4"), "0");
    // Another group has no module query: it is an unknown header there.
    Rig other(9);
    // Handle returns no reply for an unknown header.
    EXPECT_FALSE(other.model->Handle(":INPUT:MODULE? 1").has_value());
    EXPECT_EQ(other.Ask(":STAT:ERR?"), "-113,\"Undefined header\"");
}

TEST(MeterModel, ModelCodeFromText) {
    // A plain number is taken as a code; model names match regardless of case and also by family
    // text.
    EXPECT_EQ(ModelCodeFromText("13"), 13);
    EXPECT_EQ(ModelCodeFromText("QM4300E, 50A Model"), 28);
    EXPECT_EQ(ModelCodeFromText("qm8400"), 31);
    EXPECT_EQ(ModelCodeFromText("QM520E"), 24);
    // 35 is past the catalogue's codes.
    EXPECT_FALSE(ModelCodeFromText("35").has_value());
    EXPECT_FALSE(ModelCodeFromText("QM9999").has_value());
    // Every code below kModelCount maps back to its own catalogue entry.
    for (int code = 0; code < kModelCount; ++code) EXPECT_EQ(FindModel(code)->code, code);
}

// Every command of every group's script is accepted without an error, and a
// command of another group's vocabulary is not.
TEST(MeterModel, ConfigurationScriptsAreAcceptedPerGroup) {
    // Codes chosen so that each group's script is exercised.
    const int groupCodes[] = {0, 3, 5, 9, 13, 17, 20, 24, 27, 31};
    for (int code : groupCodes) {
        Rig rig(code);
        for (const auto& c : ScriptOf(FindModel(code)->group))
            EXPECT_EQ(rig.Set(c), "0,\"No error\"") << "code " << code << ": " << c;
        // Group 0 uses CONFIG: headers where the others use :INPUT:, so each rejects the other's
        // form.
        const std::string foreign = code == 0 ? ":INPUT:CFACTOR 3" : "CONFIG:CFACTOR 3";
        EXPECT_EQ(rig.Set(foreign), "-113,\"Undefined header\"") << code;
    }
}

TEST(MeterModel, SettingsAreStoredAndReadBack) {
    Rig rig(13);
    rig.Set(":INPUT:VOLTAGE:RANGE:ELEMENT1 300V");
    EXPECT_EQ(rig.Ask(":INPUT:VOLTAGE:RANGE:ELEMENT1?"), "300V");
    // Abbreviated headers and a missing element suffix reach the same setting.
    EXPECT_EQ(rig.Ask(":INP:VOLT:RANG?"), "300V");  // short forms, element 1 by default
    rig.Set(kItemsThd);
    EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:ITEM4?"), "P,1,Total");
    // Items are stored uppercased and without the trailing space: "LAMBda " reads back as LAMBDA.
    EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:ITEM9?"), "LAMBDA");
    rig.Set(":RATE 500MS");
    EXPECT_EQ(rig.Ask(":RATE?"), "500MS");
    // UpdateMs follows the :RATE setting.
    EXPECT_EQ(rig.model->UpdateMs(), 500);
    rig.Set("*RST");
    // *RST restores the defaults: a 600V range and a 1000 ms update.
    EXPECT_EQ(rig.Ask(":INPUT:VOLTAGE:RANGE:ELEMENT1?"), "600V");
    EXPECT_EQ(rig.model->UpdateMs(), 1000);
}

TEST(MeterModel, ErrorQueueCollectsMalformedInput) {
    Rig rig(9);
    struct Case {
        const char* input;
        const char* error;
    };
    // Each malformed input leaves exactly one matching error code and text in the queue.
    const Case cases[] = {
        {"FOO:BAR 1", "-113,\"Undefined header\""},
        {":INPUT:CFACTOR", "-109,\"Missing parameter\""},
        {":RATE fast", "-224,\"Illegal parameter value\""},
        {":NUMERIC:NORMAL:ITEM1 BOGUS,1", "-224,\"Illegal parameter value\""},
        {":NUMERIC:NORMAL:NUMBER 0", "-224,\"Illegal parameter value\""},
        {"::INPUT", "-102,\"Syntax error\""},
        {"*XYZ", "-113,\"Undefined header\""},
        {":INTEG:START;:INTEG:START", "-221,\"Settings conflict\""},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.Set(c.input), c.error) << c.input;
    // The queue is bounded: the last entry reports the overflow.
    for (int i = 0; i < 100; ++i) rig.model->Handle("NOPE");
    // Drains the queue until it reports no error; the assert stops an endless loop.
    int count = 0;
    std::string last;
    for (std::string e = rig.Ask(":STAT:ERR?"); e != "0,\"No error\""; e = rig.Ask(":STAT:ERR?")) {
        last = e;
        ASSERT_LT(++count, 100);
    }
    // The queue holds 30 entries, the last of which is the overflow notice.
    EXPECT_EQ(count, 30);
    EXPECT_EQ(last, "-350,\"Queue overflow\"");
    rig.model->Handle("NOPE");
    // *CLS empties the queue, including the error just added.
    rig.model->Handle("*CLS");
    EXPECT_EQ(rig.Ask(":STAT:ERR?"), "0,\"No error\"");
}

TEST(MeterModel, GarbageNeverThrowsOrCrashes) {
    Rig rig(0);
    // Separators alone, an unclosed quote, raw bytes and very long inputs.
    const std::string inputs[] = {"", ";", ";;;", ":", "?", "*", "\"unclosed;x", std::string(5000, ';'),
                                  std::string("\0\xff\x01", 3), ":STAT:EESR?;;", "MEAS:NORM:ITEM:ZZZ ON",
                                  ":INTEG:START?", std::string(100000, 'A')};
    for (const auto& in : inputs) EXPECT_NO_THROW(rig.model->Process(in));
    // The model still answers normally afterwards.
    EXPECT_EQ(rig.Ask("*IDN?").substr(0, 9), "KELVARIN,");
}

TEST(MeterModel, CompoundHeadersAndSeveralQueriesInOneMessage) {
    Rig rig(9);
    // Replies to several queries are joined with ';' in order.
    EXPECT_EQ(rig.Ask("*OPT?;:STAT:ERR?;*OPC?"), "G5;0,\"No error\";1");
    // After :NUMERIC:NORMAL:NUMBER, the bare ITEM headers resolve under the same path.
    rig.Set(":NUMERIC:NORMAL:NUMBER 2;ITEM1 P;ITEM2 TIME");
    EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:ITEM2?"), "TIME");
    EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:NUMBER?"), "2");
}

TEST(MeterModel, TranscriptKeepsEveryMessageInOrder) {
    Rig rig(13);
    rig.model->Handle("*CLS\n");
    rig.model->Handle(":INTEG:STOP;:INTEG:RESET\r\n");
    rig.model->Handle("STAT:EESR?");
    // Line endings are stripped, and a compound message stays one entry.
    EXPECT_EQ(rig.model->Transcript(), (std::vector<std::string>{"*CLS", ":INTEG:STOP;:INTEG:RESET", "STAT:EESR?"}));
    rig.model->ClearTranscript();
    EXPECT_TRUE(rig.model->Transcript().empty());
}

// The numeric replies after each group's script have the layout that the
// driver's parsers scan, and the time field is where they look for it.
TEST(MeterModel, NumericRepliesHaveTheParsersLayout) {
    struct Row {
        int code;
        const char* query;
        bool harmonicsList;  // the ten-item list with THD
        int fields;
        int timeFieldsSkipped;
    };
    // Field counts: 12 for group 0, whose reply ends with hours, minutes and seconds; 10 for the
    // THD list; 9 for the plain list.
    const Row rows[] = {
        {0, "MEASURE:NORM:VAL?", false, 12, 9}, {5, ":NUMERIC:NORMAL:VALUE?", false, 9, 8},
        {3, ":NUMERIC:NORMAL:VALUE?", true, 10, 9}, {3, ":NUMERIC:NORMAL:VALUE?", false, 9, 8},
        {9, ":NUMERIC:NORMAL:VALUE?", true, 10, 9}, {13, ":NUMERIC:NORMAL:VALUE?", false, 9, 8},
        {17, ":NUMERIC:NORMAL:VALUE?", true, 10, 9}, {20, ":NUMERIC:NORMAL:VALUE?", true, 10, 9},
        {24, ":NUMERIC:NORMAL:VALUE?", false, 9, 8}, {28, ":NUMERIC:NORMAL:VALUE?", true, 10, 9},
        {31, ":NUMERIC:NORMAL:VALUE?", true, 10, 9},
    };
    for (const Row& r : rows) {
        Rig rig(r.code);
        const int group = FindModel(r.code)->group;
        for (const auto& c : ScriptOf(group)) rig.model->Handle(c);
        // Group 0 and group 2 keep the list their own script set; the others get the list each row
        // asks for.
        if (group != 0 && group != 2) {
            rig.model->Handle(r.harmonicsList ? ":NUMERIC:NORMAL:NUMBER 10" : ":NUMERIC:NORMAL:NUMBER 9");
            rig.model->Handle(r.harmonicsList ? kItemsThd : kItemsStd);
        }
        rig.model->Handle(":INTEG:START");
        // 3723 s = 1 h 2 min 3 s of integration at the default speed.
        rig.AdvanceMs(3723000);
        const std::string reply = rig.Ask(r.query);
        ASSERT_EQ(Fields(reply), r.fields) << r.code << ": " << reply;
        double d[10] = {};
        int h = -1, m = -1, s = -1;
        int scanned = 0;
        if (r.fields == 12) {
            scanned = std::sscanf(reply.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%d,%d,%d", &d[0], &d[1], &d[2],
                                  &d[3], &d[4], &d[5], &d[6], &d[7], &d[8], &h, &m, &s);
            EXPECT_GT(d[0], 0.0);  // voltage first: a zero voltage is a data error
            // The three time fields add back to 3723 s.
            EXPECT_EQ(h * 3600 + m * 60 + s, 3723);
        } else if (r.fields == 10) {
            scanned = std::sscanf(reply.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%d", &d[0], &d[1], &d[2], &d[3],
                                  &d[4], &d[5], &d[6], &d[7], &d[8], &s);
            EXPECT_DOUBLE_EQ(d[0], 1.5);   // THD
            EXPECT_DOUBLE_EQ(d[3], 0.5);   // power
            EXPECT_DOUBLE_EQ(d[6], 230.0);  // voltage
            EXPECT_EQ(s, 3723);
        } else {
            scanned = std::sscanf(reply.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%d", &d[0], &d[1], &d[2], &d[3],
                                  &d[4], &d[5], &d[6], &d[7], &s);
            EXPECT_DOUBLE_EQ(d[2], 0.5);
            EXPECT_DOUBLE_EQ(d[4], 50.0);  // frequency
            EXPECT_EQ(s, 3723);
        }
        EXPECT_EQ(scanned, r.fields) << reply;
        std::string rest = reply;
        // Drops the leading fields so only the time fields remain, which must be plain digits for
        // the parsers' integer scan.
        for (int k = 0; k < r.timeFieldsSkipped; ++k) rest.erase(0, rest.find(',') + 1);
        EXPECT_EQ(rest.find_first_not_of("0123456789,"), std::string::npos) << rest;
    }
}

TEST(MeterModel, HarmonicsRepliesGiveTheThd) {
    // QM140: the first field is dropped, then the fundamental and orders 2..13.
    Rig q140(0);
    for (const auto& c : kScript140) q140.model->Handle(c);
    q140.AdvanceMs(1000);
    // Splits a comma list into doubles; the field with no comma after it ends the loop.
    const auto f = [](const std::string& r) {
        std::vector<double> v;
        size_t p = 0;
        while (p <= r.size()) {
            const size_t c = r.find(',', p);
            v.push_back(std::stod(r.substr(p, c - p)));
            if (c == std::string::npos) break;
            p = c + 1;
        }
        return v;
    };
    // v[0] is ignored, v[1] is the fundamental, and v[2] to v[13] are orders 2 to 13.
    const auto v = f(q140.Ask("MEAS:HARM:VAL?"));
    ASSERT_EQ(v.size(), 14u);
    double sum = 0;
    for (size_t k = 2; k < v.size(); ++k) sum += v[k] * v[k];
    // THD = sqrt(sum of the squares of orders 2 to 13) / fundamental × 100 must come out as 1.5 %.
    EXPECT_NEAR(std::sqrt(sum) / v[1] * 100.0, 1.5, 1e-3);
    q140.Set("HARM:STATE OFF");
    // With harmonics off, the values read NAN.
    EXPECT_NE(q140.Ask("MEAS:HARM:VAL?").find("NAN"), std::string::npos);

    Rig q2900(5);
    // Code 5 takes group 2's script, which ends with harmonics off.
    for (const auto& c : ScriptOf(2)) q2900.model->Handle(c);
    q2900.Set(":HARMONICS:STATE ON");
    // The one-item harmonics list returns the UTHD value alone.
    EXPECT_EQ(q2900.Ask(":NUMERIC:HARMONICS:VALUE?"), "1.5000E+00");
}

// The meter's clock runs at the speed factor; updates come at the update
// rate, the status register latches and clears on read, the integration time
// and energy follow the meter clock.
TEST(MeterModel, FastClockUpdatesAndIntegration) {
    MeterOptions o;
    // At speed 100, 1 ms of real time is 0.1 s of meter time.
    o.speed = 100;
    Rig rig(13, o);
    rig.Set(":RATE 500MS");
    EXPECT_EQ(rig.Ask("STAT:EESR?"), "0");
    rig.AdvanceMs(4);  // 0.4 s of meter time: no update yet
    EXPECT_EQ(rig.Ask("STAT:EESR?"), "0");
    rig.AdvanceMs(2);
    // At 0.6 s the first 500 ms update has happened, and bit 1 is set.
    EXPECT_EQ(rig.Ask("STAT:EESR?"), "1");
    EXPECT_EQ(rig.Ask("STAT:EESR?"), "0");  // cleared by the read
    rig.Set(":NUMERIC:NORMAL:NUMBER 2;ITEM1 TIME;ITEM2 WH");
    rig.Set(":INTEG:START");
    EXPECT_EQ(rig.Ask(":INTEG:STATE?"), "START");
    rig.AdvanceMs(36000);  // one hour of meter time
    EXPECT_DOUBLE_EQ(rig.model->IntegrationSeconds(), 3600.0);
    // The reply gives whole seconds, then watt-hours.
    EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:VALUE?"), "3600,5.0000E-01");  // 0.5 W for 1 h
    rig.Set(":INTEG:STOP");
    rig.AdvanceMs(1000);
    EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:VALUE?"), "3600,5.0000E-01");  // held
    rig.Set(":INTEG:RESET");
    EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:VALUE?"), "0,0.0000E+00");
    // The clock keeps running through the stop and the reset: (4 + 2 + 36000 + 1000) ms × 100 =
    // 3700.6 s.
    EXPECT_NEAR(rig.model->ClockSeconds(), 3700.6, 1e-6);
}

TEST(MeterModel, SubSecondUpdatesReportWholeSeconds) {
    Rig rig(17);
    rig.Set(":RATE 0.25S");
    rig.Set(":NUMERIC:NORMAL:NUMBER 1;ITEM1 TIME");
    rig.Set(":INTEG:START");
    std::vector<std::string> times;
    for (int k = 0; k < 6; ++k) {
        rig.AdvanceMs(250);
        times.push_back(rig.Ask(":NUMERIC:NORMAL:VALUE?"));
    }
    // Time is truncated to whole seconds: 0.25 s to 0.75 s read 0, and 1.0 s to 1.5 s read 1.
    EXPECT_EQ(times, (std::vector<std::string>{"0", "0", "0", "1", "1", "1"}));
}

// The stepped clock moves one update per poll that found none, whatever the
// real time: a reading between two polls always holds the announced update.
TEST(MeterModel, SteppedClockMovesOnlyWhileTheControllerWaits) {
    MeterOptions o;
    o.stepped = true;
    Rig rig(17, o);
    rig.Set(":RATE 0.25S");
    rig.Set(":NUMERIC:NORMAL:NUMBER 1;ITEM1 TIME");
    rig.Set(":INTEG:START");
    rig.AdvanceMs(60000);  // real time does not count
    // Each poll that finds no update steps the clock by one 0.25 s update, which the next poll
    // then reports.
    EXPECT_EQ(rig.Ask("STAT:EESR?"), "0");
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(rig.Ask("STAT:EESR?"), "1");
        // After four steps, integration reaches 1.0 s and the time reads 1.
        EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:VALUE?"), k < 4 ? "0" : "1");
        EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:VALUE?"), k < 4 ? "0" : "1");  // no update without a wait
        EXPECT_DOUBLE_EQ(rig.model->IntegrationSeconds(), 0.25 * k);
        EXPECT_EQ(rig.Ask("STAT:EESR?"), "0");
    }
}

TEST(MeterModel, LoadProfileDrivesThePower) {
    MeterOptions o;
    std::string error;
    // Each step is a time=power pair, in seconds and watts.
    ASSERT_TRUE(o.load.ParseSpec("steps:0=0.5,10=2,20=1", error)) << error;
    Rig rig(13, o);
    rig.Set(":NUMERIC:NORMAL:NUMBER 1;ITEM1 P");
    rig.Set(":INTEG:START");
    std::vector<std::string> p;
    for (int k = 0; k < 4; ++k) {
        p.push_back(rig.Ask(":NUMERIC:NORMAL:VALUE?"));
        // Readings at 0, 10, 20 and 30 s: the power switches at 10 and 20 s, then holds the last
        // step.
        rig.AdvanceMs(10000);
    }
    EXPECT_EQ(p, (std::vector<std::string>{"5.0000E-01", "2.0000E+00", "1.0000E+00", "1.0000E+00"}));
}

TEST(LoadProfile, SpecsAndFiles) {
    LoadProfile p;
    std::string error;
    // Ramp from 1 W to 3 W over 100 s: 2 W at 50 s, and it stays at 3 W after the end.
    ASSERT_TRUE(p.ParseSpec("ramp:1:3:100", error));
    EXPECT_DOUBLE_EQ(p.PowerAt(0), 1.0);
    EXPECT_DOUBLE_EQ(p.PowerAt(50), 2.0);
    EXPECT_DOUBLE_EQ(p.PowerAt(500), 3.0);
    ASSERT_TRUE(p.ParseSpec("cyclic:1:0.5:40", error));
    // Around 1 W with a 0.5 swing and a 40 s period: a quarter period in reads 1.5, three quarters
    // in reads 0.5.
    EXPECT_NEAR(p.PowerAt(10), 1.5, 1e-12);
    EXPECT_NEAR(p.PowerAt(30), 0.5, 1e-12);
    ASSERT_TRUE(p.ParseSpec("noise:1:0.1", error));
    // Noise depends only on time, so the same time gives the same value.
    EXPECT_EQ(p.PowerAt(12.25), p.PowerAt(12.25));  // reproducible
    double sum = 0, sq = 0;
    for (int k = 0; k < 4000; ++k) {
        const double x = p.PowerAt(k * 0.25) - 1.0;
        sum += x;
        sq += x * x;
    }
    // Over 4000 samples 0.25 s apart, the mean offset stays near 0 and the RMS near 0.1.
    EXPECT_NEAR(sum / 4000, 0.0, 0.01);
    EXPECT_NEAR(std::sqrt(sq / 4000), 0.1, 0.01);

    for (const char* bad : {"", "constant", "constant:x", "ramp:1:2", "steps:5", "cyclic:1:1:0", "noise:1:-1",
                            "square:1", "constant:nan", "constant:1e999"}) {
        LoadProfile q;
        EXPECT_FALSE(q.ParseSpec(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
        // A failed parse leaves the profile at its default Constant kind.
        EXPECT_EQ(q.kind, LoadKind::Constant);
    }

    LoadProfile f;
    // Key = value lines with # comments, CRLF or LF endings, and blank lines skipped.
    ASSERT_TRUE(f.ParseFile("# standby\r\nload = constant:0.8\r\nvoltage = 100 # Japan\nfrequency=60\n\n", error))
        << error;
    EXPECT_DOUBLE_EQ(f.PowerAt(0), 0.8);
    EXPECT_DOUBLE_EQ(f.voltage, 100);
    EXPECT_DOUBLE_EQ(f.frequency, 60);
    EXPECT_FALSE(f.ParseFile("voltage = 230\nbogus = 1\n", error));
    // The error text starts with the number of the line that failed.
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
    EXPECT_DOUBLE_EQ(f.voltage, 100);  // unchanged by a failed load
}

// Faults fire once, at the integration time chosen, never before it.
TEST(MeterModel, FaultsFireAtTheirIntegrationTime) {
    struct Case {
        int code;
        const char* spec;
        const char* eesrAfter;  // status value at the first update at or after the time
    };
    // Each status value is the update bit 1 plus the fault's bit in that group's register.
    const Case cases[] = {
        {13, "overrange@30", "257"}, {13, "peakover@30", "32769"}, {0, "overrange@30", "65"},
        {17, "peakover@30", "129"},
    };
    for (const Case& c : cases) {
        MeterOptions o;
        Fault f;
        std::string error;
        ASSERT_TRUE(ParseFault(c.spec, f, error)) << error;
        o.faults.push_back(f);
        // At speed 10, 2900 ms of real time is 29 s of meter time.
        o.speed = 10;
        Rig rig(c.code, o);
        rig.model->Handle("*CLS");
        rig.model->Handle(":INTEG:START");
        rig.AdvanceMs(2900);  // 29 s of meter time
        EXPECT_EQ(rig.Ask("STAT:EESR?"), "1") << c.spec;
        rig.AdvanceMs(100);
        EXPECT_EQ(rig.Ask("STAT:EESR?"), c.eesrAfter) << c.spec;
        rig.AdvanceMs(100);
        EXPECT_EQ(rig.Ask("STAT:EESR?"), "1") << c.spec;  // a rising edge, reported once
    }
}

TEST(MeterModel, ReplyFaults) {
    MeterOptions o;
    for (const char* spec : {"unreadable@5", "noreply@5", "drop@5", "error@5:846"}) {
        Fault f;
        std::string error;
        ASSERT_TRUE(ParseFault(spec, f, error)) << error;
        o.faults.push_back(f);
    }
    // The unreadable and error faults stay at 5 s, the no-reply moves to 6 s, and the drop to 7 s.
    o.faults[1].atSeconds = 6;
    o.faults[2].atSeconds = 7;
    Rig rig(9, o);
    rig.model->Handle(":NUMERIC:NORMAL:NUMBER 2;ITEM1 P;ITEM2 TIME");
    rig.model->Handle(":INTEG:START");
    rig.AdvanceMs(4000);
    // At 4 s no fault has fired yet.
    EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:VALUE?"), "5.0000E-01,4");
    rig.AdvanceMs(1000);
    EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:VALUE?"), "NAN,NAN");  // once
    EXPECT_EQ(rig.Ask(":NUMERIC:NORMAL:VALUE?"), "5.0000E-01,5");
    // The error fault pushes its given code into the queue.
    EXPECT_EQ(rig.Ask(":STAT:ERR?"), "846,\"Execution error\"");
    EXPECT_EQ(rig.model->Process("*CLS").kind, Response::Kind::Nothing);  // commands do not use up a no-reply
    rig.AdvanceMs(1000);
    EXPECT_EQ(rig.model->Process("*CLS").kind, Response::Kind::Nothing);
    // The first query after 6 s gets no answer, and the next one gets a normal reply.
    EXPECT_EQ(rig.model->Process("STAT:EESR?").kind, Response::Kind::Silent);
    EXPECT_EQ(rig.model->Process("STAT:EESR?").kind, Response::Kind::Reply);
    rig.AdvanceMs(1000);
    // From 7 s, one query is dropped, then replies resume.
    EXPECT_EQ(rig.model->Process("STAT:EESR?").kind, Response::Kind::Drop);
    EXPECT_EQ(rig.model->Process("STAT:EESR?").kind, Response::Kind::Reply);

    Fault f;
    std::string error;
    // Missing or negative times, unknown kinds, non-numeric values, and a code on a fault that
    // takes none are all rejected.
    for (const char* bad : {"overrange", "boom@5", "overrange@-1", "overrange@x", "drop@5:3", "error@5:abc"})
        EXPECT_FALSE(ParseFault(bad, f, error)) << bad;
}

TEST(MeterModel, FaultsWaitForTheIntegration) {
    MeterOptions o;
    // An over-range fault scheduled for integration time 0.
    o.faults.push_back({FaultKind::OverRange, 0, 0});
    Rig rig(13, o);
    rig.AdvanceMs(5000);
    // Before integration starts, only the update bit is reported.
    EXPECT_EQ(rig.Ask("STAT:EESR?"), "1");
    rig.model->Handle(":INTEG:START");
    rig.AdvanceMs(1000);
    // Once integration runs, the fault fires at its first update.
    EXPECT_EQ(rig.Ask("STAT:EESR?"), "257");
}

TEST(MeterModel, RateTexts) {
    EXPECT_EQ(ParseRateText("1S"), 1000);
    EXPECT_EQ(ParseRateText("0.25S"), 250);
    EXPECT_EQ(ParseRateText("200MS"), 200);
    EXPECT_EQ(ParseRateText("500ms"), 500);
    // A bare number is taken as seconds.
    EXPECT_EQ(ParseRateText("2"), 2000);
    // Empty, unitless, zero, negative, too large, non-numeric and NaN texts are all rejected.
    for (const char* bad : {"", "S", "MS", "0S", "-1S", "fast", "100000S", "nanS"})
        EXPECT_FALSE(ParseRateText(bad).has_value()) << bad;
}
