#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace kelvo {

// True when a sorts before b: case-insensitive, in the user's locale.
bool nameOrderedBefore(const std::string& a, const std::string& b);

// Stable: items whose names compare as equal keep their order.
template <typename Item, typename Name>
void sortByName(std::vector<Item>& items, Name name)
{
    std::stable_sort(items.begin(), items.end(),
        [&](const Item& a, const Item& b) { return nameOrderedBefore(name(a), name(b)); });
}

} // namespace kelvo
