// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// YARA rules over stream contents. The library is loaded when rules are
// first compiled (Linux: libyara, loaded by name); where it is missing, or in
// the Windows build, compile() fails saying so.
//
// Failure: compile() returns null and sets `error` to every message the
// compiler gave ("FILE:LINE: message", one a line); match() returns the
// rules that matched so far and sets `error` (a timeout, too many matches).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tarnwick {

class YaraRules {
public:
    static std::unique_ptr<YaraRules> compile(const std::string& path, std::string& error);
    virtual ~YaraRules() = default;

    // The identifiers of the rules that match, in the rules' order.
    virtual std::vector<std::string> match(std::span<const std::uint8_t> bytes,
                                           std::string& error) const = 0;
    virtual std::size_t count() const = 0;

protected:
    YaraRules() = default;
};

} // namespace tarnwick
