#pragma once
// The load the simulated meter sees: power over the integration time, plus the
// steady quantities (voltage, frequency, power factor, crest factors, THD).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qmsim {

enum class LoadKind { Constant, Ramp, Steps, Cyclic, Noise };

struct LoadProfile {
    LoadKind kind = LoadKind::Constant;
    double power = 0.5;        // W: constant level, ramp start, cycle centre
    double endPower = 0.5;     // W: ramp end
    double rampSeconds = 600;  // ramp duration
    std::vector<std::pair<double, double>> steps;  // (from second, W), sorted
    double amplitude = 0.0;    // W: peak deviation of the cycle
    double periodSeconds = 60;  // cycle period
    double noise = 0.0;        // W: standard deviation added to every kind
    uint32_t seed = 1;
    double voltage = 230.0;
    double frequency = 50.0;
    double powerFactor = 0.5;
    double crestFactorU = 1.414;
    double crestFactorI = 2.5;
    double thd = 1.5;  // % of the fundamental voltage

    // Power at t seconds of integration; the same t always gives the same
    // value (noise is a function of t and the seed), never below 0.
    double PowerAt(double t) const;

    // Compact form used on the command line:
    //   constant:P | ramp:P0:P1:SECONDS | steps:T=P,T=P,... | cyclic:P:AMPLITUDE:PERIOD | noise:P:SIGMA
    // Returns false with a reason in error and leaves the profile unchanged.
    bool ParseSpec(const std::string& spec, std::string& error);
    // Profile file: "key = value" lines, '#' starts a comment. Keys: load (a
    // compact form), noise, seed, voltage, frequency, power_factor, crest_u,
    // crest_i, thd. Returns false with "line N: reason" in error.
    bool ParseFile(const std::string& text, std::string& error);
};

}  // namespace qmsim
