// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/search/sorted_string_list.h"

#include <algorithm>

#include "tarnwick/search/criteria.h"

namespace tarnwick {

std::size_t SortedStringList::Add(std::u16string text) {
    std::u16string key = lowerCase(text);
    const auto at =
        std::lower_bound(items_.begin(), items_.end(), key,
                         [](const Item& item, const std::u16string& k) { return item.key < k; });
    // A duplicate that differs only in case returns the held string's index and keeps its first
    // spelling: adding "Foo" after "foo" leaves "foo" in place.
    if (at != items_.end() && at->key == key) {
        return std::size_t(at - items_.begin());
    }
    // Inserting at the lower bound keeps items_ sorted by key, which the bisection in find relies
    // on.
    return std::size_t(items_.insert(at, Item{std::move(key), std::move(text)}) - items_.begin());
}

void SortedStringList::Clear() {
    items_.clear();
}

std::ptrdiff_t SortedStringList::IndexOf(std::u16string_view text) const {
    // An empty list answers -1 without lower-casing the text.
    if (items_.empty()) {
        return -1;
    }
    return find(lowerCase(text));
}

std::ptrdiff_t SortedStringList::find(const std::u16string& key) const {
    const auto at =
        std::lower_bound(items_.begin(), items_.end(), key,
                         [](const Item& item, const std::u16string& k) { return item.key < k; });
    // The lower bound is only the first key not less than the one sought, so it counts as found
    // only when the keys are equal.
    return at != items_.end() && at->key == key ? at - items_.begin() : -1;
}

} // namespace tarnwick
