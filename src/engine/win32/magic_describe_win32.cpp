// SPDX-License-Identifier: GPL-3.0-or-later
#include "../magic_describe.h"

namespace tarnwick::detail {

// Windows has no libmagic; the own signature checks stand alone there.
std::optional<MagicAnswer> describeWithMagic(std::span<const std::uint8_t>) {
    return std::nullopt;
}

} // namespace tarnwick::detail
