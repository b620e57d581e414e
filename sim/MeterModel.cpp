/*
 * Simulates a power meter that answers SCPI-style command lines. MeterModel keeps all state in one
 * MeterState under a mutex and wraps it in a short-lived Engine for every call. Process strips the
 * line, logs it in the transcript, lets Advance take every update that has fallen due, then runs
 * each unit of the message and joins the replies with ';'. Updates fall on a grid of intervalMs
 * from gridOriginMs, and only while integrating do they add time and energy and fire scheduled
 * faults. The clock is real time scaled by speed, or, in stepped mode, a value moved by EESR
 * queries to the next update.
 */
#include "sim/MeterModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <utility>

#include "sim/MeterCatalog.h"
#include "sim/ScpiHeader.h"
#include "sim/SimText.h"

namespace qmsim {

namespace {

// At most 30 errors are queued; beyond that, PushError turns the newest entry into a
// queue-overflow entry.
constexpr size_t kErrorQueueSize = 30;
constexpr size_t kTranscriptCap = 100000;
// A message with more units than this is refused whole with -223.
constexpr size_t kMaxUnitsPerMessage = 64;
// Caps the loop passes of one Advance after a long gap by batching updates.
constexpr int64_t kMaxUpdatesPerAdvance = 100000;
constexpr int kHarmonicOrders = 13;

enum class Form { Cmd, Query, Both };
enum class Op {
    Setting, Rate, Eesr, Err, IntegStart, IntegStop, IntegReset, IntegState,
    NormNumber, NormItem, NormValue, HarmNumber, HarmItem, HarmValue, Module,
    Preset140, Item140, Value140, HarmPreset140, HarmItem140, HarmValue140,
};

// Group masks: bit n stands for model group n, so kAll covers groups 0 to 9 and kG1to8 covers
// groups 1 to 8.
constexpr unsigned kAll = 0x3FF;
constexpr unsigned kG0 = 0x001;        // QM140
constexpr unsigned kNot0 = 0x3FE;      // every group but the QM140
constexpr unsigned kG2 = 0x004;        // QM2900
constexpr unsigned kG9 = 0x200;        // QM8400
constexpr unsigned kG1to8 = 0x1FE;

// One vocabulary entry: the header pattern, the groups that accept it, what it does, and whether
// it takes a query, a command or both.
struct CommandDef {
    const char* pattern;
    unsigned groups;
    Op op;
    Form form;
    const char* initial;  // power-on value of a setting
};

// The command vocabulary per model group. Settings are kept and read back;
// everything else has its own behaviour.
const CommandDef kCommands[] = {
    {":STATus:EESR", kAll, Op::Eesr, Form::Query, ""},
    {":STATus:ERRor", kAll, Op::Err, Form::Query, ""},
    {":STATus:FILTer#", kAll, Op::Setting, Form::Both, "NEVER"},
    {":INTEGrate:STARt", kAll, Op::IntegStart, Form::Cmd, ""},
    {":INTEGrate:STOP", kAll, Op::IntegStop, Form::Cmd, ""},
    {":INTEGrate:RESet", kAll, Op::IntegReset, Form::Cmd, ""},
    {":INTEGrate:STATe", kAll, Op::IntegState, Form::Query, ""},
    {":COMMunicate:REMote", kAll, Op::Setting, Form::Both, "0"},
    {":HARMonics:STATe", kAll, Op::Setting, Form::Both, "OFF"},
    {":CONFig:CFACtor", kG0, Op::Setting, Form::Both, "3"},
    {":CONFig:VOLTage:RANGe", kG0, Op::Setting, Form::Both, "600V"},
    {":CONFig:CURRent:RANGe", kG0, Op::Setting, Form::Both, "20A"},
    {":CONFig:CURRent:ESCaling[:ELEMent#]", kG0, Op::Setting, Form::Both, "1.000"},
    {":CONFig:SYNChronize", kG0, Op::Setting, Form::Both, "VOLTAGE"},
    {":CONFig:FILTer", kG0, Op::Setting, Form::Both, "OFF"},
    {":SAMPle:RATE", kG0, Op::Rate, Form::Both, ""},
    {":MEASure:NORMal:ITEM:PRESet", kG0, Op::Preset140, Form::Cmd, ""},
    {":MEASure:NORMal:ITEM:{}", kG0, Op::Item140, Form::Both, ""},
    {":MEASure:NORMal:VALue", kG0, Op::Value140, Form::Query, ""},
    {":MEASure:HARMonics:ITEM:PRESet", kG0, Op::HarmPreset140, Form::Cmd, ""},
    {":MEASure:HARMonics:ITEM:{}", kG0, Op::HarmItem140, Form::Both, ""},
    {":MEASure:HARMonics:VALue", kG0, Op::HarmValue140, Form::Query, ""},
    {":INPut:CFACtor", kNot0, Op::Setting, Form::Both, "3"},
    {":INPut:VOLTage:RANGe[:ELEMent#]", kNot0, Op::Setting, Form::Both, "600V"},
    {":INPut:CURRent:RANGe[:ELEMent#]", kNot0, Op::Setting, Form::Both, "5A"},
    {":INPut:CURRent:SRATio[:ELEMent#]", kNot0, Op::Setting, Form::Both, "10.0000"},
    {":INPut:CURRent:TERMinal[:ELEMent#]", kG2, Op::Setting, Form::Both, "DIRECT"},
    {":INPut:SYNChronize[:ELEMent#]", kNot0, Op::Setting, Form::Both, "U1"},
    {":INPut:FILTer:FREQuency[:ELEMent#]", kNot0, Op::Setting, Form::Both, "OFF"},
    {":INPut:FILTer:ZCRoss[:ELEMent#]", kNot0, Op::Setting, Form::Both, "OFF"},
    {":INPut:MODule", kG9, Op::Module, Form::Query, ""},
    {":RATE", kG1to8, Op::Rate, Form::Both, ""},
    {":UPDate:RATE", kG9, Op::Rate, Form::Both, ""},
    {":NUMeric:FORMat", kNot0, Op::Setting, Form::Both, "ASCII"},
    {":NUMeric:NORMal:NUMBer", kNot0, Op::NormNumber, Form::Both, ""},
    {":NUMeric:NORMal:ITEM#", kNot0, Op::NormItem, Form::Both, ""},
    {":NUMeric:NORMal:VALue", kNot0, Op::NormValue, Form::Query, ""},
    {":NUMeric:HARMonics:NUMBer", kNot0, Op::HarmNumber, Form::Both, ""},
    {":NUMeric:HARMonics:ITEM#", kNot0, Op::HarmItem, Form::Both, ""},
    {":NUMeric:HARMonics:VALue", kNot0, Op::HarmValue, Form::Query, ""},
    {":HARMonics:ORDer", kNot0, Op::Setting, Form::Both, "1,50"},
    {":HARMonics:THD", kNot0, Op::Setting, Form::Both, "TOTAL"},
};

// Built once, in the order of kCommands, so Run can pair kCommands[k] with patterns[k].
const std::vector<HeaderPattern>& Patterns() {
    static const std::vector<HeaderPattern> patterns = [] {
        std::vector<HeaderPattern> v;
        for (const auto& c : kCommands) v.emplace_back(c.pattern);
        return v;
    }();
    return patterns;
}

// Numeric items of the ":NUMERIC" lists (mixed case: short and long form).
const char* const kNormItemNames[] = {"U", "URMS", "UMN", "I", "IRMS", "P", "S", "Q", "LAMBda", "PHI",
                                      "FU", "FI", "UTHD", "ITHD", "CFU", "CFI", "WH", "TIME", "UPPeak",
                                      "IPPeak", "NONE"};
const char* const kHarmItemNames[] = {"UTHD", "ITHD", "U", "I", "P", "NONE"};
// The fixed reply order of the QM140 items; TIME gives three fields.
const char* const k140Items[] = {"V", "A", "W", "VA", "VAR", "PF", "DEG", "VHZ", "AHZ", "WH", "VPK", "APK", "TIME"};
constexpr int k140ItemCount = 13;
constexpr const char* k140HarmItems[] = {"V", "A", "W"};

// Canonical (long, upper-case) item name, or empty when unknown.
template <size_t N>
std::string CanonicalItem(const std::string& name, const char* const (&table)[N]) {
    // The short form is the upper-case letters of a mixed-case entry, so "LAMBda" accepts "lamb"
    // or "lambda" and returns "LAMBDA". Entries are tried in table order and the first match wins.
    const std::string up = ToUpper(Trim(name));
    for (const char* entry : table) {
        std::string shortForm;
        for (const char* p = entry; *p; ++p) {
            if (*p >= 'A' && *p <= 'Z') shortForm.push_back(*p);
        }
        if (up == ToUpper(entry) || up == shortForm) return ToUpper(entry);
    }
    return {};
}

bool ParseOnOff(const std::string& text, bool& on) {
    const std::string up = ToUpper(Trim(text));
    // Case-insensitive; any other text returns false and leaves on untouched.
    if (up == "ON" || up == "1") on = true;
    else if (up == "OFF" || up == "0") on = false;
    else return false;
    return true;
}

int64_t SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One meter update.
struct Values {
    double u = 0, i = 0, p = 0, s = 0, q = 0, pf = 0, phi = 0, fu = 0, fi = 0;
    double uthd = 0, ithd = 0, cfu = 0, cfi = 0, upk = 0, ipk = 0, wh = 0;
    int64_t timeMs = 0;
    double harm[kHarmonicOrders + 1] = {};  // voltage harmonics, orders 1..13
};

}  // namespace

struct MeterState {
    MeterOptions opt;
    int64_t realStartUs = 0;
    // The largest clock value handed out so far, which keeps NowMs from going backwards.
    int64_t lastNowMs = 0;
    int64_t steppedMs = 0;  // the clock when stepped

    int intervalMs = 1000;
    // Update n falls due at gridOriginMs + n * intervalMs; every restart of the grid sets
    // processed back to 0.
    int64_t gridOriginMs = 0;
    int64_t processed = 0;  // updates since gridOriginMs already taken

    enum class Integ { Reset, Running, Stopped } integ = Integ::Reset;
    // Integration time and energy grow only in Advance while Running, and a reset zeroes them.
    int64_t integMs = 0;
    double energyWh = 0;

    Values latest;
    // Event bits: 0x1 after each update, plus the over-range and peak-over bits. EESR queries and
    // *CLS clear them.
    uint32_t eesr = 0;
    bool overRange = false, peakOver = false;

    std::deque<std::string> errors;
    std::map<std::string, std::string> settings;
    int normNumber = 15;
    std::vector<std::string> normItems;  // 255 entries, "NAME,params"
    int harmNumber = 1;
    std::vector<std::string> harmItems;
    bool items140[k140ItemCount] = {};
    bool harmItems140[3] = {};

    std::vector<Fault> faults;
    // One flag per fault, parallel to faults, so each fault fires only once, even after an
    // integration reset.
    std::vector<bool> fired;
    // Each is set when its fault fires and cleared by the next message or query that acts on it.
    bool pendingUnreadable = false, pendingNoReply = false, pendingDrop = false;
    // Once on, it stays on: every later Response carries trickle.
    bool trickling = false;

    std::deque<std::string> transcript;
};

namespace {

// Groups 0, 5 and 7 report over-range in bit 0x40 and peak-over in bit 0x80; the other groups use
// 0x100 and 0x8000.
uint32_t OverRangeBit(int group) { return (group == 0 || group == 5 || group == 7) ? 0x40 : 0x100; }
uint32_t PeakOverBit(int group) { return (group == 0 || group == 5 || group == 7) ? 0x80 : 0x8000; }

}  // namespace

bool ParseFault(const std::string& spec, Fault& fault, std::string& error) {
    const auto at = spec.find('@');
    if (at == std::string::npos) {
        error = "bad fault '" + spec + "' (expected KIND@SECONDS)";
        return false;
    }
    const std::string kind = ToLower(Trim(spec.substr(0, at)));
    std::string rest = Trim(spec.substr(at + 1));
    Fault f;
    if (kind == "overrange") f.kind = FaultKind::OverRange;
    else if (kind == "peakover") f.kind = FaultKind::PeakOver;
    else if (kind == "unreadable") f.kind = FaultKind::Unreadable;
    else if (kind == "noreply") f.kind = FaultKind::NoReply;
    else if (kind == "drop") f.kind = FaultKind::Drop;
    else if (kind == "error") f.kind = FaultKind::QueueError;
    else if (kind == "trickle") f.kind = FaultKind::Trickle;
    else {
        error = "unknown fault '" + kind +
                "' (overrange, peakover, unreadable, noreply, drop, trickle, error; a code follows the time: "
                "error@SECONDS:CODE)";
        return false;
    }
    const auto colon = rest.find(':');
    if (colon != std::string::npos) {
        long long code = 0;
        if (f.kind != FaultKind::QueueError || !ParseInt(Trim(rest.substr(colon + 1)), -999, 9999, code) ||
            code == 0) {
            error = "bad error code in '" + spec + "'";
            return false;
        }
        f.errorCode = static_cast<int>(code);
        rest = Trim(rest.substr(0, colon));
    }
    if (!ParseDouble(rest, f.atSeconds) || f.atSeconds < 0) {
        error = "bad fault time in '" + spec + "'";
        return false;
    }
    // The fault is written only after everything has parsed, so a failure leaves it unchanged.
    fault = f;
    return true;
}

std::optional<int> ParseRateText(const std::string& text) {
    // "500MS" gives 500, "2S" gives 2000, and a bare "0.5" is read as seconds, giving 500.
    // Anything outside 1..60000 ms, NaN included, is refused.
    std::string up = ToUpper(Trim(text));
    double scale = 1000.0;
    if (up.size() > 2 && up.ends_with("MS")) {
        scale = 1.0;
        up.resize(up.size() - 2);
    } else if (up.size() > 1 && up.ends_with("S")) {
        up.pop_back();
    }
    double v = 0;
    if (!ParseDouble(up, v)) return std::nullopt;
    const double ms = v * scale;
    if (!(ms >= 1 && ms <= 60000)) return std::nullopt;
    return static_cast<int>(std::lround(ms));
}

// ---------------------------------------------------------------------------

namespace {

class Engine {
public:
    Engine(MeterState& s, const ModelInfo& info) : s_(s), info_(info) {}

    int64_t NowMs() const {
        if (s_.opt.stepped) return s_.steppedMs;
        const int64_t us = (s_.opt.realMicros ? s_.opt.realMicros() : SteadyMicros()) - s_.realStartUs;
        const long double ms = static_cast<long double>(us) * s_.opt.speed / 1000.0L;
        // The cap sits far below the int64_t limit, so a huge speed or a long run cannot overflow.
        // For example, speed 10 and 2 s of real time give 20000 ms.
        const int64_t now = ms > 4.0e18L ? static_cast<int64_t>(4.0e18L) : static_cast<int64_t>(ms);
        // Keeps the clock monotonic even if an injected realMicros steps back.
        s_.lastNowMs = std::max(s_.lastNowMs, now);
        return s_.lastNowMs;
    }

    // Sets the power-on state, used at construction and by *RST; clearing settings makes queries
    // return each command's initial text. The error queue, EESR and faults are left alone, and
    // only *CLS clears the first two.
    void Reset() {
        s_.settings.clear();
        s_.intervalMs = std::clamp(s_.opt.updateMs, 1, 60000);
        s_.gridOriginMs = NowMs();
        s_.processed = 0;
        s_.integ = MeterState::Integ::Reset;
        s_.integMs = 0;
        s_.energyWh = 0;
        s_.overRange = s_.peakOver = false;
        s_.normNumber = 15;
        s_.normItems.assign(255, "NONE");
        const char* defaults[] = {"U,1", "I,1", "P,1", "S,1", "Q,1", "LAMBDA,1", "PHI,1", "FU,1",
                                  "FI,1", "UTHD,1", "ITHD,1", "CFU,1", "CFI,1", "WH,1", "TIME,1"};
        for (size_t k = 0; k < std::size(defaults); ++k) s_.normItems[k] = defaults[k];
        s_.harmNumber = 1;
        s_.harmItems.assign(255, "NONE");
        s_.harmItems[0] = "UTHD,1,TOTAL";
        Preset140("NORMAL");
        std::fill(std::begin(s_.harmItems140), std::end(s_.harmItems140), false);
        s_.harmItems140[0] = true;
        // Recomputes latest so value queries reflect the reset state before the next update.
        Compute();
    }

    // Takes every update that fell due up to now.
    void Advance() {
        const int64_t now = NowMs();
        if (now < s_.gridOriginMs) return;
        // Counts whole intervals since the grid origin: origin 0, an interval of 1000 ms and a
        // clock of 3500 ms make 3 due.
        const int64_t due = (now - s_.gridOriginMs) / s_.intervalMs;
        if (due <= s_.processed) return;
        // Outside a running integration, due updates are skipped without adding time or energy.
        if (s_.integ != MeterState::Integ::Running) {
            s_.processed = due;
        } else {
            const int64_t pending = due - s_.processed;
            // Batches updates so the loop runs at most about kMaxUpdatesPerAdvance times: 250000
            // pending updates give a step of 3 and 83334 passes.
            const int64_t step = std::max<int64_t>(1, (pending + kMaxUpdatesPerAdvance - 1) / kMaxUpdatesPerAdvance);
            while (s_.processed < due) {
                const int64_t m = std::min(step, due - s_.processed);
                const int64_t dt = m * s_.intervalMs;
                s_.integMs += dt;
                // Each batch's energy uses the power at the batch's end. Watts times milliseconds
                // divided by 3.6e6 is Wh, so 0.5 W over 1000 ms adds about 0.000139 Wh.
                s_.energyWh += s_.opt.load.PowerAt(s_.integMs / 1000.0) * static_cast<double>(dt) / 3.6e6;
                s_.processed += m;
                // Called after every batch, so a fault triggers in the batch where integration
                // time reaches it.
                FireFaults();
            }
        }
        Compute();
        // Set whenever at least one update fell due, even when not integrating.
        s_.eesr |= 0x1;
    }

    void FireFaults() {
        for (size_t k = 0; k < s_.faults.size(); ++k) {
            const Fault& f = s_.faults[k];
            // Faults compare against integration time, not the clock, and fire only from Advance
            // while Running; a fault added late whose time has already passed fires at the next
            // batch.
            if (s_.fired[k] || static_cast<double>(s_.integMs) < f.atSeconds * 1000.0) continue;
            s_.fired[k] = true;
            switch (f.kind) {
                case FaultKind::OverRange:
                    // The bit is raised only on the first over-range since the last reset.
                    if (!s_.overRange) s_.eesr |= OverRangeBit(info_.group);
                    s_.overRange = true;
                    break;
                case FaultKind::PeakOver:
                    if (!s_.peakOver) s_.eesr |= PeakOverBit(info_.group);
                    s_.peakOver = true;
                    break;
                case FaultKind::Unreadable: s_.pendingUnreadable = true; break;
                case FaultKind::NoReply: s_.pendingNoReply = true; break;
                case FaultKind::Drop: s_.pendingDrop = true; break;
                case FaultKind::QueueError: PushError(f.errorCode, "Execution error"); break;
                case FaultKind::Trickle: s_.trickling = true; break;
            }
        }
    }

    void Compute() {
        const LoadProfile& l = s_.opt.load;
        Values v;
        v.timeMs = s_.integMs;
        v.u = l.voltage;
        v.p = l.PowerAt(s_.integMs / 1000.0);
        v.pf = l.powerFactor;
        v.s = v.p / v.pf;
        v.q = std::sqrt(std::max(0.0, v.s * v.s - v.p * v.p));
        v.phi = std::acos(std::clamp(v.pf, -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
        v.i = v.u > 0 ? v.s / v.u : 0;
        v.fu = v.fi = l.frequency;
        v.uthd = l.thd;
        v.ithd = 40.0;
        v.cfu = l.crestFactorU;
        v.cfi = l.crestFactorI;
        v.upk = v.u * v.cfu;
        v.ipk = v.i * v.cfi;
        v.wh = s_.energyWh;
        // Harmonic voltages whose distortion is exactly the THD.
        const double weights[kHarmonicOrders + 1] = {0, 0, 0.05, 0.8, 0.02, 0.5, 0.01, 0.3, 0.01, 0.1, 0.01, 0.08, 0.01, 0.05};
        double norm = 0;
        for (double w : weights) norm += w * w;
        // The fundamental is u / sqrt(1 + THD^2), and the harmonics scale the weights to a
        // root-sum-square of v1 * THD. So the total RMS stays u and the distortion equals thd.
        const double v1 = v.u / std::sqrt(1.0 + (l.thd / 100.0) * (l.thd / 100.0));
        v.harm[1] = v1;
        for (int k = 2; k <= kHarmonicOrders; ++k) v.harm[k] = v1 * (l.thd / 100.0) * weights[k] / std::sqrt(norm);
        s_.latest = v;
    }

    void PushError(int code, const std::string& text) {
        std::string e = std::to_string(code) + ",\"" + text + "\"";
        // When the queue is full, the newest entry becomes a queue-overflow record and the new
        // error is dropped; later overflows overwrite that same slot.
        if (s_.errors.size() >= kErrorQueueSize) {
            s_.errors.back() = "-350,\"Queue overflow\"";
            return;
        }
        s_.errors.push_back(std::move(e));
    }
    void UndefinedHeader() { PushError(-113, "Undefined header"); }
    void IllegalValue() { PushError(-224, "Illegal parameter value"); }

    void Preset140(const std::string& which) {
        const std::string up = ToUpper(which);
        // ALL sets every item and any other text clears them all; NORM or NORMAL then turns five
        // items back on.
        const bool all = up == "ALL";
        std::fill(std::begin(s_.items140), std::end(s_.items140), all);
        if (up == "NORM" || up == "NORMAL") {
            for (const char* on : {"V", "A", "W", "PF", "VHZ"}) s_.items140[Index140(on, k140Items)] = true;
        }
    }

    // Position of name in a QM140 item table, or -1.
    template <size_t N>
    static int Index140(const std::string& name, const char* const (&table)[N]) {
        for (size_t k = 0; k < N; ++k) {
            if (name == table[k]) return static_cast<int>(k);
        }
        return -1;
    }

    std::string ItemValue(const std::string& item) const {
        const Values& v = s_.latest;
        // Only the name before the first comma matters. NONE or an unknown name gives NAN, and
        // TIME gives whole seconds.
        const std::string name = ToUpper(SplitText(item, ',')[0]);
        if (name == "U" || name == "URMS" || name == "UMN") return FormatMeterNumber(v.u);
        if (name == "I" || name == "IRMS") return FormatMeterNumber(v.i);
        if (name == "P") return FormatMeterNumber(v.p);
        if (name == "S") return FormatMeterNumber(v.s);
        if (name == "Q") return FormatMeterNumber(v.q);
        if (name == "LAMBDA") return FormatMeterNumber(v.pf);
        if (name == "PHI") return FormatMeterNumber(v.phi);
        if (name == "FU") return FormatMeterNumber(v.fu);
        if (name == "FI") return FormatMeterNumber(v.fi);
        if (name == "UTHD") return FormatMeterNumber(v.uthd);
        if (name == "ITHD") return FormatMeterNumber(v.ithd);
        if (name == "CFU") return FormatMeterNumber(v.cfu);
        if (name == "CFI") return FormatMeterNumber(v.cfi);
        if (name == "WH") return FormatMeterNumber(v.wh);
        if (name == "UPPEAK") return FormatMeterNumber(v.upk);
        if (name == "IPPEAK") return FormatMeterNumber(v.ipk);
        if (name == "TIME") return std::to_string(v.timeMs / 1000);
        return "NAN";
    }

    std::string NormValues(const std::string& params) {
        std::vector<std::string> items;
        long long one = 0;
        if (!params.empty()) {
            // A parameter selects one item from 1..normNumber. A bad one queues -224 and returns
            // empty, so no reply is sent.
            if (!ParseInt(params, 1, s_.normNumber, one)) {
                IllegalValue();
                return {};
            }
            items.push_back(s_.normItems[one - 1]);
        } else {
            items.assign(s_.normItems.begin(), s_.normItems.begin() + s_.normNumber);
        }
        // An Unreadable fault spoils only the next value query, which returns NAN for every field.
        const bool garbage = std::exchange(s_.pendingUnreadable, false);
        std::string out;
        for (const auto& item : items) {
            if (!out.empty()) out += ',';
            out += garbage ? "NAN" : ItemValue(item);
        }
        return out;
    }

    std::string Values140() {
        const Values& v = s_.latest;
        const bool garbage = std::exchange(s_.pendingUnreadable, false);
        // Ordered like k140Items without TIME, so nums[k] pairs with item k for every item before
        // TIME.
        const double nums[] = {v.u, v.i, v.p, v.s, v.q, v.pf, v.phi, v.fu, v.fi, v.wh, v.upk, v.ipk};
        std::string out;
        auto add = [&](const std::string& f) {
            if (!out.empty()) out += ',';
            out += garbage ? "NAN" : f;
        };
        for (int k = 0; k < k140ItemCount; ++k) {
            if (!s_.items140[k]) continue;
            if (k == k140ItemCount - 1) {
                // TIME splits into hours, minutes and seconds: 3725 s gives 1,2,5.
                const int64_t sec = v.timeMs / 1000;
                add(std::to_string(sec / 3600));
                add(std::to_string(sec / 60 % 60));
                add(std::to_string(sec % 60));
            } else {
                add(FormatMeterNumber(nums[k]));
            }
        }
        return out;
    }

    bool HarmonicsOn() const {
        const auto it = s_.settings.find(":HARMONICS:STATE");
        bool on = false;
        return it != s_.settings.end() && ParseOnOff(it->second, on) && on;
    }

    std::string HarmValues140() const {
        const Values& v = s_.latest;
        std::string out;
        const bool on = HarmonicsOn();
        for (int item = 0; item < 3; ++item) {
            if (!s_.harmItems140[item]) continue;
            // Volts use the harmonic voltages as they are, amps scale them by i / u, and watts
            // scale them by p / u. Each enabled item gives its total and then 13 orders, all NAN
            // when harmonics are off.
            const double scale = item == 0 ? 1.0 : item == 1 ? (v.u > 0 ? v.i / v.u : 0) : (v.u > 0 ? v.p / v.u : 0);
            double total = item == 0 ? v.u : item == 1 ? v.i : v.p;
            if (!out.empty()) out += ',';
            out += on ? FormatMeterNumber(total) : "NAN";
            for (int k = 1; k <= kHarmonicOrders; ++k) out += "," + (on ? FormatMeterNumber(v.harm[k] * scale) : "NAN");
        }
        return out;
    }

    std::string HarmValues() const {
        const Values& v = s_.latest;
        const bool on = HarmonicsOn();
        std::string out;
        for (int k = 0; k < s_.harmNumber; ++k) {
            const std::string name = ToUpper(SplitText(s_.harmItems[k], ',')[0]);
            // Stays NaN when harmonics are off or the item name is unknown.
            double x = std::nan("");
            if (on) {
                if (name == "UTHD") x = v.uthd;
                else if (name == "ITHD") x = v.ithd;
                else if (name == "U") x = v.u;
                else if (name == "I") x = v.i;
                else if (name == "P") x = v.p;
            }
            if (!out.empty()) out += ',';
            out += FormatMeterNumber(x);
        }
        return out;
    }

    std::string ModuleReply(const std::string& params) {
        // Without a parameter, the reply has seven slots, and the first n carry the rated current:
        // two elements of a 5 A model give "5,5,0,0,0,0,0". With a slot number 1..7, it is that
        // slot's module identifier or 0.
        const int n = std::clamp(s_.opt.elements, 1, MaxElements(info_.code));
        const bool high = IsHighCurrent(info_.code);
        if (params.empty()) {
            std::string out;
            for (int k = 1; k <= 7; ++k) {
                if (k > 1) out += ',';
                out += k <= n ? (high ? "30" : "5") : "0";
            }
            return out;
        }
        long long el = 0;
        if (!ParseInt(params, 1, 7, el)) {
            IllegalValue();
            return {};
        }
        return el <= n ? (high ? "531901" : "531902") : "0";
    }

    // Runs one unit; appends its reply (if any) to replies.
    void Run(const ScpiUnit& u, std::vector<std::string>& replies) {
        // A malformed unit queues -102 and does nothing else.
        if (u.malformed) {
            PushError(-102, "Syntax error");
            return;
        }
        if (u.common) {
            RunCommon(u, replies);
            return;
        }
        std::vector<int> suffixes;
        std::string word;
        const auto& patterns = Patterns();
        for (size_t k = 0; k < std::size(kCommands); ++k) {
            const CommandDef& def = kCommands[k];
            // Only the first pattern that is valid for this model's group and matches is used. A
            // query on a command-only entry, or the reverse, queues -113.
            if (!(def.groups & (1u << info_.group))) continue;
            if (!patterns[k].Match(u.nodes, suffixes, word)) continue;
            if ((u.query && def.form == Form::Cmd) || (!u.query && def.form == Form::Query)) {
                UndefinedHeader();
                return;
            }
            // Every command except the three integration controls needs a parameter, or -109 is
            // queued.
            if (!u.query && u.params.empty() && def.op != Op::IntegStart && def.op != Op::IntegStop &&
                def.op != Op::IntegReset) {
                PushError(-109, "Missing parameter");
                return;
            }
            RunDef(def, KeyOf(def, suffixes), suffixes, word, u, replies);
            return;
        }
        // Reached when no pattern matched for this group.
        UndefinedHeader();
    }

    // Keys are the upper-case pattern plus each suffix, so different elements are stored apart,
    // for example ":INPUT:VOLTAGE:RANGE[:ELEMENT#]#2".
    static std::string KeyOf(const CommandDef& def, const std::vector<int>& suffixes) {
        std::string key = ToUpper(def.pattern);
        for (int n : suffixes) key += "#" + std::to_string(n);
        return key;
    }

    void RunCommon(const ScpiUnit& u, std::vector<std::string>& replies) {
        const std::string& h = u.nodes[0];
        if (h == "*IDN" && u.query) {
            // A configured idnText replaces the built reply of maker, model text, serial and
            // firmware.
            replies.push_back(!s_.opt.idnText.empty()
                                  ? s_.opt.idnText
                                  : std::string(kMakerName) + "," + IdnModelText(info_.code, s_.opt.elements) + "," +
                                        s_.opt.serial + "," + s_.opt.firmware);
        } else if (h == "*OPT" && u.query) {
            replies.push_back(!s_.opt.optionsText.empty() ? s_.opt.optionsText : DefaultOptions(info_.code));
        } else if (h == "*RST" && !u.query) {
            Reset();
        } else if (h == "*CLS" && !u.query) {
            s_.errors.clear();
            s_.eesr = 0;
        } else if (h == "*STB" && u.query) {
            // Bit 0x4 is set while errors are queued, and bit 0x1 while any event bit is set.
            replies.push_back(std::to_string((s_.errors.empty() ? 0 : 0x4) | (s_.eesr ? 0x1 : 0)));
        } else if (h == "*OPC" && u.query) {
            replies.push_back("1");
        } else if ((h == "*OPC" || h == "*WAI") && !u.query) {
        } else {
            UndefinedHeader();
        }
    }

    void RunDef(const CommandDef& def, const std::string& key, const std::vector<int>& suffixes,
                const std::string& word, const ScpiUnit& u, std::vector<std::string>& replies) {
        using Integ = MeterState::Integ;
        switch (def.op) {
            case Op::Setting:
                if (u.query) {
                    const auto it = s_.settings.find(key);
                    // Settings are echoed back as written; a key that was never set answers with
                    // the initial text.
                    replies.push_back(it != s_.settings.end() ? it->second : def.initial);
                } else {
                    s_.settings[key] = u.params;
                }
                break;
            case Op::Rate:
                if (u.query) {
                    replies.push_back(std::to_string(s_.intervalMs) + "MS");
                } else if (const auto ms = ParseRateText(u.params)) {
                    // A new rate restarts the grid, so the next update falls one new interval from
                    // now.
                    s_.intervalMs = *ms;
                    s_.gridOriginMs = NowMs();
                    s_.processed = 0;
                } else {
                    IllegalValue();
                }
                break;
            case Op::Eesr:
                replies.push_back(std::to_string(s_.eesr));
                // The controller waits: the next update falls due at its next message.
                if (s_.opt.stepped && (s_.eesr & 0x1) == 0)
                    s_.steppedMs = s_.gridOriginMs + (s_.processed + 1) * s_.intervalMs;
                // Reading EESR also clears it. In stepped mode the clock has just moved: with
                // origin 0, 4 updates taken and an interval of 1000 ms it becomes 5000 ms, which
                // the next Process's Advance takes.
                s_.eesr = 0;
                break;
            case Op::Err:
                if (s_.errors.empty()) {
                    replies.push_back("0,\"No error\"");
                } else {
                    // Errors come out oldest first.
                    replies.push_back(s_.errors.front());
                    s_.errors.pop_front();
                }
                break;
            case Op::IntegStart:
                // Starting while already running is a conflict, -221.
                if (s_.integ == Integ::Running) {
                    PushError(-221, "Settings conflict");
                } else {
                    // From Reset the counters start at zero; from Stopped they resume where they
                    // stood.
                    if (s_.integ == Integ::Reset) {
                        s_.integMs = 0;
                        s_.energyWh = 0;
                    }
                    s_.integ = Integ::Running;
                    // The grid restarts here, so the first update comes one interval after the
                    // start.
                    s_.gridOriginMs = NowMs();
                    s_.processed = 0;
                    Compute();
                }
                break;
            case Op::IntegStop:
                // Only a running integration stops; in any other state the command does nothing.
                if (s_.integ == Integ::Running) s_.integ = Integ::Stopped;
                break;
            case Op::IntegReset:
                s_.integ = Integ::Reset;
                s_.integMs = 0;
                s_.energyWh = 0;
                // Clears the over-range and peak-over flags but not fired, so those faults do not
                // fire again.
                s_.overRange = s_.peakOver = false;
                Compute();
                break;
            case Op::IntegState:
                replies.push_back(s_.integ == Integ::Running ? "START" : s_.integ == Integ::Stopped ? "STOP" : "RESET");
                break;
            case Op::NormNumber:
            case Op::HarmNumber: {
                int& number = def.op == Op::NormNumber ? s_.normNumber : s_.harmNumber;
                long long n = 0;
                if (u.query) replies.push_back(std::to_string(number));
                else if (ParseInt(Trim(u.params), 1, 255, n)) number = static_cast<int>(n);
                else IllegalValue();
                break;
            }
            case Op::NormItem:
            case Op::HarmItem: {
                auto& items = def.op == Op::NormItem ? s_.normItems : s_.harmItems;
                // The last suffix picks the entry, or entry 1 when no suffix is given.
                const int index = suffixes.empty() ? 1 : suffixes.back();
                if (u.query) {
                    replies.push_back(items[index - 1]);
                    break;
                }
                auto fields = SplitText(u.params, ',');
                const std::string name = def.op == Op::NormItem ? CanonicalItem(fields[0], kNormItemNames)
                                                                : CanonicalItem(fields[0], kHarmItemNames);
                if (name.empty()) {
                    IllegalValue();
                    break;
                }
                std::string stored = name;
                // Further fields are stored trimmed after the canonical name, as "NAME,params".
                for (size_t k = 1; k < fields.size(); ++k) stored += "," + Trim(fields[k]);
                items[index - 1] = stored;
                break;
            }
            case Op::NormValue:
                if (const std::string r = NormValues(u.params); !r.empty()) replies.push_back(r);
                break;
            case Op::HarmValue:
                replies.push_back(HarmValues());
                break;
            case Op::Module:
                if (const std::string r = ModuleReply(u.params); !r.empty()) replies.push_back(r);
                break;
            case Op::Preset140:
            case Op::HarmPreset140: {
                const std::string up = ToUpper(u.params);
                // CLE or CLEAR clears the list. For the normal list ALL, NORM and NORMAL are also
                // valid.
                const bool clear = up == "CLE" || up == "CLEAR";
                if (def.op == Op::Preset140) {
                    if (clear || up == "ALL" || up == "NORM" || up == "NORMAL") Preset140(clear ? "" : up);
                    else IllegalValue();
                } else {
                    // For the harmonic list, only ALL and CLEAR are valid.
                    if (clear || up == "ALL") std::fill(std::begin(s_.harmItems140), std::end(s_.harmItems140), !clear);
                    else IllegalValue();
                }
                break;
            }
            case Op::Item140:
            case Op::HarmItem140: {
                const bool normal = def.op == Op::Item140;
                // The captured word must be one of the QM140 item names, or -113 is queued.
                const int index = normal ? Index140(word, k140Items) : Index140(word, k140HarmItems);
                bool* flags = normal ? s_.items140 : s_.harmItems140;
                bool on = false;
                if (index < 0) UndefinedHeader();
                else if (u.query) replies.push_back(flags[index] ? "1" : "0");
                else if (ParseOnOff(u.params, on)) flags[index] = on;
                else IllegalValue();
                break;
            }
            case Op::Value140:
                replies.push_back(Values140());
                break;
            case Op::HarmValue140:
                replies.push_back(HarmValues140());
                break;
        }
    }

private:
    MeterState& s_;
    const ModelInfo& info_;
};

}  // namespace

// ---------------------------------------------------------------------------

MeterModel::MeterModel(MeterOptions options) : st_(std::make_unique<MeterState>()) {
    info_ = FindModel(options.modelCode);
    // An unknown model code falls back to code 13.
    if (!info_) info_ = FindModel(13);
    st_->opt = std::move(options);
    // A zero, negative, NaN or infinite speed becomes 1, and larger speeds are capped at 1e6.
    if (!(st_->opt.speed > 0) || !std::isfinite(st_->opt.speed)) st_->opt.speed = 1.0;
    st_->opt.speed = std::min(st_->opt.speed, 1.0e6);
    // The real-clock baseline that NowMs measures from.
    st_->realStartUs = st_->opt.realMicros ? st_->opt.realMicros() : SteadyMicros();
    st_->faults = st_->opt.faults;
    st_->fired.assign(st_->faults.size(), false);
    // Faults are copied before Reset, which does not touch them.
    Engine(*st_, *info_).Reset();
}

MeterModel::~MeterModel() = default;

std::optional<std::string> MeterModel::Handle(const std::string& commandLine) {
    Response r = Process(commandLine);
    // Only a Reply yields text; drops, silent replies and empty results give nullopt.
    if (r.kind == Response::Kind::Reply) return std::move(r.text);
    return std::nullopt;
}

Response MeterModel::Process(const std::string& commandLine) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string line = commandLine;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Trailing CR and LF are stripped, and only non-empty lines enter the transcript, with the
    // oldest dropped past the cap.
    if (!line.empty()) {
        st_->transcript.push_back(line);
        while (st_->transcript.size() > kTranscriptCap) st_->transcript.pop_front();
    }
    Engine engine(*st_, *info_);
    // Advancing first lets faults that are due by now act on this very line.
    engine.Advance();
    Response r;
    r.trickle = st_->trickling;
    // A Drop fault swallows the whole line, and none of its units run.
    if (std::exchange(st_->pendingDrop, false)) {
        r.kind = Response::Kind::Drop;
        return r;
    }
    // A blank line runs nothing and gives no reply.
    if (Trim(line).empty()) return r;
    auto units = SplitMessage(line);
    // "A;B;" ends with an empty unit: not an error.
    if (units.size() > 1 && units.back().malformed && units.back().nodes.empty()) units.pop_back();
    // Over the unit limit nothing runs, and only -223 is queued.
    if (units.size() > kMaxUnitsPerMessage) {
        engine.PushError(-223, "Too much data");
        return r;
    }
    bool anyQuery = false;
    std::vector<std::string> replies;
    for (const auto& u : units) {
        anyQuery = anyQuery || u.query;
        engine.Run(u, replies);
    }
    // A NoReply fault waits for a message with a query; that message's units still run, but their
    // replies are discarded.
    if (anyQuery && std::exchange(st_->pendingNoReply, false)) {
        r.kind = Response::Kind::Silent;
        return r;
    }
    if (!replies.empty()) {
        r.kind = Response::Kind::Reply;
        // The replies of one message are joined with ';' in unit order.
        for (size_t k = 0; k < replies.size(); ++k) {
            if (k) r.text += ';';
            r.text += replies[k];
        }
    }
    return r;
}

std::vector<std::string> MeterModel::Transcript() const {
    std::lock_guard<std::mutex> lock(mu_);
    return {st_->transcript.begin(), st_->transcript.end()};
}

void MeterModel::ClearTranscript() {
    std::lock_guard<std::mutex> lock(mu_);
    st_->transcript.clear();
}

double MeterModel::ClockSeconds() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Reads the clock without taking due updates.
    return static_cast<double>(Engine(*st_, *info_).NowMs()) / 1000.0;
}

double MeterModel::IntegrationSeconds() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Takes due updates first, so the integration time is current.
    Engine(*st_, *info_).Advance();
    return static_cast<double>(st_->integMs) / 1000.0;
}

bool MeterModel::Integrating() const {
    std::lock_guard<std::mutex> lock(mu_);
    return st_->integ == MeterState::Integ::Running;
}

void MeterModel::AddFault(const Fault& fault) {
    std::lock_guard<std::mutex> lock(mu_);
    // A new fault starts unfired and fires at the next batch whose integration time reaches it.
    st_->faults.push_back(fault);
    st_->fired.push_back(false);
}

void MeterModel::PushError(int code, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    // Queues an error under the same overflow rule as the meter's own errors.
    Engine(*st_, *info_).PushError(code, text);
}

int MeterModel::UpdateMs() const {
    std::lock_guard<std::mutex> lock(mu_);
    return st_->intervalMs;
}

}  // namespace qmsim
