// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TSearch: the finder's content test, a Boyer-Moore-style search of a byte
// text for a pattern, ignoring case as far as its 256-entry lower-case table
// goes.
//
// Its shift rule can step over an occurrence: after a mismatch within the
// first half of the pattern it shifts by the pattern length + 1, so "aaaa" is
// not found in "baaaa". The finder relies on exactly this behaviour.
//
// Pattern characters above 255 never equal a text byte.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class TSearch {
public:
    static constexpr std::int32_t MaxTextLength = 1 << 30;

    TSearch() = default;

    void SetPattern(std::u16string_view pattern);

    // 1-based position of the first match, or 0. The text is not copied: it
    // must stay alive while FindNext is used. Positions are 32-bit: only the
    // first MaxTextLength bytes of a text are searched.
    std::int32_t Find(std::span<const std::uint8_t> text);
    std::int32_t Find(std::string_view text);
    // The next match after the last one (matches do not overlap), or 0.
    std::int32_t FindNext();

    const std::u16string& Pattern() const { return Pattern_; }
    std::int32_t MatchCount() const { return MatchCount_; }
    std::int32_t Position() const { return Position_; }
    std::int32_t HalfLength() const { return HalfLength_; }
    std::int32_t PatternLength() const { return PatternLength_; }
    std::int32_t DefaultShift() const { return DefaultShift_; }
    std::int32_t TextLength() const { return TextLength_; }
    bool Found() const { return Found_; }
    std::int32_t MatchPosition() const { return MatchPosition_; }
    const std::array<std::int32_t, 256>& ShiftTable() const { return ShiftTable_; }
    const std::array<std::uint8_t, 256>& LowerTable() const { return LowerTable_; }

private:
    // lc(T[i]) for 1 <= i <= TextLength + 1; the position after the end reads as 0.
    int textAt(std::int32_t i) const {
        return i <= TextLength_ ? LowerTable_[Text_[std::size_t(i - 1)]] : LowerTable_[0];
    }

    std::span<const std::uint8_t> Text_;
    std::u16string Pattern_;
    std::vector<int> LowerPattern_; // lc(P[i]) at i - 1; -1 for codes above 255
    std::int32_t MatchCount_ = 0;
    std::int32_t Position_ = 0;
    std::int32_t HalfLength_ = 0;
    std::int32_t PatternLength_ = 0;
    std::int32_t DefaultShift_ = 0;
    std::int32_t TextLength_ = 0;
    std::array<std::int32_t, 256> ShiftTable_{};
    std::array<std::uint8_t, 256> LowerTable_{};
    bool Found_ = false;
    std::int32_t MatchPosition_ = 0;
};

} // namespace tarnwick
