// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text for the terminal, for JSON Lines and for CSV: the shared text forms of
// names, and the JSON line of one stream.

#include <cstdint>
#include <string>
#include <string_view>

#include "tarnwick/engine/text_forms.h"

namespace tarnwick::cli {

using tarnwick::csvField;
using tarnwick::fromWtf8;
using tarnwick::hasUnpairedSurrogate;
using tarnwick::jsonString;
using tarnwick::quotedIfInvisible;
using tarnwick::shellQuoted;
using tarnwick::wtf8;

// The plain form of a name or path, for standard output and messages alike.
inline std::string printable(std::u16string_view text) {
    return shellQuoted(text);
}

// {"file":...,"stream":...,"size":...,"reference":"1234-5"} (null when the
// file's reference is not known), without a line end.
std::string jsonLine(std::u16string_view file, std::u16string_view stream, std::int64_t size,
                     const std::string& reference);

} // namespace tarnwick::cli
