// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Decoders for the parts of a file record that tell a file's story: the
// $STANDARD_INFORMATION and $FILE_NAME values (times, attributes, parent)
// and a $DATA attribute's header (id, residency, sizes, flags). Bytes in, a
// plain struct out; each returns null on success, else why the bytes are not
// one (they come from a volume that may be hostile).

#include <cstdint>
#include <span>
#include <string>

namespace tarnwick::ntfs {

struct StandardInformation {
    std::uint64_t created = 0, modified = 0, changed = 0, accessed = 0;
    std::uint32_t attributes = 0;
};
// The attribute's value (48 bytes in NTFS 1.x, 72 in 3.x; the first 36 are
// all read here).
const char* decodeStandardInformation(std::span<const std::uint8_t> value,
                                      StandardInformation& out);

struct FileNameValue {
    std::uint64_t parent = 0; // file reference of the folder
    std::uint64_t created = 0, modified = 0, changed = 0, accessed = 0;
    std::uint8_t nameType = 0; // 0 POSIX, 1 Win32, 2 DOS, 3 both
    std::u16string name;
};
const char* decodeFileName(std::span<const std::uint8_t> value, FileNameValue& out);

struct DataAttribute {
    std::uint16_t id = 0;
    bool resident = true;
    std::uint16_t flags = 0; // 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse
    std::uint64_t lowestVcn = 0;
    std::uint64_t size = 0;
    std::uint64_t allocated = 0; // bytes of clusters; 0 for a resident value
    std::u16string name;
};
inline constexpr std::uint16_t attributeCompressed = 0x0001;
inline constexpr std::uint16_t attributeEncrypted = 0x4000;
inline constexpr std::uint16_t attributeSparse = 0x8000;
// A whole attribute record, from its type field to the end of the bytes the
// file record holds after it.
const char* decodeDataAttribute(std::span<const std::uint8_t> record, DataAttribute& out);

} // namespace tarnwick::ntfs
