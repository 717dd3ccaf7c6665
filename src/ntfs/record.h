// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One $MFT record decoded from its bytes: the update sequence checked and
// applied, the header, and each attribute with its header, name and value
// (resident) or mapping-pair bytes (non-resident), plus the values a listing
// needs ($STANDARD_INFORMATION, $FILE_NAME, $ATTRIBUTE_LIST entries). No I/O.
//
// The bytes may be hostile: every field is copied out byte by byte and
// bounded by the record. Names and values are views into the caller's bytes
// (UTF-16LE, read with unitAt), valid while those bytes are.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::ntfs::record {

using Bytes = std::span<const unsigned char>;

inline std::uint16_t u16at(const unsigned char* at) {
    return std::uint16_t(at[0] | at[1] << 8);
}
inline std::uint32_t u32at(const unsigned char* at) {
    return std::uint32_t(u16at(at)) | std::uint32_t(u16at(at + 2)) << 16;
}
inline std::uint64_t u64at(const unsigned char* at) {
    return std::uint64_t(u32at(at)) | std::uint64_t(u32at(at + 4)) << 32;
}

constexpr std::uint32_t typeStandardInformation = 0x10, typeAttributeList = 0x20,
                        typeFileName = 0x30, typeData = 0x80, typeEnd = 0xFFFFFFFFu;
constexpr std::uint16_t flagInUse = 0x0001, flagDirectory = 0x0002;
constexpr std::uint8_t nameTypeDos = 2;

// Why a record is not taken. Each names one check, in the order they run.
enum class Rejection : std::uint8_t {
    None,
    // No "FILE" signature, a size field other than the volume's record size,
    // or attributes said to start outside the record.
    BadHeader,
    // The update sequence array does not fit or does not match the end of
    // every sector: a write that did not finish.
    Torn,
    // An attribute (or its name, value or file name) runs past the end of
    // the record or of its attribute, is misaligned, or the end marker is
    // missing.
    Overrun,
};
const char* describe(Rejection why);

// A UTF-16LE name as it lies in the record.
struct Name {
    const unsigned char* bytes = nullptr;
    std::size_t units = 0;
    char16_t unitAt(std::size_t i) const { return char16_t(u16at(bytes + 2 * i)); }
    std::u16string text() const;
};

struct Header {
    std::uint16_t sequence = 0;
    std::uint16_t flags = 0;
    std::uint64_t base = 0; // reference of the base record; 0 in a base record
    std::uint32_t bytesInUse = 0;
    std::uint32_t bytesAllocated = 0;
    std::uint16_t attributesOffset = 0;
    bool inUse() const { return (flags & flagInUse) != 0; }
    bool isDirectory() const { return (flags & flagDirectory) != 0; }
};

// One attribute as its header places it; the fields a non-resident header
// carries are read from it when asked (most records never need them).
struct Attribute {
    const unsigned char* at = nullptr; // its header, in the record
    std::uint32_t type = 0;
    std::uint32_t length = 0;
    std::uint32_t valueLength = 0; // resident
    std::uint16_t valueOffset = 0; // resident, from `at`
    std::uint16_t nameOffset = 0;  // from `at`
    std::uint8_t nameUnits = 0;
    bool nonResident = false;

    Name name() const { return {at + nameOffset, nameUnits}; }
    // Resident: the value.
    Bytes value() const { return nonResident ? Bytes() : Bytes(at + valueOffset, valueLength); }
    // Non-resident: where this piece starts, and the sizes its first piece
    // carries.
    std::int64_t lowestVcn() const;
    std::uint64_t allocatedSize() const;
    std::uint64_t initializedSize() const;
    // The stream's size: the value's length when resident.
    std::uint64_t dataSize() const;
    // Non-resident: the mapping pairs, empty when their offset lies outside
    // the attribute.
    Bytes runs() const;
};

struct StandardInformation {
    std::uint64_t created = 0, written = 0, changed = 0, accessed = 0;
    std::uint32_t attributes = 0;
};

struct FileName {
    std::uint64_t parent = 0; // reference of the folder
    std::uint8_t nameType = 0;
    Name name;
};

struct ListEntry {
    std::uint32_t type = 0;
    std::int64_t lowestVcn = 0;
    std::uint64_t reference = 0; // the record holding the attribute
    std::uint16_t id = 0;
    Name name;
};

// A decoded record. Reused between records, its vectors keep their room.
struct Decoded {
    Header header;
    std::vector<Attribute> attributes;
    // The last resident one of at least 36 bytes.
    bool hasStandard = false;
    StandardInformation standard;
    bool hasList = false;
    // Entries of a resident attribute list; a list whose entries run past
    // its value (or past each other) keeps those before and sets listDamaged
    // (libntfs-3g reads the list itself; this never rejects the record).
    std::vector<ListEntry> list;
    bool listDamaged = false;
    // Resident values of at least 66 bytes, DOS names included.
    std::vector<FileName> names;
};

// The header's fields, read whatever they hold (bytes.size() >= 48).
Header readHeader(Bytes bytes);
void readHeader(Bytes bytes, Header& into);
// Whether the header can hold a record of `recordSize` bytes.
bool headerFits(Bytes bytes, std::size_t recordSize);
// Checks the update sequence and puts back each sector's last two bytes.
// False, and the bytes possibly half restored, when it does not match.
bool applyFixups(std::span<unsigned char> bytes);
// The attributes of a record whose fixups are applied.
Rejection decodeAttributes(Bytes bytes, Decoded& out);
// The three in turn: header, fixups (in place), attributes.
Rejection decode(std::span<unsigned char> bytes, Decoded& out);

} // namespace tarnwick::ntfs::record
