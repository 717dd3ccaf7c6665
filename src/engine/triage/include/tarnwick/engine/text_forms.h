#pragma once
// Text forms of names for the terminal, JSON and CSV. Names come from the
// volume being examined, so nothing in them reaches a terminal raw, and every
// form can be turned back into the exact UTF-16 name (unescapeArgument), so a
// name printed by one verb can be handed to cat and rm.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// Plain output: '\' is written "\\", control characters (C0, DEL and C1)
// "\xHH" or "\u00HH", an unpaired surrogate "\udXXX"; the rest as UTF-8.
std::string printable(std::u16string_view text);

// A JSON string with its quotes. Unpaired surrogates come as "\udXXX", so the
// name survives whole (a JSON parser hands back the same UTF-16 units).
std::string jsonString(std::u16string_view text);
std::string jsonString(std::string_view utf8);

// A CSV field (RFC 4180): quoted when it holds a comma, quote, CR or LF.
std::string csvField(std::string_view utf8);
// UTF-8 for CSV, which is read by people and spreadsheets: '\' stays as it
// is, control characters come as "\xHH" or "\u00HH" and unpaired surrogates as
// "\udXXX". (JSON is the form that gives every name back exactly.)
std::string utf8Escaped(std::u16string_view text);

// The inverse of printable for a command-line argument: "\\" -> '\',
// "\xHH" -> that byte's character, "\uXXXX" -> that UTF-16 unit. Any other
// backslash is kept, so a path typed as C:\Docs\a.txt reads as written.
std::u16string unescapeArgument(std::string_view argument);

} // namespace tarnwick
