/*
 * Parses program messages into units and matches their header paths against mnemonic patterns.
 * SplitUnits cuts the text at semicolons outside double quotes. SplitMessage turns each piece into
 * an upper-case node path with query, common and malformed flags, carrying the compound-header
 * prefix from one unit to the next. HeaderPattern compiles a mixed-case pattern into nodes once,
 * and Match then tests paths against it with backtracking over optional nodes.
 */
#include "sim/ScpiHeader.h"

#include <cctype>

#include "sim/SimText.h"

namespace qmsim {

namespace {

std::vector<std::string> SplitUnits(const std::string& message) {
    std::vector<std::string> units;
    std::string cur;
    bool quoted = false;
    for (char c : message) {
        // Each double quote flips the state, so a semicolon inside a quoted string stays in the
        // unit. The quotes are kept in the text.
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            units.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // The last piece is always pushed, so an empty message or a trailing ';' yields an empty unit,
    // which SplitMessage marks malformed.
    units.push_back(cur);
    return units;
}

}  // namespace

std::vector<ScpiUnit> SplitMessage(const std::string& message) {
    std::vector<ScpiUnit> out;
    std::vector<std::string> prefix;
    bool first = true;
    for (const std::string& raw : SplitUnits(message)) {
        const std::string text = Trim(raw);
        ScpiUnit u;
        size_t sp = 0;
        while (sp < text.size() && !std::isspace(static_cast<unsigned char>(text[sp]))) ++sp;
        // The header ends at the first whitespace and is upper-cased. The rest, trimmed, becomes
        // the parameter text with its case kept.
        std::string header = ToUpper(text.substr(0, sp));
        u.params = Trim(text.substr(sp));
        if (!header.empty() && header.back() == '?') {
            u.query = true;
            header.pop_back();
        }
        if (header.empty()) {
            u.malformed = true;
        } else if (header[0] == '*') {
            // A common command is kept as one node and leaves the compound prefix as it was.
            u.common = true;
            u.nodes = {header};
        } else {
            // Tracing "CONF:VOLT 10;CURR 5": the first unit gives [CONF, VOLT] and prefix [CONF].
            // CURR has no leading colon, so it becomes [CONF, CURR], while ":CURR" would give
            // [CURR].
            const bool absolute = header[0] == ':' || first;
            if (header[0] == ':') header.erase(0, 1);
            u.nodes = absolute ? std::vector<std::string>{} : prefix;
            for (auto& n : SplitText(header, ':')) {
                if (n.empty()) u.malformed = true;
                u.nodes.push_back(n);
            }
            // The prefix is the path without its last node, the level at which a following
            // relative header continues.
            prefix.assign(u.nodes.begin(), u.nodes.end() - 1);
        }
        first = false;
        out.push_back(std::move(u));
    }
    return out;
}

HeaderPattern::HeaderPattern(const std::string& text) {
    std::string rest = text;
    while (!rest.empty()) {
        Node n;
        // Only the node right after the opening bracket becomes optional; the \x01 put in place of
        // the closing bracket ends that node's word.
        if (rest[0] == '[') {
            n.optional = true;
            const size_t close = rest.find(']');
            std::string inner = rest.substr(1, close - 1);
            rest.erase(0, close + 1);
            rest = inner + "\x01" + rest;  // marks the end of the optional node
        }
        if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
        size_t end = 0;
        while (end < rest.size() && rest[end] != ':' && rest[end] != '[' && rest[end] != '\x01') ++end;
        std::string word = rest.substr(0, end);
        rest.erase(0, end);
        if (!rest.empty() && rest[0] == '\x01') rest.erase(0, 1);
        if (!word.empty() && word.back() == '#') {
            n.numeric = true;
            word.pop_back();
        }
        if (word == "{}") {
            n.any = true;
        } else {
            for (char c : word) {
                // The short form is the upper-case letters and '*'. For example, "VOLTage#" gives
                // a numeric node with short VOLT and long VOLTAGE. A word without capitals uses
                // its whole upper-cased text for both forms.
                if (std::isupper(static_cast<unsigned char>(c)) || c == '*') n.shortForm.push_back(c);
            }
            if (n.shortForm.empty()) n.shortForm = ToUpper(word);
            n.longForm = ToUpper(word);
        }
        nodes_.push_back(n);
    }
}

bool HeaderPattern::Match(const std::vector<std::string>& nodes, std::vector<int>& suffixes,
                          std::string& word) const {
    suffixes.clear();
    word.clear();
    return MatchFrom(nodes, 0, 0, suffixes, word);
}

bool HeaderPattern::MatchFrom(const std::vector<std::string>& nodes, size_t ti, size_t pi,
                              std::vector<int>& suffixes, std::string& word) const {
    // A match needs both the pattern and the path used up; leftover path nodes fail.
    if (pi == nodes_.size()) return ti == nodes.size();
    const Node& n = nodes_[pi];
    if (ti < nodes.size()) {
        const std::string& t = nodes[ti];
        bool ok = false;
        int suffix = 1;
        if (n.any) {
            ok = true;
        } else if (n.numeric) {
            size_t d = t.size();
            while (d > 0 && std::isdigit(static_cast<unsigned char>(t[d - 1]))) --d;
            const std::string base = t.substr(0, d);
            long long v = 1;
            // Trailing digits are stripped: "VOLT3" gives base VOLT and suffix 3, and "VOLTAGE"
            // gives suffix 1. "VOLT0" and "VOLT1000" fail (range 1..255, at most 3 digits). Only
            // the exact short or long form matches, not an abbreviation between them.
            ok = (base == n.shortForm || base == n.longForm) &&
                 (d == t.size() || (t.size() - d <= 3 && ParseInt(t.substr(d), 1, 255, v)));
            suffix = static_cast<int>(v);
        } else {
            ok = t == n.shortForm || t == n.longForm;
        }
        if (ok) {
            const size_t mark = suffixes.size();
            if (n.numeric) suffixes.push_back(suffix);
            if (n.any) word = t;
            if (MatchFrom(nodes, ti + 1, pi + 1, suffixes, word)) return true;
            // When the deeper match fails, the suffixes pushed here are removed, so the next
            // branch starts from the same state.
            suffixes.resize(mark);
        }
    }
    // The optional node is then tried as absent, pushing a default suffix of 1 when numeric, so
    // Match still returns one suffix per '#' node.
    if (n.optional) {
        const size_t mark = suffixes.size();
        if (n.numeric) suffixes.push_back(1);
        if (MatchFrom(nodes, ti, pi + 1, suffixes, word)) return true;
        suffixes.resize(mark);
    }
    return false;
}

}  // namespace qmsim
