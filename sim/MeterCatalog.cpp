/*
 * Describes the simulated meter models. kModels is indexed by model code, and each entry ties a
 * code to a group that selects the command set, the identification text and the element limit.
 * ModelCodeFromText maps user text to a code, and the other functions derive replies from the code
 * and its group.
 */
#include "sim/MeterCatalog.h"

#include <algorithm>
#include <charconv>

#include "sim/SimText.h"

namespace qmsim {

namespace {

// Each entry's first field equals its index, which FindModel relies on when it indexes by code.
constexpr ModelInfo kModels[kModelCount] = {
    {0, 0, 0, "QM140"},
    {1, 0, 0, "QM140, EXT1"},
    {2, 0, 0, "QM140, EXT2"},
    {3, 3, 1, "QM640"},
    {4, 3, 1, "QM640, EXT"},
    {5, 5, 2, "QM2900, 5A Model"},
    {6, 5, 2, "QM2900, 50A Model"},
    {7, 5, 2, "QM2900, EXT, 5A Model"},
    {8, 5, 2, "QM2900, EXT, 50A Model"},
    {9, 9, 3, "QM4300, 5A Model"},
    {10, 9, 3, "QM4300, 50A Model"},
    {11, 9, 3, "QM4300, EXT, 5A Model"},
    {12, 9, 3, "QM4300, EXT, 50A Model"},
    {13, 13, 4, "QM6700, 2A Model"},
    {14, 13, 4, "QM6700, 30A Model"},
    {15, 13, 4, "QM6700, EXT, 2A Model"},
    {16, 13, 4, "QM6700, EXT, 30A Model"},
    {17, 17, 5, "QM520"},
    {18, 17, 5, "QM520, EXT1"},
    {19, 17, 5, "QM520, EXT2"},
    {20, 13, 6, "QM6700E, 2A Model"},
    {21, 13, 6, "QM6700E, 30A Model"},
    {22, 13, 6, "QM6700E, EXT, 2A Model"},
    {23, 13, 6, "QM6700E, EXT, 30A Model"},
    {24, 17, 7, "QM520E"},
    {25, 17, 7, "QM520E, EXT1"},
    {26, 17, 7, "QM520E, EXT2"},
    {27, 9, 8, "QM4300E, 5A Model"},
    {28, 9, 8, "QM4300E, 50A Model"},
    {29, 9, 8, "QM4300E, EXT, 5A Model"},
    {30, 9, 8, "QM4300E, EXT, 50A Model"},
    {31, 31, 9, "QM8400, 5A Model"},
    {32, 31, 9, "QM8400, 30A Model"},
    {33, 31, 9, "QM8400, EXT, 5A Model"},
    {34, 31, 9, "QM8400, EXT, 30A Model"},
};

struct FamilyName {
    const char* name;
    int code;
};
// Each family name maps to the first model code of that family.
constexpr FamilyName kFamilies[] = {
    {"QM140", 0},  {"QM640", 3},   {"QM2900", 5},  {"QM4300", 9},  {"QM6700", 13},
    {"QM520", 17}, {"QM6700E", 20}, {"QM520E", 24}, {"QM4300E", 27}, {"QM8400", 31},
};

}  // namespace

const ModelInfo* FindModel(int code) {
    if (code < 0 || code >= kModelCount) return nullptr;
    return &kModels[code];
}

std::optional<int> ModelCodeFromText(const std::string& text) {
    const std::string t = Trim(text);
    long long v = 0;
    // A number from 0 to 34 is taken as a code first, then an exact full model name ignoring case,
    // then a family name; for example "qm6700e" gives 20.
    if (ParseInt(t, 0, kModelCount - 1, v)) return static_cast<int>(v);
    const std::string up = ToUpper(t);
    for (const auto& m : kModels) {
        if (ToUpper(m.name) == up) return m.code;
    }
    for (const auto& f : kFamilies) {
        if (f.name == up) return f.code;
    }
    return std::nullopt;
}

int MaxElements(int code) {
    // A code outside the table falls to the default of 1 element.
    switch (FindModel(code) ? FindModel(code)->group : -1) {
        case 1: return 3;
        case 3: case 8: return 6;
        case 4: case 6: return 4;
        case 9: return 7;
        default: return 1;
    }
}

bool IsHighCurrent(int code) {
    switch (code) {
        case 6: case 8: case 10: case 12: case 14: case 16: case 21: case 23:
        case 28: case 30: case 32: case 34:
            return true;
        default:
            return false;
    }
}

// The element count is clamped to 1..MaxElements. So code 21 (group 6, high current) with 9
// elements gives "QM6704E-30A4", and code 14 with 3 elements gives "531303-01".
std::string IdnModelText(int code, int elements) {
    const ModelInfo* m = FindModel(code);
    // An unknown code gets the bare "QM".
    if (!m) return "QM";
    const std::string n = std::to_string(std::clamp(elements, 1, MaxElements(code)));
    const bool high = IsHighCurrent(code);
    switch (m->group) {
        case 0: return "531401";
        case 1: return "53120" + n;
        case 2: return high ? "531101-01" : "531101";
        case 3: return "QM430" + n + (high ? "-01" : "");
        case 4: return "53130" + n + (high ? "-01" : "");
        case 5: return "QM520";
        case 6: return "QM670" + n + "E-" + (high ? "30A" : "2A") + n;
        case 7: return "QM520E";
        case 8: return "QM430" + n + "E-" + (high ? "50A" : "5A") + n;
        default: return "QM8400";
    }
}

std::string DefaultOptions(int code) {
    // The reply depends on the code rather than the group, because external-sensor variants within
    // one group list different options.
    switch (code) {
        case 0: return "HARM";
        case 1: return "EXT1,HARM";
        case 2: return "EXT2,HARM";
        case 4: case 11: case 12: case 29: case 30: return "EX,G5";
        case 18: case 25: return "EX1,G5";
        case 19: case 26: return "EX2,G5";
        case 13: case 14: case 15: case 16: case 20: case 21: case 22: case 23:
        case 31: case 32: case 33: case 34:
            return "G6";
        default: return "G5";
    }
}

}  // namespace qmsim
