#pragma once
// Small text helpers of the simulated meter. Numbers go through from_chars /
// to_chars so that a host program's locale never changes what the meter says.
#include <string>
#include <string_view>
#include <vector>

namespace qmsim {

std::string Trim(std::string_view s);
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
// Splits at every sep; always at least one (possibly empty) field.
std::vector<std::string> SplitText(std::string_view s, char sep);
// The whole text as a finite decimal number.
bool ParseDouble(std::string_view s, double& out);
// The whole text as a decimal integer in [min, max].
bool ParseInt(std::string_view s, long long min, long long max, long long& out);
// "2.3000E+02": the meter's ASCII number format; "NAN" for a non-finite value.
std::string FormatMeterNumber(double v);

}  // namespace qmsim
