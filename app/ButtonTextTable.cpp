/*
 * Keeps dialog button texts in a map from a packed group/item key to a pair of texts, filled from
 * the menu-text table; Lookup picks one text of the pair by a flag.
 */
#include "app/ButtonTextTable.h"

#include "core/NameTables.h"

namespace {
uint32_t Key(int group, int item) {
    // Example: group 2, item 5 gives 0x00020005. Keys stay distinct only while item fits in 16
    // bits.
    return (static_cast<uint32_t>(group) << 16) | static_cast<uint32_t>(item);
}
}  // namespace

void ButtonTextTable::Fill() {
    texts_.clear();
    // Both texts of a pair are the English one, so after Fill the flag makes no difference; a
    // later row with the same key overwrites an earlier one.
    for (const auto& row : MenuTextTable) texts_[Key(row.group, row.item)] = {row.english, row.english};
}

std::string ButtonTextTable::Lookup(int group, int item, uint8_t flag) const {
    auto it = texts_.find(Key(group, item));
    if (it == texts_.end()) return {};
    const auto& [first, second] = it->second;
    return second.empty() || flag == 1 ? first : second;
}
