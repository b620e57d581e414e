/*
 * Converts numbers to and from text independently of the process locale. std::to_chars formats
 * integers and fixed decimals. One hand-written scanner reads leading integers, with saturation
 * and optional radix prefixes, for three public wrappers. Leading decimals are delimited by hand
 * and then converted by strtod_l under a cached C locale.
 */
#include "core/NumberText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace numtext {
namespace {

size_t SkipBlanks(std::string_view t, size_t i) {
    while (i < t.size() && IsBlank(t[i])) ++i;
    return i;
}

// The locale is created once, on first use, and shared by every later call. newlocale can return
// null, which ParseLeadingDouble checks before converting.
locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::string FormatInt(long long value) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string FormatFixed(double value, int decimals) {
    // NaN and the infinities are written by hand in printf's spelling, keeping the sign of a
    // negative NaN.
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 integer digits.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return std::string();
    return std::string(buf, r.ptr);
}

namespace {

// Value of c as a digit of the base, or -1.
int DigitOf(char c, int base) {
    int d = -1;
    if (IsDigit(c)) d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    // A digit too large for the base counts as no digit: '9' in base 8 or 'a' in base 10 gives -1.
    return d < base ? d : -1;
}

int64_t LeadingInt(std::string_view t, bool* found, size_t* used, bool radixPrefixes) {
    size_t i = SkipBlanks(t, 0);
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int base = 10;
    // Radix prefixes are looked at only after the sign, and only when a character follows the 0. A
    // prefix without a valid digit after it falls back to base 10, so "0xg" reads as 0 with used
    // 1.
    if (radixPrefixes && i + 1 < t.size() && t[i] == '0') {
        const char p = t[i + 1];
        base = (p == 'x' || p == 'X') ? 16 : (p == 'o' || p == 'O') ? 8 : (p == 'b' || p == 'B') ? 2 : 10;
        // A prefix without a digit after it is just the digit 0.
        if (base != 10 && (i + 2 >= t.size() || DigitOf(t[i + 2], base) < 0)) base = 10;
        if (base != 10) i += 2;
    }
    size_t digitsStart = i;
    // Accumulate negatively so that INT64_MIN is reachable; saturate.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t acc = 0;
    bool saturated = false;
    for (int d; i < t.size() && (d = DigitOf(t[i], base)) >= 0; ++i) {
        if (saturated) continue;
        // The value is kept negative. (kMin + d) / base truncates toward zero, which for negatives
        // is the ceiling, so this test is exactly "acc * base - d would fall below INT64_MIN".
        // Digits after saturation are still consumed, so used covers them all.
        if (acc < (kMin + d) / base) {
            saturated = true;
            continue;
        }
        acc = acc * base - d;
    }
    bool any = i > digitsStart;
    if (found) *found = any;
    if (used) *used = any ? i : 0;
    if (!any) return 0;
    if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (negative) return acc;
    // A positive text whose magnitude equals INT64_MIN, such as "9223372036854775808", cannot be
    // negated and saturates to INT64_MAX.
    return acc == kMin ? std::numeric_limits<int64_t>::max() : -acc;
}

}  // namespace

int64_t ParseLeadingInt(std::string_view t, bool* found, size_t* used) { return LeadingInt(t, found, used, false); }

int64_t ParseLeadingIntWithRadix(std::string_view t) { return LeadingInt(t, nullptr, nullptr, true); }

int ParseLeadingIntClamped(std::string_view text, bool* found) {
    int64_t v = ParseLeadingInt(text, found);
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

bool ParseLeadingDouble(std::string_view t, double& value) {
    size_t start = SkipBlanks(t, 0);
    size_t i = start;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
    }
    // Text such as "+", "." or "inf" has no digits and yields false without touching value.
    if (digits == 0) return false;
    // An exponent is taken only when a digit follows it, so "2e" and "2e+" both read as 2.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        if (j < t.size() && IsDigit(t[j])) {
            while (j < t.size() && IsDigit(t[j])) ++j;
            i = j;
        }
    }
    // Only the scanned characters reach strtod_l, so it cannot read on, for example into a hex
    // form after a leading 0 ("0x1A" gives 0).
    std::string number(t.substr(start, i - start));
    locale_t loc = CLocale();
    if (loc == static_cast<locale_t>(nullptr)) return false;
    value = strtod_l(number.c_str(), nullptr, loc);
    return true;
}

std::string Trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

}  // namespace numtext
