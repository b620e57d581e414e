#pragma once
// The shared vocabulary: model, interface, region, standard and mode names and
// a few fixed texts. Indices into these tables are what the rest of the
// program stores; the texts are what the user and the settings file see.
#include <array>

inline constexpr const char* NoValueText = "---------";

inline constexpr std::array<const char*, 2> OffOnNames = {"OFF", "ON"};

inline constexpr std::array<const char*, 6> EvaluationMethodNames = {
    "NONE", "LR", "CA", "SP1", "SP2", "SAE"};

// The last entry is empty and ends the list.
inline constexpr std::array<const char*, 7> GraphItemKeys = {
    "Meas_Power", "Thrshold", "Ave_Max", "Ave_Min", "Thr_Max", "Thr_Min", ""};

inline constexpr std::array<const char*, 10> ModelNames = {
    "QM140", "QM640", "QM2900", "QM4300", "QM6700",
    "QM520", "QM6700E", "QM520E", "QM4300E", "QM8400"};

inline constexpr std::array<const char*, 4> InterfaceNames = {"GPIB", "Ethernet", "USB", "RS232"};

inline constexpr std::array<const char*, 7> RegionNames = {
    "Europe", "North America", "Japan(East)", "Japan(West)",
    "China", "Australia and New Zealand", "Custom"};
inline constexpr std::array<int, 7> RegionVoltages = {230, 115, 100, 100, 220, 230, 0};
inline constexpr std::array<int, 7> RegionFrequencies = {50, 60, 50, 60, 50, 50, 0};

inline constexpr std::array<const char*, 7> TestStandardNames = {
    "IEC62301 Ed.1",
    "IEC62301 Ed.2(Auto)",
    "IEC62301 Ed.2(Manual)",
    "EN50564:2011(Domestic appliance)",
    "EN50564:2011(Other)",
    "JIS C62301:2016(Auto)",
    "JIS C62301:2016(Manual)"};

inline constexpr std::array<const char*, 4> ComplianceTitles = {
    "IEC62301 First Edition compliance",
    "IEC62301 Second Edition compliance",
    "EN 50564:2011 compliance",
    "JIS C62301:2016 compliance"};

inline constexpr std::array<const char*, 5> ModeCategoryNames = {
    "Active mode",
    "Low power mode(Off mode)",
    "Low power mode(Standby mode)",
    "Network mode",
    "Other"};

struct MenuText {
    int group;
    int item;
    const char* japanese;  // Shift-JIS (code page 932) bytes
    const char* english;
};

inline constexpr std::array<MenuText, 2> MenuTextTable = {{
    {11, 0, "\x88\xda\x93\xae", "Move"},    // "移動"
    {11, 1, "\x8d\xed\x8f\x9c", "Delete"},  // "削除"
}};

// Index = model code; the last entry is empty and ends the list.
inline constexpr std::array<const char*, 36> InputConfigNames = {
    "QM140", "QM140, EXT1", "QM140, EXT2",
    "QM640", "QM640, EXT",
    "QM2900, 5A Model", "QM2900, 50A Model", "QM2900, EXT, 5A Model", "QM2900, EXT, 50A Model",
    "QM4300, 5A Model", "QM4300, 50A Model", "QM4300, EXT, 5A Model", "QM4300, EXT, 50A Model",
    "QM6700, 2A Model", "QM6700, 30A Model", "QM6700, EXT, 2A Model", "QM6700, EXT, 30A Model",
    "QM520", "QM520, EXT1", "QM520, EXT2",
    "QM6700E, 2A Model", "QM6700E, 30A Model", "QM6700E, EXT, 2A Model", "QM6700E, EXT, 30A Model",
    "QM520E", "QM520E, EXT1", "QM520E, EXT2",
    "QM4300E, 5A Model", "QM4300E, 50A Model", "QM4300E, EXT, 5A Model", "QM4300E, EXT, 50A Model",
    "QM8400, 5A Model", "QM8400, 30A Model", "QM8400, EXT, 5A Model", "QM8400, EXT, 30A Model",
    ""};

// The model group (ModelNames index) of each model code; the codes of one
// model are consecutive.
inline constexpr std::array<int, 35> InputConfigModelGroups = {
    0, 0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5,
    6, 6, 6, 6, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9};

// The model group of a model code; -1 for a code outside the table.
constexpr int ModelGroupOf(int code) {
    return code >= 0 && code < static_cast<int>(InputConfigModelGroups.size()) ? InputConfigModelGroups[code] : -1;
}

