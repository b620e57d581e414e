/*
 * Describes every settings item once, in a single X-macro list, and expands that list twice. The
 * first expansion is the SettingKey enum, whose values are the row positions. The second is
 * SettingKeyTable, whose rows carry key text, default, kind, kept length and group. SettingData
 * indexes its itemText and itemFlag arrays by these enum values, copies defaultText on reset, and
 * derives a flag from whether the default is "ON". Because one list feeds both expansions, a key
 * and its row cannot drift apart; inserting or moving a row renumbers every later key.
 */
#pragma once
// The 124 settings items: key, default text, kind, maximum length and group.
// The row order is the order of the items in the settings file.
#include <array>

#include "core/NameTables.h"

// Of the 124 rows, 40 are KindOnOff and 11 are KindChoice: Edition, LastQM, LastDevice, Region,
// Voltage, Frequency, StablePeriod, UnstablePeriod, Sensor, CyclePeriod and ModeCategory. The
// other 73 are KindText. In SettingData each choice item has a dedicated setter that writes its
// text in a fixed form, such as a name-table entry, a clamped number, SetSensor's ratio or the
// hh:mm:ss of SetTimeLocked. The enum is unscoped with an int base, so a row can store it in a
// plain int field.
enum SettingKind : int { KindText = 0, KindOnOff = 1, KindChoice = 2 };
// Two rows are GroupCommon (OstrelVersion and Edition), eight are GroupConnection (LastQM through
// RS232, rows 2 to 9), and the remaining 114, from row 10 on, are GroupMeasurement. SettingData's
// header describes its load modes in these terms: mode 1 takes common and connection items, and
// mode 2 takes common and measurement items.
enum SettingGroup : int { GroupCommon = 0, GroupConnection = 1, GroupMeasurement = 2 };

// One row per item, filled in field order by OSTREL_SETTING_ROW. Reordering these fields would
// misassign columns without a compile error wherever types agree: key and defaultText are both
// const char*, and kind, maxLength and group are all int.
struct SettingKeyDef {
    // The item's name as text. The trend bound and colour keys use lowercase "upper", "lower" and
    // "color" after the underscore, although their accessor names are capitalised.
    const char* key;
    // Points at a string literal or at a name-table entry, never at owned storage. ResetDefaults
    // replaces Edition's default with ComplianceTitles[1]. ResetTail leaves Edition untouched
    // because it is row 1, before the tail. Function1 to Function11 default to "0" through "10",
    // one per trace.
    const char* defaultText;
    // A SettingKind value, held as int.
    int kind;
    // Every text row has 2048 or 39 and every other row has 0. The 39 limit applies to seven rows:
    // Brand, Type, Model, Serial, Report_No, ModeName and Text:AmbientConditions.
    int maxLength;  // bytes kept from a file for text items; 0 otherwise
    // A SettingGroup value, held as int.
    int group;
};

// X(accessor name, key, default, kind, maximum length, group). The accessor
// name is the key without ":" and "_" (trend keys with a capital after
// "TrendSetup").
#define OSTREL_SETTING_ITEMS(X) \
    X(OstrelVersion,          "Ostrel_Version",              "Version x.x.x",                         KindText,  2048, GroupCommon) /*   0 */ \
    X(Edition,                "Edition",                     "IEC62301 Second Edition compliance",    KindChoice,    0, GroupCommon) /*   1 */ \
    X(LastQM,                 "Last_QM",                     ModelNames[0],                           KindChoice,    0, GroupConnection) /*   2 */ \
    X(LastDevice,             "Last_Device",                 InterfaceNames[0],                       KindChoice,    0, GroupConnection) /*   3 */ \
    X(GPIB,                   "GPIB",                        "1",                                     KindText,  2048, GroupConnection) /*   4 */ \
    X(IP,                     "IP",                          "0.0.0.0",                               KindText,  2048, GroupConnection) /*   5 */ \
    X(UserName,               "UserName",                    "anonymous",                             KindText,  2048, GroupConnection) /*   6 */ \
    X(UsbSerial,              "UsbSerial",                   "",                                      KindText,  2048, GroupConnection) /*   7 */ \
    X(UsbPort,                "UsbPort",                     "1",                                     KindText,  2048, GroupConnection) /*   8 */ \
    X(RS232,                  "RS232",                       "COM1",                                  KindText,  2048, GroupConnection) /*   9 */ \
    X(CheckCrestFactor6,      "Check:CrestFactor6",          "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  10 */ \
    X(Region,                 "Region",                      RegionNames[0],                          KindChoice,    0, GroupMeasurement) /*  11 */ \
    X(Voltage,                "Voltage",                     "230",                                   KindChoice,    0, GroupMeasurement) /*  12 */ \
    X(Frequency,              "Frequency",                   "50",                                    KindChoice,    0, GroupMeasurement) /*  13 */ \
    X(Standard,               "Standard",                    "IEC62301 Ed.2(Auto)",                   KindText,  2048, GroupMeasurement) /*  14 */ \
    X(StablePeriod,           "StablePeriod",                "00:05:00",                              KindChoice,    0, GroupMeasurement) /*  15 */ \
    X(UnstablePeriod,         "UnstablePeriod",              "00:05:00",                              KindChoice,    0, GroupMeasurement) /*  16 */ \
    X(CurrentRange,           "CurrentRange",                "20A",                                   KindText,  2048, GroupMeasurement) /*  17 */ \
    X(Sensor,                 "Sensor",                      "1.000",                                 KindChoice,    0, GroupMeasurement) /*  18 */ \
    X(Brand,                  "Brand",                       "N/A",                                   KindText,    39, GroupMeasurement) /*  19 */ \
    X(Type,                   "Type",                        "N/A",                                   KindText,    39, GroupMeasurement) /*  20 */ \
    X(Model,                  "Model",                       "N/A",                                   KindText,    39, GroupMeasurement) /*  21 */ \
    X(Serial,                 "Serial",                      "N/A",                                   KindText,    39, GroupMeasurement) /*  22 */ \
    X(TextProduct,            "Text:Product",                "N/A",                                   KindText,  2048, GroupMeasurement) /*  23 */ \
    X(TextDetails,            "Text:Details",                "N/A",                                   KindText,  2048, GroupMeasurement) /*  24 */ \
    X(CheckProduct,           "Check:Product",               "ON",                                    KindOnOff,    0, GroupMeasurement) /*  25 */ \
    X(CheckDetails,           "Check:Details",               "ON",                                    KindOnOff,    0, GroupMeasurement) /*  26 */ \
    X(TextDescription,        "Text:Description",            "N/A",                                   KindText,  2048, GroupMeasurement) /*  27 */ \
    X(TextAnyNotes,           "Text:AnyNotes",               "N/A",                                   KindText,  2048, GroupMeasurement) /*  28 */ \
    X(CheckDetailMeasure,     "Check:Detail_Measure",        "ON",                                    KindOnOff,    0, GroupMeasurement) /*  29 */ \
    X(CheckDescription,       "Check:Description",           "ON",                                    KindOnOff,    0, GroupMeasurement) /*  30 */ \
    X(CheckAnyNotes,          "Check:AnyNotes",              "ON",                                    KindOnOff,    0, GroupMeasurement) /*  31 */ \
    X(Ambient,                "Ambient",                     "",                                      KindText,  2048, GroupMeasurement) /*  32 */ \
    X(TextInformation,        "Text:Information",            "N/A",                                   KindText,  2048, GroupMeasurement) /*  33 */ \
    X(CheckInformation,       "Check:Information",           "ON",                                    KindOnOff,    0, GroupMeasurement) /*  34 */ \
    X(ReportNo,               "Report_No",                   "N/A",                                   KindText,    39, GroupMeasurement) /*  35 */ \
    X(TextLaboName,           "Text:LaboName",               "N/A",                                   KindText,  2048, GroupMeasurement) /*  36 */ \
    X(TextOfficer,            "Text:Officer",                "N/A",                                   KindText,  2048, GroupMeasurement) /*  37 */ \
    X(CheckLaboName,          "Check:LaboName",              "ON",                                    KindOnOff,    0, GroupMeasurement) /*  38 */ \
    X(CheckOfficer,           "Check:Officer",               "ON",                                    KindOnOff,    0, GroupMeasurement) /*  39 */ \
    X(TextRemarks,            "Text:Remarks",                "N/A",                                   KindText,  2048, GroupMeasurement) /*  40 */ \
    X(CheckRemarks,           "Check:Remarks",               "ON",                                    KindOnOff,    0, GroupMeasurement) /*  41 */ \
    X(CheckPeriod,            "Check:Period",                "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  42 */ \
    X(CheckAlgorithmLR,       "Check:Algorithm_LR",          "ON",                                    KindOnOff,    0, GroupMeasurement) /*  43 */ \
    X(CheckAlgorithmCA,       "Check:Algorithm_CA",          "ON",                                    KindOnOff,    0, GroupMeasurement) /*  44 */ \
    X(CheckAlgorithmSP1,      "Check:Algorithm_SP1",         "ON",                                    KindOnOff,    0, GroupMeasurement) /*  45 */ \
    X(CheckAlgorithmSP2,      "Check:Algorithm_SP2",         "ON",                                    KindOnOff,    0, GroupMeasurement) /*  46 */ \
    X(CheckAlgorithmSAE,      "Check:Algorithm_SAE",         "ON",                                    KindOnOff,    0, GroupMeasurement) /*  47 */ \
    X(CyclePeriod,            "CyclePeriod",                 "00:05:00",                              KindChoice,    0, GroupMeasurement) /*  48 */ \
    X(ModeName,               "ModeName",                    "N/A",                                   KindText,    39, GroupMeasurement) /*  49 */ \
    X(ModeCategory,           "ModeCategory",                ModeCategoryNames[1],                    KindChoice,    0, GroupMeasurement) /*  50 */ \
    X(TextApplicant,          "Text:Applicant",              "N/A",                                   KindText,  2048, GroupMeasurement) /*  51 */ \
    X(CheckApplicant,         "Check:Applicant",             "ON",                                    KindOnOff,    0, GroupMeasurement) /*  52 */ \
    X(TextApprover,           "Text:Approver",               "N/A",                                   KindText,  2048, GroupMeasurement) /*  53 */ \
    X(CheckApprover,          "Check:Approver",              "ON",                                    KindOnOff,    0, GroupMeasurement) /*  54 */ \
    X(TextTechJustification,  "Text:TechJustification",      "N/A",                                   KindText,  2048, GroupMeasurement) /*  55 */ \
    X(CheckTechJustification, "Check:TechJustification",     "ON",                                    KindOnOff,    0, GroupMeasurement) /*  56 */ \
    X(TextAmbientConditions,  "Text:AmbientConditions",      "N/A",                                   KindText,    39, GroupMeasurement) /*  57 */ \
    X(CheckAmbientConditions, "Check:AmbientConditions",     "ON",                                    KindOnOff,    0, GroupMeasurement) /*  58 */ \
    X(CheckTrendONOFF,        "Check:Trend_ONOFF",           "ON",                                    KindOnOff,    0, GroupMeasurement) /*  59 */ \
    X(CheckTrendLR,           "Check:Trend_LR",              "ON",                                    KindOnOff,    0, GroupMeasurement) /*  60 */ \
    X(CheckTrendCA,           "Check:Trend_CA",              "ON",                                    KindOnOff,    0, GroupMeasurement) /*  61 */ \
    X(CheckTrendSP1,          "Check:Trend_SP1",             "ON",                                    KindOnOff,    0, GroupMeasurement) /*  62 */ \
    X(CheckTrendSP2,          "Check:Trend_SP2",             "ON",                                    KindOnOff,    0, GroupMeasurement) /*  63 */ \
    X(CheckTrendSAE,          "Check:Trend_SAE",             "ON",                                    KindOnOff,    0, GroupMeasurement) /*  64 */ \
    X(TrendSetupAutoRange,    "TrendSetup_AutoRange",        "ON",                                    KindOnOff,    0, GroupMeasurement) /*  65 */ \
    X(TrendSetupGraticule,    "TrendSetup_Graticule",        "ON",                                    KindOnOff,    0, GroupMeasurement) /*  66 */ \
    X(TrendSetupYScale,       "TrendSetup_YScale",           "ON",                                    KindOnOff,    0, GroupMeasurement) /*  67 */ \
    X(TrendSetupTdivTime,     "TrendSetup_TdivTime",         "10",                                    KindText,  2048, GroupMeasurement) /*  68 */ \
    X(TrendSetupTrace1,       "TrendSetup_Trace1",           "ON",                                    KindOnOff,    0, GroupMeasurement) /*  69 */ \
    X(TrendSetupTrace2,       "TrendSetup_Trace2",           "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  70 */ \
    X(TrendSetupTrace3,       "TrendSetup_Trace3",           "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  71 */ \
    X(TrendSetupTrace4,       "TrendSetup_Trace4",           "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  72 */ \
    X(TrendSetupTrace5,       "TrendSetup_Trace5",           "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  73 */ \
    X(TrendSetupTrace6,       "TrendSetup_Trace6",           "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  74 */ \
    X(TrendSetupTrace7,       "TrendSetup_Trace7",           "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  75 */ \
    X(TrendSetupTrace8,       "TrendSetup_Trace8",           "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  76 */ \
    X(TrendSetupTrace9,       "TrendSetup_Trace9",           "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  77 */ \
    X(TrendSetupTrace10,      "TrendSetup_Trace10",          "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  78 */ \
    X(TrendSetupTrace11,      "TrendSetup_Trace11",          "OFF",                                   KindOnOff,    0, GroupMeasurement) /*  79 */ \
    X(TrendSetupFunction1,    "TrendSetup_Function1",        "0",                                     KindText,  2048, GroupMeasurement) /*  80 */ \
    X(TrendSetupFunction2,    "TrendSetup_Function2",        "1",                                     KindText,  2048, GroupMeasurement) /*  81 */ \
    X(TrendSetupFunction3,    "TrendSetup_Function3",        "2",                                     KindText,  2048, GroupMeasurement) /*  82 */ \
    X(TrendSetupFunction4,    "TrendSetup_Function4",        "3",                                     KindText,  2048, GroupMeasurement) /*  83 */ \
    X(TrendSetupFunction5,    "TrendSetup_Function5",        "4",                                     KindText,  2048, GroupMeasurement) /*  84 */ \
    X(TrendSetupFunction6,    "TrendSetup_Function6",        "5",                                     KindText,  2048, GroupMeasurement) /*  85 */ \
    X(TrendSetupFunction7,    "TrendSetup_Function7",        "6",                                     KindText,  2048, GroupMeasurement) /*  86 */ \
    X(TrendSetupFunction8,    "TrendSetup_Function8",        "7",                                     KindText,  2048, GroupMeasurement) /*  87 */ \
    X(TrendSetupFunction9,    "TrendSetup_Function9",        "8",                                     KindText,  2048, GroupMeasurement) /*  88 */ \
    X(TrendSetupFunction10,   "TrendSetup_Function10",       "9",                                     KindText,  2048, GroupMeasurement) /*  89 */ \
    X(TrendSetupFunction11,   "TrendSetup_Function11",       "10",                                    KindText,  2048, GroupMeasurement) /*  90 */ \
    X(TrendSetupUpper1,       "TrendSetup_upper1",           "1.000",                                 KindText,  2048, GroupMeasurement) /*  91 */ \
    X(TrendSetupUpper2,       "TrendSetup_upper2",           "1.000",                                 KindText,  2048, GroupMeasurement) /*  92 */ \
    X(TrendSetupUpper3,       "TrendSetup_upper3",           "1.000",                                 KindText,  2048, GroupMeasurement) /*  93 */ \
    X(TrendSetupUpper4,       "TrendSetup_upper4",           "1.000",                                 KindText,  2048, GroupMeasurement) /*  94 */ \
    X(TrendSetupUpper5,       "TrendSetup_upper5",           "1.000",                                 KindText,  2048, GroupMeasurement) /*  95 */ \
    X(TrendSetupUpper6,       "TrendSetup_upper6",           "1.000",                                 KindText,  2048, GroupMeasurement) /*  96 */ \
    X(TrendSetupUpper7,       "TrendSetup_upper7",           "1.000",                                 KindText,  2048, GroupMeasurement) /*  97 */ \
    X(TrendSetupUpper8,       "TrendSetup_upper8",           "1.000",                                 KindText,  2048, GroupMeasurement) /*  98 */ \
    X(TrendSetupUpper9,       "TrendSetup_upper9",           "1.000",                                 KindText,  2048, GroupMeasurement) /*  99 */ \
    X(TrendSetupUpper10,      "TrendSetup_upper10",          "1.000",                                 KindText,  2048, GroupMeasurement) /* 100 */ \
    X(TrendSetupUpper11,      "TrendSetup_upper11",          "1.000",                                 KindText,  2048, GroupMeasurement) /* 101 */ \
    X(TrendSetupLower1,       "TrendSetup_lower1",           "-1.000",                                KindText,  2048, GroupMeasurement) /* 102 */ \
    X(TrendSetupLower2,       "TrendSetup_lower2",           "-1.000",                                KindText,  2048, GroupMeasurement) /* 103 */ \
    X(TrendSetupLower3,       "TrendSetup_lower3",           "-1.000",                                KindText,  2048, GroupMeasurement) /* 104 */ \
    X(TrendSetupLower4,       "TrendSetup_lower4",           "-1.000",                                KindText,  2048, GroupMeasurement) /* 105 */ \
    X(TrendSetupLower5,       "TrendSetup_lower5",           "-1.000",                                KindText,  2048, GroupMeasurement) /* 106 */ \
    X(TrendSetupLower6,       "TrendSetup_lower6",           "-1.000",                                KindText,  2048, GroupMeasurement) /* 107 */ \
    X(TrendSetupLower7,       "TrendSetup_lower7",           "-1.000",                                KindText,  2048, GroupMeasurement) /* 108 */ \
    X(TrendSetupLower8,       "TrendSetup_lower8",           "-1.000",                                KindText,  2048, GroupMeasurement) /* 109 */ \
    X(TrendSetupLower9,       "TrendSetup_lower9",           "-1.000",                                KindText,  2048, GroupMeasurement) /* 110 */ \
    X(TrendSetupLower10,      "TrendSetup_lower10",          "-1.000",                                KindText,  2048, GroupMeasurement) /* 111 */ \
    X(TrendSetupLower11,      "TrendSetup_lower11",          "-1.000",                                KindText,  2048, GroupMeasurement) /* 112 */ \
    X(TrendSetupColor1,       "TrendSetup_color1",           "65535",                                 KindText,  2048, GroupMeasurement) /* 113 */ \
    X(TrendSetupColor2,       "TrendSetup_color2",           "65280",                                 KindText,  2048, GroupMeasurement) /* 114 */ \
    X(TrendSetupColor3,       "TrendSetup_color3",           "16711935",                              KindText,  2048, GroupMeasurement) /* 115 */ \
    X(TrendSetupColor4,       "TrendSetup_color4",           "16776960",                              KindText,  2048, GroupMeasurement) /* 116 */ \
    X(TrendSetupColor5,       "TrendSetup_color5",           "255",                                   KindText,  2048, GroupMeasurement) /* 117 */ \
    X(TrendSetupColor6,       "TrendSetup_color6",           "41215",                                 KindText,  2048, GroupMeasurement) /* 118 */ \
    X(TrendSetupColor7,       "TrendSetup_color7",           "16752640",                              KindText,  2048, GroupMeasurement) /* 119 */ \
    X(TrendSetupColor8,       "TrendSetup_color8",           "12632256",                              KindText,  2048, GroupMeasurement) /* 120 */ \
    X(TrendSetupColor9,       "TrendSetup_color9",           "16711680",                              KindText,  2048, GroupMeasurement) /* 121 */ \
    X(TrendSetupColor10,      "TrendSetup_color10",          "8421376",                               KindText,  2048, GroupMeasurement) /* 122 */ \
    X(TrendSetupColor11,      "TrendSetup_color11",          "8388736",                               KindText,  2048, GroupMeasurement) /* 123 */

// Each row becomes Key<name> with its row position as its value, so KeyOstrelVersion is 0,
// KeyTrendSetupColor11 is 123, and SettingKeyCount lands one past the last row. SettingData's
// arithmetic depends on runs of consecutive rows. KeyCheckAlgorithmLR + method covers five flags,
// and KeyCheckTrendLR + method covers five more. KeyTrendSetupTrace1 + n, and likewise the first
// Function, Upper, Lower and Color rows + n, cover eleven traces. Inserting a row inside one of
// these runs misroutes reads and writes; only the two method runs are checked by a static_assert.
enum SettingKey : int {
// Only the accessor name is used here; the other five columns are dropped for the enum.
#define OSTREL_SETTING_ENUM(name, key, def, kind, maxLen, group) Key##name,
    // The enumerators come before SettingKeyCount, so the count always equals the number of rows
    // in the list.
    OSTREL_SETTING_ITEMS(OSTREL_SETTING_ENUM)
#undef OSTREL_SETTING_ENUM
    SettingKeyCount
};
// Fails to compile when a row is added or removed, since that would shift the tail start and every
// key after the change. The figure 124 also appears in the comments of SettingData's header.
static_assert(SettingKeyCount == 124);

// inline constexpr gives one definition shared by every translation unit and lets the rows be read
// at compile time. The inner braces initialise std::array's built-in array. Defaults that name
// table entries such as ModelNames[0] require those entries to be constant expressions.
inline constexpr std::array<SettingKeyDef, SettingKeyCount> SettingKeyTable = {{
#define OSTREL_SETTING_ROW(name, key, def, kind, maxLen, group) {key, def, kind, maxLen, group},
    OSTREL_SETTING_ITEMS(OSTREL_SETTING_ROW)
#undef OSTREL_SETTING_ROW
}};

// The first item a settings file of the first edition lacks.
inline constexpr int FirstTailKey = KeyCheckPeriod;
// Rows 42 to 123 are what SettingData::ResetTail restores, while everything before row 42 keeps
// its value. The tail includes CyclePeriod (48) and ModeCategory (50), the only tail items with
// parsed fields, which ResetTail sets to 300 and 1 to match their defaults "00:05:00" and
// ModeCategoryNames[1]. Moving CheckPeriod, or inserting a row before it, trips this assertion.
static_assert(FirstTailKey == 42);
