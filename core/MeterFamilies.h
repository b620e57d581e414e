#pragma once
// The meter families the operator selects, as data: the texts each meter
// identifies itself with, what refuses it, its status bits, the model code
// its options lead to, and each model group's configuration scripts. The
// identification, the device search and the configuration read these rows.
#include <array>
#include <functional>
#include <string>

#include "busgate.h"
#include "core/ConfigScripts.h"

namespace meters {

// Model codes: what a meter was identified as (InputConfigNames index).
enum ModelCode : int {
    CodeQM140, CodeQM140Ext1, CodeQM140Ext2,
    CodeQM640, CodeQM640Ext,
    CodeQM2900_5A, CodeQM2900_50A, CodeQM2900Ext_5A, CodeQM2900Ext_50A,
    CodeQM4300_5A, CodeQM4300_50A, CodeQM4300Ext_5A, CodeQM4300Ext_50A,
    CodeQM6700_2A, CodeQM6700_30A, CodeQM6700Ext_2A, CodeQM6700Ext_30A,
    CodeQM520, CodeQM520Ext1, CodeQM520Ext2,
    CodeQM6700E_2A, CodeQM6700E_30A, CodeQM6700EExt_2A, CodeQM6700EExt_30A,
    CodeQM520E, CodeQM520EExt1, CodeQM520EExt2,
    CodeQM4300E_5A, CodeQM4300E_50A, CodeQM4300EExt_5A, CodeQM4300EExt_50A,
    CodeQM8400_5A, CodeQM8400_30A, CodeQM8400Ext_5A, CodeQM8400Ext_30A,
    CodeNone = 255,
};

// The families the operator selects, named by the code each starts from.
enum Family : int {
    FamilyQM140 = CodeQM140,
    FamilyQM640 = CodeQM640,
    FamilyQM2900 = CodeQM2900_5A,
    FamilyQM4300 = CodeQM4300_5A,
    FamilyQM6700 = CodeQM6700_2A,
    FamilyQM520 = CodeQM520,
    FamilyQM8400 = CodeQM8400_5A,
};

// The interfaces the operator picks ("Last_Device" index).
enum Interface : int { IfGpib, IfEthernet, IfUsb, IfRs232 };
inline constexpr int kInterfaceCount = 4;

// The meter's update rate on a wire.
struct UpdateRate {
    const char* text;  // "1S", "0.25S", "200MS", "500MS"
    double interval;   // seconds; 0 for "1S"
};
inline constexpr UpdateRate kOneSecond{"1S", 0};

// What the pages and the store know of a family.
struct FamilyFacts {
    Family family;
    const char* name;   // "QM6700"
    const char* label;  // "QM6700\nQM6700E": the meters of the family
    // The wire per interface (0: not offered) and whether the device search
    // works there.
    std::array<int, kInterfaceCount> wires;
    std::array<bool, kInterfaceCount> search;
    // The faster update rates and the wires they hold on (0 ends a list).
    struct Rate {
        std::array<int, 3> wires;
        UpdateRate rate;
    };
    std::array<Rate, 2> rates;

    int WireOn(int interfaceIndex) const;
    bool SearchOn(int interfaceIndex) const;
    // The maker's Ethernet protocol logs in with a user name and password.
    bool EthernetLogsIn() const { return wires[IfEthernet] == WireEther; }
    // The maker's USB protocol is addressed by port, USB-TMC by serial number.
    bool UsbByPort() const { return wires[IfUsb] == WireUsb; }
    UpdateRate RateOn(int wire) const;
};
// nullptr for a code that selects no family.
const FamilyFacts* FactsOf(int family);

// The "Last_QM" index (the ModelNames row) a family is stored
// as, and whether a stored index belongs to the family (its E models do).
int LastQMIndexOf(int family);
bool IsOfFamily(int lastQMIndex, int family);
// The family a stored "Last_QM" index selects; -1 for none.
int FamilyOfLastQM(int lastQMIndex);

// The row of the current-range tables: an external-sensor code for the
// codes that move to one.
int RangeRowOf(int code);

// Result of identifying a meter against the selected family.
struct Identity {
    enum Outcome { Accepted, Refused, ModuleQueryFailed } outcome = Refused;
    int code = 255;
    int overRangeMask = 0;
    int peakOverMask = 0;
    const char* refusal = nullptr;  // the operator's text when refused
};

// model: the model field of the identification reply; reply: the whole reply.
// moduleReply asks the meter for its first input module (families whose code
// depends on it); false when that exchange fails.
Identity IdentifyMeter(int selectedFamily, const std::string& model, const std::string& reply,
                       const std::function<bool(std::string&)>& moduleReply);

// A meter as the operator chooses it: the model name of the family that
// knows the model text, then the text itself ("QM2900 (531101)"); the text
// alone when no family knows it.
std::string DescribeMeter(const std::string& model, const std::string& reply);

// Whether an identification reply belongs to the selected family, as the
// device search lists meters (refusals by mode are left to the connection).
bool IsFamilyReply(int selectedFamily, const std::string& reply);

// The model code and harmonics option the option reply gives an identified
// code; false for a code without options rules.
bool ApplyOptions(int code, const std::string& options, int& newCode, int& harmonics);

// QM8400 meters answer "QM8400"; the count of fitted modules (the non-zero
// fields of the module list) names the model: "QM8401" .. "QM8407". The reply
// is returned unchanged when the count is outside 1..7.
std::string NameByModules(const std::string& reply, const std::string& moduleList);
inline constexpr const char* kGenericQM8400 = "QM8400";

// How long a meter of the family needs after "*RST", in milliseconds.
int ResetWaitMs(int selectedFamily);

// What the configuration and the measurement do differently per model group.
struct MeterGroup {
    Family family;
    CommandScript setup;
    // Run after "Checking : General Condition" once the setup succeeded; empty: none.
    CommandScript check;
    bool checkNeedsHarmonics;
    // Model codes that move to their external-sensor code with a sensor range.
    struct Move { int from, to; } sensorMoves[2];
    const char* valueQuery;      // the numeric values during a run
    bool checkIntegrationStart;  // the error queue after ":INTEG:START"
};
// nullptr for a code outside the model table.
const MeterGroup* GroupOfCode(int code);

// The smallest voltage range (with "V") of the group's row that is not below
// the rated voltage; empty when none is.
std::string ChooseVoltageRange(int group, bool crestFactor6, const std::string& ratedVoltage);

}  // namespace meters
