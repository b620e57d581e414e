/*
 * Identifies a connected meter from its model text, its serial reply and, for one family, a module
 * reply, all checked against constant tables. IdentifyMeter finds the selected family's row and
 * runs its early refusals on the texts. It then takes the last variant whose model patterns match,
 * runs the later refusals, asks for the module reply where the family needs it, and lets the
 * variant's code rules pick the code. The other functions read the same tables, or the option,
 * fact and group tables, to give names, reset waits, option codes, wire rates and voltage ranges.
 */
#include "core/MeterFamilies.h"

#include <cstring>
#include <span>

#include "core/NameTables.h"
#include "core/NumberText.h"
#include "core/RangeTables.h"

namespace meters {
namespace {

// A text to look for: the prefix alone, or "<prefix><digit><suffix>" for each
// digit first..last. An empty prefix is in every text.
struct Pattern {
    // A substring searched for anywhere in the text; with first and last set, "A" with 1..3 and
    // suffix "E" checks "A1E", "A2E" and "A3E".
    const char* prefix;
    // A negative first means the prefix alone is searched for; only digits 0..9 give one digit
    // character.
    int first = -1, last = -1;
    const char* suffix = "";
};
using Patterns = std::span<const Pattern>;

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

bool Matches(const std::string& text, const Pattern& p) {
    // std::string::find of an empty part returns 0, so an empty prefix matches any text, even an
    // empty one.
    if (p.first < 0) return Contains(text, p.prefix);
    // Each candidate is built as prefix, then the digit character, then suffix, and the first one
    // found ends the search.
    for (int d = p.first; d <= p.last; ++d)
        if (Contains(text, std::string(p.prefix) + char('0' + d) + p.suffix)) return true;
    return false;
}

// True when any pattern matches; an empty span gives false.
bool MatchesAny(const std::string& text, Patterns any) {
    for (const Pattern& p : any)
        if (Matches(text, p)) return true;
    return false;
}

// Which text of the meter a rule reads.
enum class TextOf { Model, Reply, Module };

// When its pattern is found in the chosen text, message becomes the Identity's refusal and
// identification stops.
struct Refusal {
    TextOf where;
    Pattern pattern;
    const char* message;
};

// The first rule whose patterns are found gives the code.
struct CodeRule {
    // Rules are tried in array order and the first match wins, so in the six-digit family a reply
    // holding "-0" gives 14 before "-2A" is tested.
    TextOf where;
    Patterns any;
    int code;
};

// One kind of meter of a family: the model texts that accept it and its code.
struct Variant {
    // A variant with no rules always gives its own code.
    Patterns accept;
    std::span<const CodeRule> rules;
    int code;  // when no rule holds
};

struct MeterFamily {
    // Matched against the selectedFamily argument; FindFamily returns the first row with it.
    int selected;
    std::span<const Refusal> refuseFirst;  // before the model text is looked at
    std::span<const Variant> variants;     // the last that accepts wins
    std::span<const Refusal> refuseAfter;  // once a variant accepted
    bool asksModule;                       // a code rule reads the module reply
    int overRangeMask, peakOverMask;       // bits of the extended event status register
    int resetWaitMs;                       // after "*RST"
};

// The default refusal, left in place when the family or a variant is not found.
constexpr const char* kModelMismatch =
    "Connection Error\r\nThe connected QM differ from selected QM. Please check QM select.";
constexpr const char* kRefuseCommandType =
    "You can not connect online in CommandType QM2900 or QM4300.\n"
    "Is set to [Utility-Remort Controlc-Command Type = QM4300E].";
constexpr const char* kRefuseEmulate =
    "You can not connect online in QM6700 emulate mode.\n"
    "Is set to [Misc-Preference-EmulateMode = OFF], please reboot.";
constexpr const char* kRefuseAdvanced =
    "You can not connect online in QM6700 advanced mode.\n"
    "Is set to [Misc-Preference-AdvanceMode = OFF], please reboot.";
constexpr const char* kRefuseQM520HC = "Connection Error\r\nQM520HC Model is not support.";

// Model patterns are substrings, so extra text around them in the model reply still matches.
constexpr Pattern kQM140[] = {{"531401"}};
constexpr Pattern kQM640[] = {{"531201"}, {"531202"}, {"531203"}};
constexpr Pattern kQM2900[] = {{"531101"}};
constexpr Pattern kQM4300[] = {{"QM430", 1, 6}};
constexpr Pattern kQM4300E[] = {{"QM430", 1, 6, "E"}};
constexpr Pattern kQM6700[] = {{"53130", 1, 4}, {"QM670", 1, 4, "E"}};
constexpr Pattern kQM520[] = {{"QM520"}, {"QM520E"}};
constexpr Pattern kQM8400[] = {{"QM840", 1, 7}};

// Suffixes of the serial reply and the module that tell the current input.
constexpr Pattern kHighCurrent[] = {{"-0"}};
constexpr Pattern k5A[] = {{"-5A", 1, 6}};
constexpr Pattern k2A[] = {{"-2A", 1, 4}};
constexpr Pattern k30A[] = {{"-30A", 1, 4}};
constexpr Pattern kQM520EModel[] = {{"QM520E"}};
constexpr Pattern k30AModule[] = {{"531901"}};

constexpr CodeRule k2900Codes[] = {{TextOf::Reply, kHighCurrent, 6}};
constexpr CodeRule k4300Codes[] = {{TextOf::Reply, kHighCurrent, 10}};
constexpr CodeRule k4300ECodes[] = {{TextOf::Reply, k5A, 27}};
constexpr CodeRule k6700Codes[] = {
    {TextOf::Reply, kHighCurrent, 14}, {TextOf::Reply, k2A, 20}, {TextOf::Reply, k30A, 21}};
constexpr CodeRule k520Codes[] = {{TextOf::Model, kQM520EModel, 24}};
constexpr CodeRule k8400Codes[] = {{TextOf::Module, k30AModule, 32}};

// Empty rule spans: these variants go straight to their fallback code.
constexpr Variant kVariants140[] = {{kQM140, {}, 0}};
constexpr Variant kVariants640[] = {{kQM640, {}, 3}};
constexpr Variant kVariants2900[] = {{kQM2900, k2900Codes, 5}};
// "QM4301E" also holds "QM4301": the E row comes last and wins.
constexpr Variant kVariants4300[] = {{kQM4300, k4300Codes, 9}, {kQM4300E, k4300ECodes, 28}};
constexpr Variant kVariants6700[] = {{kQM6700, k6700Codes, 13}};
constexpr Variant kVariants520[] = {{kQM520, k520Codes, 17}};
constexpr Variant kVariants8400[] = {{kQM8400, k8400Codes, 31}};

// Refusal patterns leave first at -1, so "EM" and "AD" are plain substrings of the reply.
constexpr Refusal kCommandTypeMode[] = {{TextOf::Reply, {"EM"}, kRefuseCommandType}};
constexpr Refusal k6700Modes[] = {{TextOf::Reply, {"EM"}, kRefuseEmulate}, {TextOf::Reply, {"AD"}, kRefuseAdvanced}};
constexpr Refusal kQM520HC[] = {{TextOf::Model, {"QM520HC"}, kRefuseQM520HC},
                                {TextOf::Model, {"QM520EH"}, kRefuseQM520HC}};

// QM140 and QM520 report over-range and peak-over in other bits than the rest.
constexpr MeterFamily kFamilies[] = {
    {0, {}, kVariants140, {}, false, 0x40, 0x180, 1000},
    {3, {}, kVariants640, {}, false, 0x100, 0x8000, 1000},
    {5, {}, kVariants2900, {}, false, 0x100, 0x8000, 1000},
    {9, kCommandTypeMode, kVariants4300, {}, false, 0x100, 0x8000, 4000},
    {13, {}, kVariants6700, k6700Modes, false, 0x100, 0x8000, 1000},
    {17, {}, kVariants520, kQM520HC, false, 0x40, 0x180, 1000},
    {31, {}, kVariants8400, {}, true, 0x100, 0x8000, 4000},
};

// Linear search; nullptr for an unknown family, which callers turn into a mismatch or a 1000 ms
// wait.
const MeterFamily* FindFamily(int selected) {
    for (const MeterFamily& f : kFamilies)
        if (f.selected == selected) return &f;
    return nullptr;
}

// The last variant whose model texts are found, or nullptr.
const Variant* AcceptingVariant(const MeterFamily& f, const std::string& model) {
    // Does not stop at the first match: the last accepting variant in table order wins, which is
    // what lets an E row override its base row.
    const Variant* found = nullptr;
    for (const Variant& v : f.variants)
        if (MatchesAny(model, v.accept)) found = &v;
    return found;
}

// model and reply refer to the caller's strings, so a MeterTexts must not outlive them; module is
// owned and stays empty until the module query fills it.
struct MeterTexts {
    const std::string& model;
    const std::string& reply;
    std::string module;
    const std::string& Of(TextOf where) const {
        return where == TextOf::Model ? model : where == TextOf::Reply ? reply : module;
    }
};

// Returns the first refusal that matches, in array order, or nullptr.
const Refusal* FirstRefusal(std::span<const Refusal> refusals, const MeterTexts& texts) {
    for (const Refusal& r : refusals)
        if (Matches(texts.Of(r.where), r.pattern)) return &r;
    return nullptr;
}

// Options: the harmonics option when any pattern is found, then each move in
// order (a later one overrides). An empty pattern is always found.
struct OptionMove {
    // Moves with a null part (the empty {} entries) are skipped; an empty string part is always
    // contained, so its move always happens.
    const char* part;  // nullptr: no move
    int code;
};
struct OptionRule {
    int code;
    Patterns harmonics;
    OptionMove moves[2];
};

// Its empty prefix matches every text, so rules using it always set harmonics to 1.
constexpr Pattern kAlways[] = {{""}};
constexpr Pattern kHarm[] = {{"HARM"}};
constexpr Pattern kG5[] = {{"G5"}};
constexpr Pattern kG6[] = {{"G6"}};
constexpr Pattern kG5G6[] = {{"G5"}, {"G6"}};

// Example: code 17 with options "G5 EX2" gives harmonics 1 from "G5"; "EX1" is not found and "EX2"
// is, so newCode becomes 19. Code 31 always moves to 33.
constexpr OptionRule kOptionRules[] = {
    {0, kHarm, {{"EXT1", 1}, {"EXT2", 2}}},
    {3, kG5, {{"EX", 4}, {}}},
    {5, kAlways, {}},
    {6, kAlways, {}},
    {9, kG5G6, {{"EX", 11}, {}}},
    {10, kG5G6, {{"EX", 12}, {}}},
    {13, kG6, {}},
    {14, kG6, {}},
    {17, kG5, {{"EX1", 18}, {"EX2", 19}}},
    {20, kG6, {}},
    {21, kG6, {}},
    {24, kG5, {{"EX1", 25}, {"EX2", 26}}},
    {27, kG5G6, {{"EX", 29}, {}}},
    {28, kG5G6, {{"EX", 30}, {}}},
    {31, kAlways, {{"", 33}, {}}},
    {32, kAlways, {{"", 34}, {}}},
};

// In the order of the model radios' families.
constexpr FamilyFacts kFacts[] = {
    {FamilyQM140, "QM140", "QM140", {WireGpib, 0, 0, WireRs232}, {true, false, false, false},
     {{{{WireGpib}, {"0.25S", 0.25}}}}},
    {FamilyQM640, "QM640", "QM640", {WireGpib, WireVxi11, WireUsbTmc2, 0}, {true, true, true, false},
     {{{{WireGpib, WireUsbTmc2, WireVxi11}, {"200MS", 0.2}}}}},
    {FamilyQM2900, "QM2900", "QM2900", {WireGpib, WireEther, 0, WireRs232}, {true, false, false, false},
     {{{{WireGpib}, {"200MS", 0.2}}, {{WireEther}, {"500MS", 0.5}}}}},
    {FamilyQM4300, "QM4300", "QM4300\nQM4300E", {WireGpib, WireVxi11, WireUsbTmc2, 0}, {true, true, true, false},
     {{{{WireGpib, WireUsbTmc2, WireVxi11}, {"200MS", 0.2}}}}},
    {FamilyQM6700, "QM6700", "QM6700\nQM6700E", {WireGpib, WireEther, WireUsb, WireRs232}, {true, false, false, false},
     {{{{WireGpib, WireUsb, WireEther}, {"500MS", 0.5}}}}},
    {FamilyQM520, "QM520", "QM520\nQM520E", {WireGpib, WireVxi11, WireUsbTmc2, 0}, {true, true, true, false},
     {{{{WireGpib, WireUsbTmc2, WireVxi11}, {"0.25S", 0.25}}}}},
    {FamilyQM8400, "QM8400", "QM8400", {WireGpib, WireVxi11, WireUsbTmc2, 0}, {true, true, true, false},
     {{{{WireGpib, WireUsbTmc2, WireVxi11}, {"200MS", 0.2}}}}},
};

// Bounds every per-interface array lookup in FamilyFacts.
bool ValidInterface(int i) { return i >= 0 && i < kInterfaceCount; }

// The model code the variant's rules give for the texts; rules on the module
// reply count only where it was asked for.
int VariantCode(const Variant& v, const MeterTexts& texts, bool moduleAsked) {
    // With moduleAsked false, rules on the module reply are skipped, because the module text is
    // empty then.
    for (const CodeRule& rule : v.rules)
        if ((moduleAsked || rule.where != TextOf::Module) && MatchesAny(texts.Of(rule.where), rule.any))
            return rule.code;
    return v.code;
}

// Indexed by the number of fitted modules, 1..7; entry 0 is never read because NameByModules
// returns early for zero.
constexpr const char* kQM84xx[8] = {"", "QM8401", "QM8402", "QM8403", "QM8404", "QM8405", "QM8406", "QM8407"};

}  // namespace

Identity IdentifyMeter(int selectedFamily, const std::string& model, const std::string& reply,
                       const std::function<bool(std::string&)>& moduleReply) {
    // Starts as a mismatch refusal with no code, so every early return below reports a mismatch
    // unless it sets another message.
    Identity id;
    id.refusal = kModelMismatch;
    const MeterFamily* f = FindFamily(selectedFamily);
    if (!f) return id;
    MeterTexts texts{model, reply, {}};
    // These refusals run before any variant is chosen, so a reply in a refused mode is rejected
    // even if the model text would not match.
    if (const Refusal* r = FirstRefusal(f->refuseFirst, texts)) {
        id.refusal = r->message;
        return id;
    }
    // No accepting variant means the model belongs to another family.
    const Variant* v = AcceptingVariant(*f, model);
    if (!v) return id;
    if (const Refusal* r = FirstRefusal(f->refuseAfter, texts)) {
        id.refusal = r->message;
        return id;
    }
    // An empty moduleReply function, or one returning false, ends with ModuleQueryFailed and no
    // refusal text; the code is not set.
    if (f->asksModule && !(moduleReply && moduleReply(texts.module))) {
        id.outcome = Identity::ModuleQueryFailed;
        id.refusal = nullptr;
        return id;
    }
    // Module rules are honoured here; for families that never ask, texts.module is empty and
    // module patterns cannot match.
    id.code = VariantCode(*v, texts, true);
    id.outcome = Identity::Accepted;
    id.refusal = nullptr;
    id.overRangeMask = f->overRangeMask;
    id.peakOverMask = f->peakOverMask;
    return id;
}

// Tries the families in table order and uses the first with an accepting variant; an out-of-range
// group stops the search and the raw model is returned.
std::string DescribeMeter(const std::string& model, const std::string& reply) {
    for (const MeterFamily& f : kFamilies) {
        const Variant* v = AcceptingVariant(f, model);
        if (!v) continue;
        // The rules on the texts at hand tell the E models from their family.
        const int group = ModelGroupOf(VariantCode(*v, MeterTexts{model, reply, {}}, false));
        if (group < 0 || group >= static_cast<int>(ModelNames.size())) break;
        return std::string(ModelNames[static_cast<size_t>(group)]) + " (" + model + ")";
    }
    return model;
}

// The reply is used as the model text here, and only the later refusals that read the model text
// are checked; the early refusals are not.
bool IsFamilyReply(int selectedFamily, const std::string& reply) {
    const MeterFamily* f = FindFamily(selectedFamily);
    if (!f || !AcceptingVariant(*f, reply)) return false;
    for (const Refusal& r : f->refuseAfter)
        if (r.where == TextOf::Model && Matches(reply, r.pattern)) return false;
    return true;
}

// Only the first rule for the code is used; when none exists, false is returned and newCode and
// harmonics are left untouched.
bool ApplyOptions(int code, const std::string& options, int& newCode, int& harmonics) {
    for (const OptionRule& rule : kOptionRules) {
        if (rule.code != code) continue;
        harmonics = MatchesAny(options, rule.harmonics) ? 1 : 0;
        newCode = code;
        for (const OptionMove& m : rule.moves)
            if (m.part && Contains(options, m.part)) newCode = m.code;
        return true;
    }
    return false;
}

// Counts comma-separated entries whose leading integer is not zero: "1,0,3" gives 2, and every
// kGenericQM8400 in the reply becomes kQM84xx[2].
std::string NameByModules(const std::string& reply, const std::string& moduleList) {
    int fitted = 0;
    for (size_t pos = 0;;) {
        const size_t comma = moduleList.find(',', pos);
        const size_t end = comma == std::string::npos ? moduleList.size() : comma;
        if (numtext::ParseLeadingInt(std::string_view(moduleList).substr(pos, end - pos)) != 0) ++fitted;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    std::string out = reply;
    // Zero, or eight and more fitted modules, leave the reply unchanged, keeping the index inside
    // kQM84xx.
    if (fitted <= 0 || fitted >= 8) return out;
    const size_t n = std::strlen(kGenericQM8400);
    // Each search restarts past the replaced text's start, so a replacement is not searched again.
    for (size_t at = out.find(kGenericQM8400); at != std::string::npos; at = out.find(kGenericQM8400, at + n))
        out.replace(at, n, kQM84xx[fitted]);
    return out;
}

// Unknown families wait 1000 ms after "*RST".
int ResetWaitMs(int selectedFamily) {
    const MeterFamily* f = FindFamily(selectedFamily);
    return f ? f->resetWaitMs : 1000;
}

namespace {

// By model group (ModelNames row).
const MeterGroup* GroupAt(int g) {
    // The value query shared by every group except the first.
    constexpr const char* kValues = ":NUMERIC:NORMAL:VALUE?";
    // Built on first use: the scripts are defined in another file.
    static const MeterGroup kGroups[] = {
        {FamilyQM140, ScriptQM140, ScriptQM140Harmonics, true, {}, "MEASURE:NORM:VAL?", true},
        {FamilyQM640, ScriptQM640, {}, false, {}, kValues, true},
        // The QM2900 starts its integration without the error-queue check.
        {FamilyQM2900, ScriptQM2900Setup, ScriptQM2900Check, false,
         {{CodeQM2900_5A, CodeQM2900Ext_5A}, {CodeQM2900_50A, CodeQM2900Ext_50A}}, kValues, false},
        {FamilyQM4300, ScriptQM4300, {}, false, {}, kValues, true},
        {FamilyQM6700, ScriptQM6700, {}, false,
         {{CodeQM6700_2A, CodeQM6700Ext_2A}, {CodeQM6700_30A, CodeQM6700Ext_30A}}, kValues, true},
        {FamilyQM520, ScriptQM520, {}, false, {}, kValues, true},
        {FamilyQM6700, ScriptQM6700E, {}, false,
         {{CodeQM6700E_2A, CodeQM6700EExt_2A}, {CodeQM6700E_30A, CodeQM6700EExt_30A}}, kValues, true},
        {FamilyQM520, ScriptQM520E, {}, false, {}, kValues, true},
        {FamilyQM4300, ScriptQM4300, {}, false, {}, kValues, true},
        {FamilyQM8400, ScriptQM8400, {}, false, {}, kValues, true},
    };
    // Checks only that the counts agree, not that the rows are in the same order.
    static_assert(std::size(kGroups) == ModelNames.size());
    // nullptr for any group outside the table.
    return g >= 0 && g < static_cast<int>(std::size(kGroups)) ? &kGroups[g] : nullptr;
}

}  // namespace

const MeterGroup* GroupOfCode(int code) { return GroupAt(ModelGroupOf(code)); }

// Outside the interface range this answers 0, and SearchOn answers false.
int FamilyFacts::WireOn(int i) const { return ValidInterface(i) ? wires[static_cast<size_t>(i)] : 0; }

bool FamilyFacts::SearchOn(int i) const { return ValidInterface(i) && search[static_cast<size_t>(i)]; }

// The first rate whose wire list holds the wire wins; zero entries never match, and an unlisted
// wire gets kOneSecond.
UpdateRate FamilyFacts::RateOn(int wire) const {
    for (const Rate& r : rates)
        for (int w : r.wires)
            if (w != 0 && w == wire) return r.rate;
    return kOneSecond;
}

const FamilyFacts* FactsOf(int family) {
    for (const FamilyFacts& f : kFacts)
        if (f.family == family) return &f;
    return nullptr;
}

// -1 for families missing from kFacts.
int LastQMIndexOf(int family) { return FactsOf(family) ? ModelGroupOf(family) : -1; }

bool IsOfFamily(int lastQMIndex, int family) {
    const MeterGroup* g = GroupAt(lastQMIndex);
    return g && g->family == family;
}

// Inverse of LastQMIndexOf over the known families; -1 when none maps to the index.
int FamilyOfLastQM(int lastQMIndex) {
    for (const FamilyFacts& f : kFacts)
        if (LastQMIndexOf(f.family) == lastQMIndex) return f.family;
    return -1;
}

// A code listed as a sensor move's source is replaced by that move's target row; any other code is
// its own row.
int RangeRowOf(int code) {
    if (const MeterGroup* g = GroupOfCode(code))
        for (const MeterGroup::Move& m : g->sensorMoves)
            if (m.from == code) return m.to;
    return code;
}

// Example: rated "300" over a row "150", "300", "600" gives "300V"; the walk stops at a null
// entry, "END" or the column count, and returns empty when no range reaches the rated voltage.
std::string ChooseVoltageRange(int group, bool crestFactor6, const std::string& ratedVoltage) {
    const RangeText* row = VoltageRangeRow(group, crestFactor6);
    if (!row) return {};
    const int64_t rated = numtext::ParseLeadingInt(ratedVoltage);
    for (int i = 0; i < kVoltageRangeColumns && row[i] && std::strcmp(row[i], "END") != 0; ++i)
        if (numtext::ParseLeadingInt(row[i]) >= rated) return std::string(row[i]) + "V";
    return {};
}

}  // namespace meters
