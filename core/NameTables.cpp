#include "core/NameTables.h"

#include <string_view>

// Compile-time checks of the facts other code relies on.
static_assert(std::string_view(GraphItemKeys[1]) == "Thrshold");
static_assert(std::string_view(InterfaceNames[3]) == "RS232");
static_assert(RegionVoltages[6] == 0 && RegionFrequencies[6] == 0);
static_assert(std::string_view(InputConfigNames[35]).empty());
static_assert(InputConfigModelGroups[31] == 9 && InputConfigModelGroups[17] == 5);
