// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The cluster size from a QCOW header (versions 1 to 3). Bytes in, the size
// or a reason out; no I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::sources {

constexpr std::size_t qcowHeaderPrefixSize = 48;

// Empty with `reason` set when the bytes are no QCOW header of a known
// version or give a cluster size outside 512 bytes to 2 MiB.
std::optional<std::uint32_t> decodeQcowClusterSize(const std::uint8_t* bytes, std::string& reason);

} // namespace tarnwick::sources
