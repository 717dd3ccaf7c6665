// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs/attribute_facts.h"

namespace tarnwick::ntfs {

namespace {

// Assembles sizeof(T) bytes starting at `at` as little-endian, whatever the host's byte order:
// bytes 0x34 0x12 read as std::uint16_t give 0x34 | 0x12 << 8 = 0x1234. It checks no bounds, so
// each caller must already know that at + sizeof(T) fits in the span.
template <typename T> T little(std::span<const std::uint8_t> bytes, std::size_t at) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Each byte is widened to T before the shift, so shifts of up to 56 bits for a 64-bit T
        // happen in T's width and not in the narrower promoted int.
        value = T(value | T(T(bytes[at + i]) << (8 * i)));
    }
    return value;
}

} // namespace

const char* decodeStandardInformation(std::span<const std::uint8_t> value,
                                      StandardInformation& out) {
    // 0x24 is 36 bytes, enough for the four 8-byte times and the 4-byte attributes at 0x20; any
    // bytes after them are not read.
    if (value.size() < 0x24) {
        return "$STANDARD_INFORMATION is too short";
    }
    out.created = little<std::uint64_t>(value, 0x00);
    out.modified = little<std::uint64_t>(value, 0x08);
    out.changed = little<std::uint64_t>(value, 0x10);
    out.accessed = little<std::uint64_t>(value, 0x18);
    out.attributes = little<std::uint32_t>(value, 0x20);
    return nullptr;
}

const char* decodeFileName(std::span<const std::uint8_t> value, FileNameValue& out) {
    if (value.size() < 0x42) {
        return "$FILE_NAME is too short";
    }
    // The byte at 0x40 counts UTF-16 units, and the name starts at 0x42: a length of 5 needs 0x42
    // + 10 = 0x4C bytes.
    const std::size_t length = value[0x40];
    // The length is at most 255, so this sum cannot overflow.
    if (0x42 + 2 * length > value.size()) {
        return "$FILE_NAME's name runs past its value";
    }
    out.parent = little<std::uint64_t>(value, 0x00);
    out.created = little<std::uint64_t>(value, 0x08);
    out.modified = little<std::uint64_t>(value, 0x10);
    out.changed = little<std::uint64_t>(value, 0x18);
    out.accessed = little<std::uint64_t>(value, 0x20);
    out.nameType = value[0x41];
    out.name.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        out.name[i] = char16_t(little<std::uint16_t>(value, 0x42 + 2 * i));
    }
    return nullptr;
}

const char* decodeDataAttribute(std::span<const std::uint8_t> record, DataAttribute& out) {
    if (record.size() < 0x18) {
        return "attribute header is too short";
    }
    const std::uint32_t length = little<std::uint32_t>(record, 0x04);
    // Every later read goes through `bytes`, the first `length` bytes, so a length below 0x18
    // could not hold even the fields read next.
    if (length < 0x18 || length > record.size()) {
        return "attribute length is outside its record";
    }
    const auto bytes = record.first(length);
    const bool nonResident = bytes[0x08] != 0;
    const std::size_t nameLength = bytes[0x09];
    const std::size_t nameOffset = little<std::uint16_t>(bytes, 0x0A);
    // nameOffset is at most 0xFFFF and nameLength at most 255, so the sum is computed in size_t
    // without overflow.
    if (nameOffset + 2 * nameLength > length) {
        return "attribute name runs past the attribute";
    }
    out.resident = !nonResident;
    out.flags = little<std::uint16_t>(bytes, 0x0C);
    out.id = little<std::uint16_t>(bytes, 0x0E);
    out.name.resize(nameLength);
    for (std::size_t i = 0; i < nameLength; ++i) {
        out.name[i] = char16_t(little<std::uint16_t>(bytes, nameOffset + 2 * i));
    }
    if (!nonResident) {
        const std::uint32_t valueLength = little<std::uint32_t>(bytes, 0x10);
        const std::uint16_t valueOffset = little<std::uint16_t>(bytes, 0x14);
        // Written as a subtraction so it cannot overflow 32 bits; checking valueOffset <= length
        // first keeps length - valueOffset from wrapping.
        if (valueOffset > length || valueLength > length - valueOffset) {
            return "resident value runs past the attribute";
        }
        out.lowestVcn = 0;
        out.size = valueLength;
        out.allocated = 0;
        return nullptr;
    }
    // The non-resident fields read below reach 0x38 (the size at 0x30 is 8 bytes long), within the
    // 0x40 that is required.
    if (length < 0x40) {
        return "non-resident attribute header is too short";
    }
    out.lowestVcn = little<std::uint64_t>(bytes, 0x10);
    out.allocated = little<std::uint64_t>(bytes, 0x28);
    out.size = little<std::uint64_t>(bytes, 0x30);
    // Rejects sizes above 2^62 bytes as larger than any volume could hold.
    if (out.size > (std::uint64_t(1) << 62) || out.allocated > (std::uint64_t(1) << 62)) {
        return "attribute size is beyond any volume";
    }
    return nullptr;
}

} // namespace tarnwick::ntfs
