#pragma once
// Dialog button texts by group and item, keyed (group << 16) | item.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

class ButtonTextTable {
public:
    // Rebuilds the map from the menu-text table (English texts).
    void Fill();
    // The first text when the second is empty or flag is 1, else the second;
    // an empty text for an unknown key.
    std::string Lookup(int group, int item, uint8_t flag) const;
    size_t Size() const { return texts_.size(); }

private:
    std::map<uint32_t, std::pair<std::string, std::string>> texts_;
};
