// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One JSON Lines record read back: the members of a single object, by name.
// Reports and manifests come from elsewhere, so nothing here trusts them:
// strings come back as their exact UTF-16 units ("\udXXX" stays an unpaired
// surrogate), nested objects and arrays are passed over, and anything that is
// not one well-formed object fails with the reason.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct JsonMember {
    enum class Kind { String, Number, Bool, Null, Nested } kind = Kind::Null;
    std::u16string text; // a string's units, a number's or bool's literal text
};

using JsonObject = std::map<std::string, JsonMember>;

// The object on one line; nullopt with `why` set when it is not one.
std::optional<JsonObject> parseJsonObject(std::string_view line, std::string& why);

// The member `name` when it is a string; nullopt otherwise.
std::optional<std::u16string> jsonStringMember(const JsonObject& object, const std::string& name);

} // namespace tarnwick
