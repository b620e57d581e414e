/*
 * Turns seconds into clock texts and cleans up a typed decimal number for an edit box. Both clock
 * formats share FormatClock, which splits the seconds into hours, minutes and seconds and shows a
 * fixed placeholder for negative values. NormalizeDecimalText reads the leading number as "%lf"
 * would, caps it at 9999.9 and writes it back as an integer or with one decimal.
 */
#include "app/AppFormat.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// A null out is ignored. Example: 3725 seconds gives 1, 2 and 5, so "%02d:%02d:%02d" writes
// "01:02:05"; hours are not wrapped at 24.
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
// digits, exponent), or nothing.
std::optional<double> LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The sign is taken here because from_chars accepts no '+'; a second sign ("+-3") or a sign at
    // the end of the text means no number.
    if (i >= text.size() || text[i] == '+' || text[i] == '-') return std::nullopt;
    double v = 0;
    // from_chars skips no blanks, which is why they were stepped over above; it stops at the first
    // character that cannot continue the number, so "12abc" reads as 12.
    auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large for a double: past every limit below anyway.
        v = HUGE_VAL;
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    // "nan" and "inf" are no numbers for an edit box.
    if (!std::isfinite(v)) return std::nullopt;
    // The sign is applied after parsing, so "-0" gives -0.0.
    return negative ? -v : v;
}

}  // namespace

void FormatHms(std::string* out, int seconds) { FormatClock(out, seconds, "%02d:%02d:%02d", "--:--:--"); }

void FormatPeriod(std::string* out, int seconds) {
    FormatClock(out, seconds, "period (%02d :%02d :%02d)", "period (-- :-- :--)");
}

std::string NormalizeDecimalText(const std::string& text) {
    std::optional<double> value = LeadingNumber(text);
    // Text without a leading number (including an empty text) gives an empty result; below here
    // text is not empty, so text.back() is valid.
    if (!value) return {};
    double v = *value;
    // Only the upper end is capped; negative values pass unchanged apart from the int floor below.
    if (v > 9999.9) v = 9999.9;
    // Integer output when the text has no '.' or ends with one: "12" and "12." both give "12",
    // "-3.9" gives "-3.9" but "-3" stays "-3".
    const bool asInteger = text.find('.') == std::string::npos || text.back() == '.';
    char buf[64];
    if (asInteger) {
        // Truncation towards zero, kept inside int.
        double t = std::trunc(v);
        // The 9999.9 cap keeps the upper end inside int; only the lower end needs clamping here.
        if (t < static_cast<double>(INT_MIN)) t = static_cast<double>(INT_MIN);
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int>(t));
        return std::string(buf, r.ptr);
    }
    // One fixed decimal with rounding: "12.36" gives "12.4", "7.04" gives "7.0".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}
