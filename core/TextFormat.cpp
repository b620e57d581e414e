#include "core/TextFormat.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

void FormatClock(std::string* out, int seconds, const char* fmt, const char* none) {
    if (!out) return;
    if (seconds < 0) {
        *out = none;
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    *out = buf;
}

// The leading floating-point number as "%lf" reads it (blanks, sign,
// digits, exponent), in the C locale whatever the toolkit set, or nothing.
std::optional<double> LeadingNumber(const std::string& text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = strtod_l(begin, &end, cLocale);
    if (end == begin) return std::nullopt;
    // "nan", "inf" and overflow are no numbers for an edit box; underflow
    // reads as 0 (or a tiny value), as "%lf" gives it.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

void FormatHms(std::string* out, int seconds) { FormatClock(out, seconds, "%02d:%02d:%02d", "--:--:--"); }

void FormatPeriod(std::string* out, int seconds) {
    FormatClock(out, seconds, "period (%02d :%02d :%02d)", "period (-- :-- :--)");
}

std::string NormalizeDecimalText(const std::string& text) {
    std::optional<double> value = LeadingNumber(text);
    if (!value) return {};
    double v = *value;
    if (v > 9999.9) v = 9999.9;
    const bool asInteger = text.find('.') == std::string::npos || text.back() == '.';
    // No lower limit: "%.1f" of the most negative double has 309 digits.
    char buf[400];
    if (asInteger) {
        // Truncation towards zero, kept inside int.
        double t = std::trunc(v);
        if (t < static_cast<double>(INT_MIN)) t = static_cast<double>(INT_MIN);
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int>(t));
        return std::string(buf, r.ptr);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}
