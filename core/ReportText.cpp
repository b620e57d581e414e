/*
 * Reads and writes numbers the same way in every locale. ScanDouble and ScanInt each do one
 * scanf-like conversion, starting with SkipSpaceAndSign. LeadingDouble wraps ScanDouble to read a
 * text's leading number the way atof does. FormatFixed wraps the shared number formatter.
 */
#include "core/ReportText.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/NumberText.h"

namespace reporttext {

namespace {

// Past leading white space and an optional sign, as scanf reads them.
const char* SkipSpaceAndSign(const char* p, const char* end, bool* negative) {
    while (p != end && numtext::IsBlank(*p)) ++p;
    *negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        *negative = *p == '-';
        ++p;
    }
    return p;
}

}  // namespace

std::string FormatFixed(double value, int decimals) {
    std::string text = numtext::FormatFixed(value, decimals);
    return text.empty() ? "0" : text;
}

bool ScanDouble(const char* p, const char* end, double& value, const char*& next) {
    bool negative = false;
    p = SkipSpaceAndSign(p, end, &negative);
    // The sign is taken here and applied after from_chars, which by itself accepts only a minus. A
    // leading "." is allowed, so ".5" reads as 0.5, while "nan" or "inf" fail because they begin
    // with a letter.
    if (p == end || !(numtext::IsDigit(*p) || *p == '.')) return false;
    double v = 0;
    const auto r = std::from_chars(p, end, v, std::chars_format::general);
    // A value too large for double makes from_chars report result_out_of_range and is rejected.
    if (r.ec != std::errc() || !std::isfinite(v)) return false;
    value = negative ? -v : v;
    next = r.ptr;
    return true;
}

bool ScanInt(const char* p, const char* end, int& value, const char*& next) {
    bool negative = false;
    p = SkipSpaceAndSign(p, end, &negative);
    if (p == end || !numtext::IsDigit(*p)) return false;
    long long v = 0;
    for (; p != end && numtext::IsDigit(*p); ++p) {
        v = v * 10 + (*p - '0');
        // Reading stops once the magnitude passes INT_MAX + 1, so a long run of digits cannot
        // overflow long long. INT_MAX + 1 is still accepted here so that "-2147483648" converts.
        if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return false;
    }
    if (negative) v = -v;
    // After the sign is applied the range is checked again: "+2147483648" fails here, but its
    // negative does not.
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
    value = static_cast<int>(v);
    next = p;
    return true;
}

double LeadingDouble(std::string_view text) {
    double v = 0;
    const char* next = nullptr;
    if (!ScanDouble(text.data(), text.data() + text.size(), v, next)) return 0;
    return v;
}

}  // namespace reporttext
