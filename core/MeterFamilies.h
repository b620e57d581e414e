#pragma once
// The meter families the operator selects, as data: the texts each meter
// identifies itself with, what refuses it, its status bits, the model code
// its options lead to, and each model group's configuration scripts. The
// identification, the device search and the configuration read these rows.
#include <functional>
#include <string>

#include "core/ConfigScripts.h"

namespace meters {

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
