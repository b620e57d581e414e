#pragma once
// Per-model command scripts that configure the meter before a measurement.
// Each script is constant data ended by a step of kind ScriptEnd; the driver's
// interpreter (QMConnect::RunCommandScript) gives the kinds their meaning.
#include <span>

// Step kinds. "Direct" means the current range is a direct current range
// (its text holds an "A"); otherwise it is an external-sensor range.
enum ScriptKind : int {
    ScriptSend = 0,             // text
    ScriptCrestFactor = 1,      // text + "6" or "3"
    ScriptUpdateRate = 2,       // text + update rate
    ScriptCurrentRange = 3,     // text + current range
    ScriptDirectOnly = 4,       // text, direct range only
    ScriptDirectRange = 5,      // text + current range, direct range only
    ScriptPollReady = 6,        // query, repeated until the reply starts with "1"
    ScriptEnd = 7,
    ScriptSensorOnly = 8,       // text, sensor range only
    ScriptSensorRange = 9,      // text + current range, sensor range only
    ScriptSensorRatio = 10,     // text + sensor ratio, sensor range only
    ScriptHarm140 = 11,         // query, reply parsed as QM140 harmonics
    ScriptHarm2900 = 12,        // query, reply parsed as QM2900 harmonics
    ScriptWithHarmonics = 13,   // text, only with the harmonics option
    ScriptWithoutHarmonics = 14,// text, only without it
    ScriptVoltageRange = 15,    // text + voltage range
    ScriptWait = 16,            // wait 1000 ms
};

struct ScriptStep {
    ScriptKind kind;
    const char* text;  // empty for ScriptEnd and ScriptWait
};

using CommandScript = std::span<const ScriptStep>;

extern const CommandScript ScriptQM140;
extern const CommandScript ScriptQM140Harmonics;
extern const CommandScript ScriptQM640;
extern const CommandScript ScriptQM520;
extern const CommandScript ScriptQM520E;
extern const CommandScript ScriptQM2900Setup;
extern const CommandScript ScriptQM2900Check;
extern const CommandScript ScriptQM4300;
extern const CommandScript ScriptQM6700;
extern const CommandScript ScriptQM6700E;
extern const CommandScript ScriptQM8400;
