#pragma once
// Splitting a program message into its units and matching headers against
// the meter's mnemonics (short or long form, optional nodes, numeric suffixes).
#include <string>
#include <vector>

namespace qmsim {

struct ScpiUnit {
    bool common = false;  // "*IDN?" style
    bool query = false;
    bool malformed = false;  // empty header or an empty node
    std::vector<std::string> nodes;  // upper case, full path
    std::string params;              // trimmed text after the header
};

// Units of one message, separated by ';' outside quotes. A unit without a
// leading ':' continues at the level of the previous unit's header (compound
// header rule); the first unit always starts at the root.
std::vector<ScpiUnit> SplitMessage(const std::string& message);

// A header pattern in mixed-case notation: upper case letters are the short
// form, the whole word the long form; "[:NODE]" is optional, "#" after a node
// takes a numeric suffix (default 1) and "{}" matches any single node.
class HeaderPattern {
public:
    explicit HeaderPattern(const std::string& text);
    // On a match, suffixes holds one number per "#" node and word the node
    // that "{}" matched.
    bool Match(const std::vector<std::string>& nodes, std::vector<int>& suffixes, std::string& word) const;

private:
    struct Node {
        std::string shortForm, longForm;
        bool optional = false, numeric = false, any = false;
    };
    bool MatchFrom(const std::vector<std::string>& nodes, size_t ti, size_t pi, std::vector<int>& suffixes,
                   std::string& word) const;
    std::vector<Node> nodes_;
};

}  // namespace qmsim
