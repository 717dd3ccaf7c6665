// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two on-disk structures of a dynamic or differencing VHD: the footer
// (last 512 bytes, with a copy first) and the dynamic header it points to.
// Bytes in, a plain struct or a reason out; no I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::sources {

enum class VhdDiskType : std::uint32_t { Fixed = 2, Dynamic = 3, Differencing = 4 };

struct VhdFooter {
    VhdDiskType diskType = VhdDiskType::Fixed;
    std::uint64_t dataOffset = 0;  // the dynamic header; all ones for a fixed disk
    std::uint64_t currentSize = 0; // the disk's size in bytes
    std::array<std::uint8_t, 16> uniqueId{};
};

constexpr std::size_t vhdFooterSize = 512;
constexpr std::size_t vhdDynamicHeaderSize = 1024;

// Empty with `reason` set when the 512 bytes are not a VHD footer: no
// "conectix" cookie, a wrong checksum, an unknown version or disk type.
std::optional<VhdFooter> decodeVhdFooter(const std::uint8_t* bytes, std::string& reason);

struct VhdDynamicHeader {
    std::uint64_t tableOffset = 0; // the block allocation table
    std::uint32_t maxTableEntries = 0;
    std::uint32_t blockSize = 0; // a power of two, 512 bytes to 256 MiB
    std::array<std::uint8_t, 16> parentId{};
    std::string parentName; // UTF-8; empty when none is named
};

// Empty with `reason` set when the 1024 bytes are not a dynamic header.
std::optional<VhdDynamicHeader> decodeVhdDynamicHeader(const std::uint8_t* bytes,
                                                       std::string& reason);

} // namespace tarnwick::sources
