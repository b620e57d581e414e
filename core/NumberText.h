#pragma once
// Numbers to and from text the same way under every locale (the toolkit sets
// the user's locale, which would turn "2.500" into "2,500").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace numtext {

// White space and decimal digits of the C locale.
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Every character a digit (true for "").
inline bool AllDigits(std::string_view text) {
    for (char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

// "%d" of a value.
std::string FormatInt(long long value);
// "%.<decimals>f" of a value ("nan", "inf" as printf writes them).
std::string FormatFixed(double value, int decimals);

// The leading decimal integer ("%d"/atoi style: blanks, optional sign, digits),
// saturated to the 64-bit range. found is false (and the result 0) when the
// text has no leading integer; used is the count of characters read.
int64_t ParseLeadingInt(std::string_view text, bool* found = nullptr, size_t* used = nullptr);
// The same, saturated to the int range.
int ParseLeadingIntClamped(std::string_view text, bool* found = nullptr);
// The same, where "0x", "0o" or "0b" after the sign choose base 16, 8 or 2
// (the profile-file reading of Windows).
int64_t ParseLeadingIntWithRadix(std::string_view text);

// The leading decimal number ("%lf" style, decimal notation only: blanks,
// optional sign, digits with an optional point, optional exponent). False when
// there is none; hex, "inf" and "nan" are no number. An overflowing exponent
// gives an infinite value, which callers check.
bool ParseLeadingDouble(std::string_view text, double& value);

// White space (C locale) removed at both ends.
std::string Trim(const std::string& text);

}  // namespace numtext
