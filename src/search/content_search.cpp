// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/search/content_search.h"

#include <algorithm>

#include <QChar>

namespace tarnwick {

// LowerTable_ maps each byte to the low byte of its lowercase form. Each pattern byte at 1-based
// position i gets the shift length+1-i, later positions overwriting earlier ones: for "abca", a=1,
// b=3, c=2 and every other byte 5.
void TSearch::SetPattern(std::u16string_view pattern) {
    Pattern_ = pattern;
    PatternLength_ = static_cast<std::int32_t>(Pattern_.size());
    DefaultShift_ = PatternLength_ + 1;
    HalfLength_ = PatternLength_ / 2;
    for (std::size_t c = 0; c < LowerTable_.size(); ++c) {
        LowerTable_[c] = static_cast<std::uint8_t>(QChar::toLower(char32_t(c)) & 0xFF);
    }
    ShiftTable_.fill(PatternLength_ + 1);
    LowerPattern_.resize(Pattern_.size());
    for (std::int32_t i = 1; i <= PatternLength_; ++i) {
        const char16_t c = Pattern_[std::size_t(i - 1)];
        // The tables and the content are bytes: a wider character can never
        // match, and has no shift of its own.
        const int lower = c < 256 ? LowerTable_[c] : -1;
        LowerPattern_[std::size_t(i - 1)] = lower;
        if (lower >= 0) {
            ShiftTable_[std::size_t(lower)] = PatternLength_ + 1 - i;
        }
    }
}

// Text beyond MaxTextLength is ignored. Position_ starts at 0 because FindNext first adds the
// pattern length, putting the first window's last byte at 1-based position length.
std::int32_t TSearch::Find(std::span<const std::uint8_t> text) {
    Text_ = text.first(std::min(text.size(), std::size_t(MaxTextLength)));
    TextLength_ = static_cast<std::int32_t>(Text_.size());
    Found_ = false;
    MatchPosition_ = 0;
    MatchCount_ = 0;
    if (TextLength_ < PatternLength_) {
        return 0;
    }
    Position_ = 0;
    return FindNext();
}

std::int32_t TSearch::Find(std::string_view text) {
    return Find(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Position_ is the 1-based position of the window's last byte, and a match leaves it there, so the
// next call starts just past the match and matches never overlap. For "abc" in "xxabc": byte 3 is
// not 'c', the table entry for 'b' moves the window end to 5, and the match returns 3.
std::int32_t TSearch::FindNext() {
    Found_ = false;
    MatchPosition_ = 0;
    if (PatternLength_ == 0) {
        return 0;
    }
    Position_ += PatternLength_;
    const auto P = [&](std::int32_t i) { return LowerPattern_[std::size_t(i - 1)]; };
    while (Position_ <= TextLength_) {
        if (textAt(Position_) != P(PatternLength_)) {
            Position_ += ShiftTable_[std::size_t(textAt(Position_ + 1))];
            continue;
        }
        std::int32_t j = PatternLength_ - 1;
        std::int32_t k = Position_ - 1;
        while (j > 0 && textAt(k) == P(j)) {
            --j;
            --k;
        }
        if (j == 0) {
            Found_ = true;
            ++MatchCount_;
            MatchPosition_ = Position_ - PatternLength_ + 1;
            return MatchPosition_;
        }
        // When more than half the pattern matched from the right, the window jumps its full length
        // plus one; otherwise it moves by the table entry of the byte just right of the mismatch.
        if (j < HalfLength_) {
            Position_ += DefaultShift_;
        } else {
            Position_ += ShiftTable_[std::size_t(textAt(k + 1))];
        }
    }
    return 0;
}

} // namespace tarnwick
