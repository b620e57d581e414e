#pragma once
// Locale-independent number reading and writing for the measured-data store:
// the meter's replies and the texts of the report always use "." whatever
// locale the toolkit sets.
#include <string>
#include <string_view>

namespace reporttext {

// "%.<decimals>f" in the C locale.
std::string FormatFixed(double value, int decimals);

// One "%lf" conversion: optional white space, an optional sign, then a
// decimal number. Words such as "nan" or "inf", and values beyond double,
// do not convert. next is set after the number on success.
bool ScanDouble(const char* p, const char* end, double& value, const char*& next);
// One "%d" conversion; a value beyond int does not convert.
bool ScanInt(const char* p, const char* end, int& value, const char*& next);

// The leading decimal number of a text as atof reads it; 0 when there is none
// or it is not finite.
double LeadingDouble(std::string_view text);

}  // namespace reporttext
