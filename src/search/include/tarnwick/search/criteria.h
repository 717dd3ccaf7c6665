// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The finder's criteria as plain functions: file-name masks, the date limits
// and their DOS-form conversions. No state, no failure beyond the results.

#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/platform/types.h"

namespace tarnwick {

// Lower case by Unicode's simple mapping (a surrogate pair as one character).
std::u16string lowerCase(std::u16string_view text);
// The same into a buffer the caller keeps, so the walk allocates nothing per name.
void lowerCaseInto(std::u16string_view text, std::u16string& out);

// Splits a mask text at ';' and ',' into lower-case masks, sorted. An empty
// text gives "*"; a bare word w becomes "*w*"; "w*" without a dot gets no
// second star; empty parts become "**", which matches no name.
std::vector<std::u16string> ParseFileMask(std::u16string_view text);

// Single-pass wildcard test with one remembered star: a '*' reaches only up
// to the first occurrence of the character after it, and '?' ends its reach,
// so e.g. "ab*d" does not match "abxdxd". Exact 16-bit comparison: pass
// lower-case text.
bool MatchMask(std::u16string_view name, std::u16string_view mask);

// Date limits are date-time values: days since 1899-12-30, the fraction the
// local time of day. They are held as UTC file times that went through the
// DOS form, so they lie between these two (local midnight) values.
inline constexpr double MinDateLimit = 29221.0; // 1980-01-01
inline constexpr double MaxDateLimit = 73050.0; // 2099-12-31

double ClampDateLimit(double value);
// Clamped, converted to local DOS form and to UTC. A value that cannot be
// converted gives the file time with both halves 65535.
platform::FileTime DateLimitToFileTime(double value);
// UTC to local to DOS form to a date-time; -1.0 outside the DOS range.
double FileTimeToDateLimit(const platform::FileTime& time);
// a <= b as unsigned 64-bit numbers.
bool FileTimeNotAfter(const platform::FileTime& a, const platform::FileTime& b);

} // namespace tarnwick
