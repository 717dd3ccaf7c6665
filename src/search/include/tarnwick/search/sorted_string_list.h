// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A sorted list of strings compared without regard to case, looked up by
// bisection: the finder's ExcludedFolders and ExcludedNames.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class SortedStringList {
public:
    // Inserts in order; a string equal to one already held (ignoring case) is
    // not added again. Returns the index of the string.
    std::size_t Add(std::u16string text);
    void Clear();

    // Index of the string equal to text ignoring case, or -1.
    std::ptrdiff_t IndexOf(std::u16string_view text) const;
    bool Contains(std::u16string_view text) const { return IndexOf(text) >= 0; }

    std::size_t Count() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const std::u16string& operator[](std::size_t index) const { return items_[index].text; }

private:
    struct Item {
        std::u16string key; // lower case, the sort key
        std::u16string text;
    };
    std::ptrdiff_t find(const std::u16string& key) const;
    std::vector<Item> items_;
};

} // namespace tarnwick
