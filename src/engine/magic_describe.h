// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system's content-type database, where there is one (libmagic on Linux).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnwick::detail {

struct MagicAnswer {
    std::string mime;
    std::string description;
};

// nullopt when the system has no such database or it cannot be loaded.
std::optional<MagicAnswer> describeWithMagic(std::span<const std::uint8_t> head);

} // namespace tarnwick::detail
