/*
 * Defines the command scripts the header exports as constant tables of steps, each ending in a
 * ScriptEnd step. Some tables are written out whole. The rest are built at compile time by Join
 * from shared pieces: range setup, status filters, ASCII format, item lists and an ending. A
 * change to a shared piece therefore reaches every script built from it. Each exported
 * CommandScript is a span over one namespace-scope table, so the table outlives every use. What
 * each step kind does is decided only by the interpreter; these tables only fix the order of the
 * steps.
 */
#include "core/ConfigScripts.h"

#include <algorithm>
#include <array>

namespace {

// Selected only with the harmonics option. The nine-item lists are this list without ITEM1, so
// every later item sits one position earlier in the reply, for example the voltage item at ITEM6
// instead of ITEM7.
constexpr const char* kItems10 =
    ":NUMERIC:NORMAL:ITEM1 UTHD,1;ITEM2 CFU,1;ITEM3 CFI,1;ITEM4 P,1,Total;ITEM5 WH,1;"
    "ITEM6 FU,1,Total;ITEM7 U,1;ITEM8 S ;ITEM9 LAMBda ;ITEM10 TIME,1";
// Used by kQM640, kQM520, kQM4300 and kQM8400. It differs from kItems9U only in its ITEM6 text.
constexpr const char* kItems9Urms =
    ":NUMERIC:NORMAL:ITEM1 CFU,1;ITEM2 CFI,1;ITEM3 P,1,Total;ITEM4 WH,1;ITEM5 FU,1,Total;"
    "ITEM6 URMS,1;ITEM7 S ;ITEM8 LAMBda ;ITEM9 TIME,1";
// Used only by kQM6700.
constexpr const char* kItems9U =
    ":NUMERIC:NORMAL:ITEM1 CFU,1;ITEM2 CFI,1;ITEM3 P,1,Total;ITEM4 WH,1;ITEM5 FU,1,Total;"
    "ITEM6 U,1;ITEM7 S ;ITEM8 LAMBda ;ITEM9 TIME,1";

// The value steps' texts end in a space or comma because the interpreter appends the value to the
// text. The direct and sensor range steps both address the current range, and the header ties each
// to one kind of range, so only one of them applies to a given range.
constexpr ScriptStep kQM140[] = {
    {ScriptSend, "*CLS"},
    {ScriptSend, "*RST"},
    {ScriptCrestFactor, "CONFIG:CFACTOR "},
    {ScriptVoltageRange, "CONFIG:VOLT:RANG "},
    {ScriptDirectRange, "CONFIG:CURR:RANG "},
    {ScriptSensorRange, "CONFIG:CURR:RANG EXT,"},
    {ScriptSensorRatio, "CONFIG:CURR:ESCaling:ELEMent1 "},
    {ScriptUpdateRate, "SAMPLE:RATE "},
    {ScriptSend, "STATUS:FILTER1 FALL"},
    {ScriptSend, "STATUS:FILTER7 RISE"},
    {ScriptSend, "STATUS:FILTER8 RISE"},
    {ScriptSend, "STATUS:FILTER9 RISE"},
    {ScriptWithHarmonics, "MEAS:HARM:ITEM:PRES CLE"},
    {ScriptWithHarmonics, "MEAS:HARM:ITEM:V ON"},
    {ScriptSend, "MEAS:NORM:ITEM:PRES CLE"},
    {ScriptSend, "MEAS:NORM:ITEM:V ON"},
    {ScriptSend, "MEAS:NORM:ITEM:VHZ ON"},
    {ScriptSend, "MEAS:NORM:ITEM:PF ON"},
    {ScriptSend, "MEAS:NORM:ITEM:VA ON"},
    {ScriptSend, "MEAS:NORM:ITEM:VPK ON"},
    {ScriptSend, "MEAS:NORM:ITEM:W ON"},
    {ScriptSend, "MEAS:NORM:ITEM:WH ON"},
    {ScriptSend, "MEAS:NORM:ITEM:TIME ON"},
    {ScriptSend, "MEAS:NORM:ITEM:A ON"},
    {ScriptSend, "MEAS:NORM:ITEM:APK ON"},
    {ScriptSend, "CONFIG:SYNC VOLTAGE"},
    {ScriptSend, "CONFIG:FILT ON"},
    {ScriptEnd, ""},
};

// Turns harmonics on, waits and sends one status query. It then runs five rounds, each polling the
// status query until ready and then reading harmonic values, before turning harmonics off and
// waiting. Adding or removing a round changes how many harmonic replies the interpreter parses.
constexpr ScriptStep kQM140Harmonics[] = {
    {ScriptSend, "HARM:STATE ON"},
    {ScriptWait, ""},
    {ScriptSend, "STAT:EESR?"},
    {ScriptPollReady, "STAT:EESR?"},
    {ScriptHarm140, "MEAS:HARM:VAL?"},
    {ScriptPollReady, "STAT:EESR?"},
    {ScriptHarm140, "MEAS:HARM:VAL?"},
    {ScriptPollReady, "STAT:EESR?"},
    {ScriptHarm140, "MEAS:HARM:VAL?"},
    {ScriptPollReady, "STAT:EESR?"},
    {ScriptHarm140, "MEAS:HARM:VAL?"},
    {ScriptPollReady, "STAT:EESR?"},
    {ScriptHarm140, "MEAS:HARM:VAL?"},
    {ScriptSend, "HARM:STATE OFF"},
    {ScriptWait, ""},
    {ScriptEnd, ""},
};


// Chooses the current terminal with the DirectOnly and SensorOnly steps. It then sends one
// unconditional ScriptCurrentRange step, so the range is sent whichever terminal was chosen.
constexpr ScriptStep kQM2900Setup[] = {
    {ScriptSend, "*CLS"},
    {ScriptSend, "*RST"},
    {ScriptCrestFactor, ":INPUT:CFACTOR "},
    {ScriptDirectOnly, ":INPUT:CURRENT:TERMINAL:ELEMENT1 DIRect"},
    {ScriptSensorOnly, ":INPUT:CURRENT:TERMINAL:ELEMENT1 SENSor"},
    {ScriptVoltageRange, ":INPUT:VOLTAGE:RANGE:ELEMENT1 "},
    {ScriptCurrentRange, ":INPUT:CURRENT:RANGE:ELEMENT1 "},
    {ScriptSensorRatio, ":INPUT:CURRENT:SRATIO:ELEMENT1 "},
    {ScriptUpdateRate, ":RATE "},
    {ScriptSend, "STATUS:FILTER1 FALL"},
    {ScriptSend, "STATUS:FILTER9 RISE"},
    {ScriptSend, "STATUS:FILTER16 RISE"},
    {ScriptSend, ":NUMERIC:FORMAT ASCII"},
    {ScriptSend, ":NUMERIC:HARMONICS:NUMBER 1"},
    {ScriptSend, ":NUMERIC:HARMONICS:ITEM1 UTHD,1,TOTAL"},
    {ScriptSend, ":HARMONICS:ORDER 1,13"},
    {ScriptSend, ":HARMONICS:THD FUNDAMENTAL"},
    {ScriptSend, ":INPUT:SYNCHRONIZE:ELEMENT1 U1"},
    {ScriptSend, ":INPUT:FILTER:ZCROSS:ELEMENT1 500"},
    {ScriptEnd, ""},
};

// Runs the same five-round harmonic loop as the harmonics script above, then writes a fixed
// nine-item list inline, with no With/WithoutHarmonics choice.
constexpr ScriptStep kQM2900Check[] = {
    {ScriptWait, ""},
    {ScriptSend, "STAT:EESR?"},
    {ScriptPollReady, "STAT:EESR?"},
    {ScriptSend, ":NUMERIC:NORMAL:VALUE?"},
    {ScriptSend, ":HARMONICS:STATE ON"},
    {ScriptWait, ""},
    {ScriptSend, "STAT:EESR?"},
    {ScriptPollReady, "STAT:EESR?"},
    {ScriptHarm2900, ":NUMERIC:HARMONICS:VALUE?"},
    {ScriptPollReady, "STAT:EESR?"},
    {ScriptHarm2900, ":NUMERIC:HARMONICS:VALUE?"},
    {ScriptPollReady, "STAT:EESR?"},
    {ScriptHarm2900, ":NUMERIC:HARMONICS:VALUE?"},
    {ScriptPollReady, "STAT:EESR?"},
    {ScriptHarm2900, ":NUMERIC:HARMONICS:VALUE?"},
    {ScriptPollReady, "STAT:EESR?"},
    {ScriptHarm2900, ":NUMERIC:HARMONICS:VALUE?"},
    {ScriptSend, ":HARMONICS:STATE OFF"},
    {ScriptSend, ":NUMERIC:NORMAL:NUMBER 9"},
    {ScriptSend, ":NUMERIC:NORMAL:ITEM1 CFU,1;ITEM2 CFI,1;ITEM3 P,1;ITEM4 WH,1;ITEM5 FU ;ITEM6 Urms;ITEM7 S ;"
        "ITEM8 LAMBda;ITEM9 TIME,1"},
    {ScriptWait, ""},
    {ScriptEnd, ""},
};



// Scripts made of shared parts, joined at compile time.
template <size_t... N>
constexpr auto Join(const std::array<ScriptStep, N>&... parts) {
    // Value-initialised so the function stays constexpr. Its size is the sum of the parts' sizes.
    std::array<ScriptStep, (N + ...)> out{};
    size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + at), at += N), ...);
    return out;
}

template <size_t N>
constexpr std::array<ScriptStep, N> Steps(const ScriptStep (&steps)[N]) {
    // Turns a braced list into a std::array whose size Join can take as a template argument.
    return std::to_array(steps);
}

// The numeric reply's items: ten with the THD (harmonics option), else nine.
constexpr std::array<ScriptStep, 6> Items(const char* nineItems) {
    // The interpreter runs either the four WithHarmonics steps or the two WithoutHarmonics steps.
    // nineItems is stored as a pointer, so it must point to text with static storage, as the
    // kItems9 constants have.
    return {{
        {ScriptWithHarmonics, ":NUMERIC:NORMAL:NUMBER 10"},
        {ScriptWithHarmonics, kItems10},
        {ScriptWithHarmonics, ":HARMONICS:ORDER 1,13"},
        {ScriptWithHarmonics, ":HARMONICS:THD FUNDAMENTAL"},
        {ScriptWithoutHarmonics, ":NUMERIC:NORMAL:NUMBER 9"},
        {ScriptWithoutHarmonics, nineItems},
    }};
}

// Crest factor and ranges of a meter addressed by element.
constexpr auto kElementRanges = Steps({
    {ScriptSend, "*CLS"},
    {ScriptSend, "*RST"},
    {ScriptCrestFactor, ":INPUT:CFACTOR "},
    {ScriptVoltageRange, ":INPUT:VOLTAGE:RANGE:ELEMENT1 "},
    {ScriptDirectRange, ":INPUT:CURRENT:RANGE:ELEMENT1 "},
    {ScriptSensorRange, ":INPUT:CURRENT:RANGE:ELEMENT1 EXT,"},
    {ScriptSensorRatio, ":INPUT:CURRENT:SRATIO:ELEMENT1 "},
});

// Filters 1, 9 and 16, shared by the element-addressed scripts. kQM140 and kQM520 send filters 1,
// 7, 8 and 9 instead.
constexpr auto kStatusFilters = Steps({
    {ScriptSend, "STATUS:FILTER1 FALL"},
    {ScriptSend, "STATUS:FILTER9 RISE"},
    {ScriptSend, "STATUS:FILTER16 RISE"},
});

constexpr auto kAscii = Steps({{ScriptSend, ":NUMERIC:FORMAT ASCII"}});

// Ends with ScriptEnd, so it must be the last part given to Join.
constexpr auto Ending(const char* filter) {
    return Steps({{ScriptSend, ":INPUT:SYNCHRONIZE:ELEMENT1 U1"}, {ScriptSend, filter}, {ScriptEnd, ""}});
}

// Sets the rate before the status filters, unlike ElementScript. It has 7+1+3+1+6+3 = 21 steps.
constexpr auto kQM640 = Join(kElementRanges, Steps({{ScriptUpdateRate, ":RATE "}}), kStatusFilters, kAscii,
                             Items(kItems9Urms), Ending(":INPUT:FILTER:FREQUENCY:ELEMENT1 ON"));

// QM4300, QM6700 and QM8400 set the rate after the status filters.
constexpr auto ElementScript(const char* rateCommand, const char* nineItems, const char* filter) {
    // Order: ranges, status filters, rate, ASCII, items, ending.
    return Join(kElementRanges, kStatusFilters, Steps({{ScriptUpdateRate, rateCommand}}), kAscii, Items(nineItems),
                Ending(filter));
}

// The three element scripts differ only in the rate command, the nine-item list and the filter
// command.
constexpr auto kQM4300 = ElementScript(":RATE ", kItems9Urms, ":INPUT:FILTER:FREQUENCY:ELEMENT1 100.0E+00");
constexpr auto kQM6700 = ElementScript(":RATE ", kItems9U, ":INPUT:FILTER:FREQUENCY:ELEMENT1 ON");
constexpr auto kQM8400 = ElementScript(":UPD:RATE ", kItems9Urms, ":INPUT:FILTER:FREQUENCY:ELEMENT1 100.0E+00");

// Has its own range steps, without the element suffix on the voltage and direct range, its own
// four status filters and its own ending. It shares the ASCII and item steps.
constexpr auto kQM520 = Join(Steps({
                                 {ScriptSend, "*CLS"},
                                 {ScriptSend, "*RST"},
                                 {ScriptCrestFactor, ":INPUT:CFACTOR "},
                                 {ScriptVoltageRange, ":INPUT:VOLTAGE:RANGE "},
                                 {ScriptDirectRange, ":INPUT:CURRENT:RANGE "},
                                 {ScriptSensorRange, ":INPUT:CURRENT:RANGE EXTERNAL, "},
                                 {ScriptSensorRatio, ":INPUT:CURRENT:SRATIO:ELEMENT1 "},
                                 {ScriptUpdateRate, ":RATE "},
                                 {ScriptSend, "STATUS:FILTER1 FALL"},
                                 {ScriptSend, "STATUS:FILTER7 RISE"},
                                 {ScriptSend, "STATUS:FILTER8 RISE"},
                                 {ScriptSend, "STATUS:FILTER9 RISE"},
                             }),
                             kAscii, Items(kItems9Urms),
                             Steps({
                                 {ScriptSend, ":INPUT:SYNCHRONIZE VOLTAGE"},
                                 {ScriptSend, ":INPUT:FILTER:FREQUENCY ON"},
                                 {ScriptEnd, ""},
                             }));

}  // namespace

// Each span views its table in place. ScriptQM520E and ScriptQM6700E view the same tables as
// ScriptQM520 and ScriptQM6700, so a change to either table changes both scripts.
const CommandScript ScriptQM140{kQM140};
const CommandScript ScriptQM140Harmonics{kQM140Harmonics};
const CommandScript ScriptQM640{kQM640};
const CommandScript ScriptQM520{kQM520};
const CommandScript ScriptQM520E{kQM520};
const CommandScript ScriptQM2900Setup{kQM2900Setup};
const CommandScript ScriptQM2900Check{kQM2900Check};
const CommandScript ScriptQM4300{kQM4300};
const CommandScript ScriptQM6700{kQM6700};
const CommandScript ScriptQM6700E{kQM6700};
const CommandScript ScriptQM8400{kQM8400};
