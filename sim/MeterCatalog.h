#pragma once
// What each model says about itself: identification model text, usual
// options, module replies.
#include <string>

#include "sim/MeterModel.h"

namespace qmsim {

constexpr const char* kMakerName = "KELVARIN";
constexpr int kModelCount = 35;

// The model field of "*IDN?" for a code and element count.
std::string IdnModelText(int code, int elements);
// The usual "*OPT?" reply of a code (external-sensor and harmonics options
// so that the identification arrives at this code).
std::string DefaultOptions(int code);
// Largest element count of the model's family.
int MaxElements(int code);
// True for the 30 A (or 50 A) variants.
bool IsHighCurrent(int code);

}  // namespace qmsim
