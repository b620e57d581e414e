/*
 * Text helpers for the simulated meter: trimming, case mapping, splitting, and number parsing and
 * formatting that do not depend on the locale. Both parsers accept a leading '+', which from_chars
 * alone rejects. They fail unless the whole text is consumed, so '12abc' or ' 12' fail. On failure
 * they leave out unchanged.
 */
#include "sim/SimText.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace qmsim {

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    // All-space or empty input leaves b equal to e, so the result is an empty string.
    return std::string(s.substr(b, e - b));
}

std::string ToUpper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string ToLower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::vector<std::string> SplitText(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, p - start));
        // A separator at the very end leaves start at s.size(), so 'a,' gives the two fields 'a'
        // and ''.
        start = p + 1;
    }
}

bool ParseDouble(std::string_view s, double& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // Out-of-range text sets ec. The isfinite check also rejects 'inf' and 'nan', which from_chars
    // in general format would accept.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseInt(std::string_view s, long long min, long long max, long long& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // An empty text, or a value outside [min, max], fails without writing out.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < min || v > max) return false;
    out = v;
    return true;
}

std::string FormatMeterNumber(double v) {
    if (!std::isfinite(v)) return "NAN";
    char buf[64];
    // Scientific form with four digits after the point: 230 gives '2.3000e+02', and the loop then
    // upper-cases the exponent letter to '2.3000E+02'.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 4);
    if (ec != std::errc()) return "NAN";
    std::string r(buf, end);
    for (char& c : r) {
        if (c == 'e') c = 'E';
    }
    return r;
}

}  // namespace qmsim
