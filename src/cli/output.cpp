// SPDX-License-Identifier: GPL-3.0-or-later
#include "output.h"

namespace tarnwick::cli {

// The reference is spliced into quotes unescaped, so it must already be JSON-safe; an empty one
// becomes null, and "1234-5" gives "reference":"1234-5".
std::string jsonLine(std::u16string_view file, std::u16string_view stream, std::int64_t size,
                     const std::string& reference) {
    return "{\"file\":" + jsonString(file) + ",\"stream\":" + jsonString(stream) +
           ",\"size\":" + std::to_string(size) +
           ",\"reference\":" + (reference.empty() ? "null" : "\"" + reference + "\"") + "}";
}

} // namespace tarnwick::cli
