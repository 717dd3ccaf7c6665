// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text forms of names for the terminal, JSON and CSV. Names come from the
// volume being examined, so nothing in them reaches a terminal raw; JSON and
// CSV carry them exactly, and the plain form reads back as the same name when
// a shell passes it on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Plain output: the name as it is when a shell reads it back unchanged as one
// word, else quoted as GNU ls --quoting-style=shell-escape quotes it: '...',
// or "..." for a name whose only special character is the quote; characters
// a terminal would act on or hide (controls, line separators, bidi and other
// format characters) and unpaired surrogates go inside $'...' as the octal
// escapes of their bytes (an unpaired surrogate as its three-byte form, see
// fromWtf8). The name itself may hold '\' (a volume path), which is quoted.
std::string shellQuoted(std::u16string_view text);
// The text as UTF-8, or shellQuoted when it holds a character that must not
// reach a terminal raw: for text that is shown, not passed back (labels).
std::string quotedIfInvisible(std::u16string_view text);

// UTF-8 where an unpaired surrogate is written as the three bytes UTF-8 would
// give its value (the form called WTF-8), so that every UTF-16 name has bytes.
std::string wtf8(std::u16string_view text);
// The inverse, for typed arguments: well-formed UTF-8 with surrogates' own
// three-byte forms allowed. Empty for anything else (a stray byte, an
// overlong form), which no name is.
std::optional<std::u16string> fromWtf8(std::string_view bytes);
bool hasUnpairedSurrogate(std::u16string_view text);

// A JSON string with its quotes. Unpaired surrogates come as "\udXXX", so the
// name survives whole (a JSON parser hands back the same UTF-16 units).
std::string jsonString(std::u16string_view text);
std::string jsonString(std::string_view utf8);

// A CSV field (RFC 4180): quoted when it holds a comma, quote, CR or LF.
std::string csvField(std::string_view utf8);
// UTF-8 for the window's reports, read by people and spreadsheets: '\' stays
// as it is, control characters come as "\xHH" or "\u00HH" and unpaired
// surrogates as "\udXXX". (JSON is the form that gives every name back exactly.)
std::string utf8Escaped(std::u16string_view text);

} // namespace tarnwick
