/*
 * Computes the simulated meter's power at any integration time and reads profiles from a compact
 * spec or a key = value file. PowerAt shapes the level by kind and then adds repeatable noise from
 * NoiseAt, which hashes the seed and the time through Mix. ParseFile fills fields and hands its
 * load key to ParseSpec. Both parsers work on a copy and write it back only on success.
 */
#include "sim/LoadProfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "sim/SimText.h"

namespace qmsim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: a stateless hash, so noise depends only on (seed, t).
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Roughly normal (sum of four uniforms), mean 0, standard deviation 1.
double NoiseAt(uint32_t seed, double t) {
    // Time is rounded to whole milliseconds, so times within the same millisecond give the same
    // noise; the seed goes in the upper 32 bits of the key.
    const auto key = static_cast<uint64_t>(std::llround(t * 1000.0));
    uint64_t h = Mix(key ^ (static_cast<uint64_t>(seed) << 32));
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        h = Mix(h);
        sum += static_cast<double>(h >> 11) / 9007199254740992.0;  // [0,1)
    }
    // Four uniforms sum to mean 2 and variance 4/12 = 1/3, so subtracting 2 and multiplying by the
    // square root of 3 gives mean 0 and variance 1.
    return (sum - 2.0) * std::sqrt(3.0);
}

bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

}  // namespace

double LoadProfile::PowerAt(double t) const {
    double p = power;
    switch (kind) {
        case LoadKind::Constant:
        case LoadKind::Noise:
            break;
        case LoadKind::Ramp:
            // A ramp of zero length jumps straight to endPower. Otherwise progress is clamped: 1 W
            // to 3 W over 600 s gives 2 W at 300 s and 3 W from 600 s on.
            p = rampSeconds <= 0 ? endPower
                                 : power + (endPower - power) * std::clamp(t / rampSeconds, 0.0, 1.0);
            break;
        case LoadKind::Steps:
            // Steps are sorted by time, so the last step that has started wins; before the first
            // one, the level stays at power.
            for (const auto& [from, value] : steps) {
                if (t >= from) p = value;
            }
            break;
        case LoadKind::Cyclic:
            if (periodSeconds > 0) p = power + amplitude * std::sin(2.0 * kPi * t / periodSeconds);
            break;
    }
    if (noise > 0) p += noise * NoiseAt(seed, t);
    // Noise applies to every kind, and the clamp keeps negative noise from giving negative power.
    return std::max(p, 0.0);
}

bool LoadProfile::ParseSpec(const std::string& spec, std::string& error) {
    const auto parts = SplitText(spec, ':');
    const std::string kindName = ToUpper(Trim(parts[0]));
    auto num = [&](size_t i, double& out) {
        return i < parts.size() && ParseDouble(Trim(parts[i]), out);
    };
    // Fields that the chosen kind does not name, such as noise or voltage, keep their current
    // values.
    LoadProfile p = *this;
    if (kindName == "CONSTANT" && parts.size() == 2 && num(1, p.power)) {
        p.kind = LoadKind::Constant;
    } else if (kindName == "RAMP" && parts.size() == 4 && num(1, p.power) && num(2, p.endPower) &&
               num(3, p.rampSeconds) && p.rampSeconds >= 0) {
        p.kind = LoadKind::Ramp;
    } else if (kindName == "STEPS" && parts.size() == 2) {
        p.kind = LoadKind::Steps;
        p.steps.clear();
        for (const auto& item : SplitText(parts[1], ',')) {
            const auto tp = SplitText(item, '=');
            double t = 0, w = 0;
            if (tp.size() != 2 || !ParseDouble(Trim(tp[0]), t) || !ParseDouble(Trim(tp[1]), w) || t < 0)
                return Fail(error, "bad step '" + item + "' (expected SECONDS=WATTS)");
            p.steps.emplace_back(t, w);
        }
        // The sort is stable, so steps given for the same second keep their order and the later
        // one wins in PowerAt.
        std::stable_sort(p.steps.begin(), p.steps.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // The level before the first step is that step's own value.
        if (!p.steps.empty()) p.power = p.steps.front().second;
    } else if (kindName == "CYCLIC" && parts.size() == 4 && num(1, p.power) && num(2, p.amplitude) &&
               num(3, p.periodSeconds) && p.periodSeconds > 0) {
        p.kind = LoadKind::Cyclic;
    } else if (kindName == "NOISE" && parts.size() == 3 && num(1, p.power) && num(2, p.noise) && p.noise >= 0) {
        p.kind = LoadKind::Noise;
    } else {
        return Fail(error, "bad load '" + spec +
                               "' (constant:P, ramp:P0:P1:SECONDS, steps:T=P,..., cyclic:P:AMPLITUDE:PERIOD, "
                               "noise:P:SIGMA)");
    }
    *this = p;
    return true;
}

bool LoadProfile::ParseFile(const std::string& text, std::string& error) {
    // Keys apply in file order, so a later load line such as noise:P:SIGMA can override an earlier
    // noise key, and a later noise key overrides the load's.
    LoadProfile p = *this;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the line numbers in errors match
        // the text.
        ++lineNo;
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = Trim(line);
        if (line.empty()) continue;
        const auto eq = line.find('=');
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        if (eq == std::string::npos) return Fail(error, where + "expected key = value");
        const std::string key = ToLower(Trim(line.substr(0, eq)));
        const std::string value = Trim(line.substr(eq + 1));
        double v = 0;
        std::string why;
        if (key == "load") {
            if (!p.ParseSpec(value, why)) return Fail(error, where + why);
            continue;
        }
        if (!ParseDouble(value, v)) return Fail(error, where + "'" + value + "' is not a number");
        // A value outside a key's range gives the same error as an unknown key; seed accepts 0 to
        // 4294967295, the uint32_t range.
        if (key == "noise" && v >= 0) p.noise = v;
        else if (key == "seed" && v >= 0 && v <= 4294967295.0) p.seed = static_cast<uint32_t>(v);
        else if (key == "voltage" && v > 0) p.voltage = v;
        else if (key == "frequency" && v > 0) p.frequency = v;
        else if (key == "power_factor" && v > 0 && v <= 1) p.powerFactor = v;
        else if (key == "crest_u" && v > 0) p.crestFactorU = v;
        else if (key == "crest_i" && v > 0) p.crestFactorI = v;
        else if (key == "thd" && v >= 0) p.thd = v;
        else return Fail(error, where + "unknown key or value out of range: " + key);
    }
    *this = p;
    return true;
}

}  // namespace qmsim
