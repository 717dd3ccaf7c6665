// SPDX-License-Identifier: GPL-3.0-or-later
#include "record.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::ntfs::record {

namespace {

// Record header, attribute header and value fields (little-endian on disk).
constexpr std::size_t recUsaOffset = 4, recUsaCount = 6, recSequence = 16, recAttrsOffset = 20,
                      recFlags = 22, recBytesInUse = 24, recBytesAllocated = 28, recBase = 32,
                      recHeaderBytes = 48;
// Byte offsets of the fields each decoder reads. Every read through one of them is bounded first
// against the record, the attribute or the value that holds it.
constexpr std::size_t attType = 0, attLength = 4, attNonResident = 8, attNameLength = 9,
                      attNameOffset = 10, attValueLength = 16, attValueOffset = 20,
                      attLowestVcn = 16, attRunsOffset = 32, attAllocatedSize = 40,
                      attDataSize = 48, attInitializedSize = 56;
constexpr std::size_t residentHeader = 24, nonResidentHeader = 64;
constexpr std::size_t siCreated = 0, siWritten = 8, siChanged = 16, siAccessed = 24,
                      siAttributes = 32, siMinimum = 36;
constexpr std::size_t fnParent = 0, fnNameLength = 64, fnNameType = 65, fnName = 66;
constexpr std::size_t alType = 0, alLength = 4, alNameLength = 6, alNameOffset = 7, alLowestVcn = 8,
                      alReference = 16, alId = 24, alMinimum = 26;

// Reinterprets the bits through memcpy rather than converting, so a raw value with the top bit set
// comes back as a negative number. Virtual cluster numbers are read as signed.
std::int64_t s64at(const unsigned char* at) {
    const std::uint64_t raw = u64at(at);
    std::int64_t value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

// Appends one entry to out.list for each attribute-list entry in a resident list value. At the
// first entry that is short or runs past the value, it sets listDamaged and stops, keeping the
// entries already read.
void decodeList(Bytes value, Decoded& out) {
    std::size_t at = 0;
    while (at < value.size()) {
        const unsigned char* e = value.data() + at;
        const std::size_t left = value.size() - at;
        // The three fields are read only once at least alMinimum (26) bytes remain. Otherwise they
        // are zero, and the check below rejects the entry.
        const std::size_t length = left >= alMinimum ? u16at(e + alLength) : 0;
        const std::size_t nameUnits = left >= alMinimum ? e[alNameLength] : 0;
        const std::size_t nameOffset = left >= alMinimum ? e[alNameOffset] : 0;
        // The name must fit inside the entry's own length: a 3-unit name at offset 26 needs a
        // length of at least 32.
        if (left < alMinimum || length < alMinimum || length > left ||
            (nameUnits && nameOffset + 2 * nameUnits > length)) {
            out.listDamaged = true;
            return;
        }
        out.list.push_back({u32at(e + alType), s64at(e + alLowestVcn), u64at(e + alReference),
                            u16at(e + alId), Name{e + nameOffset, nameUnits}});
        // length is at least alMinimum here, so each turn moves forward and the loop always ends.
        at += length;
    }
}

} // namespace

std::int64_t Attribute::lowestVcn() const {
    return nonResident ? s64at(at + attLowestVcn) : 0;
}
std::uint64_t Attribute::allocatedSize() const {
    return nonResident ? u64at(at + attAllocatedSize) : 0;
}
std::uint64_t Attribute::initializedSize() const {
    // A resident attribute's value is all there is, so its initialized and data sizes are both its
    // value length.
    return nonResident ? u64at(at + attInitializedSize) : valueLength;
}
std::uint64_t Attribute::dataSize() const {
    return nonResident ? u64at(at + attDataSize) : valueLength;
}
Bytes Attribute::runs() const {
    if (!nonResident) {
        return {};
    }
    const std::size_t offset = u16at(at + attRunsOffset);
    // The runlist runs from its offset to the attribute's end. An offset inside the 64-byte header
    // or past the attribute gives an empty span, and an offset equal to the length also gives an
    // empty span.
    return offset >= nonResidentHeader && offset <= length ? Bytes(at + offset, length - offset)
                                                           : Bytes();
}

// Text for the damaged list. None, and any value outside the enum, give an empty string.
const char* describe(Rejection why) {
    switch (why) {
    case Rejection::None:
        return "";
    case Rejection::BadHeader:
        return "its record header is damaged";
    case Rejection::Torn:
        return "its record is torn (the update sequence does not match)";
    case Rejection::Overrun:
        return "its attributes run past the end of the record";
    }
    return "";
}

// Builds an owned copy of the name, one unitAt call per unit, so the result outlives the record
// bytes the Name points into.
std::u16string Name::text() const {
    std::u16string s(units, u'\0');
    for (std::size_t i = 0; i < units; ++i) {
        s[i] = unitAt(i);
    }
    return s;
}

// Reads the fixed header fields without a size check. The caller must pass at least recHeaderBytes
// (48) bytes, as both callers here ensure.
void readHeader(Bytes bytes, Header& h) {
    const unsigned char* rec = bytes.data();
    h.sequence = u16at(rec + recSequence);
    h.flags = u16at(rec + recFlags);
    h.base = u64at(rec + recBase);
    h.bytesInUse = u32at(rec + recBytesInUse);
    h.bytesAllocated = u32at(rec + recBytesAllocated);
    h.attributesOffset = u16at(rec + recAttrsOffset);
}

Header readHeader(Bytes bytes) {
    Header h;
    readHeader(bytes, h);
    return h;
}

// When decode calls this, recordSize is the buffer's own length. The check then comes down to the
// "FILE" magic, an allocated-size field equal to that length, and an attribute offset inside it.
bool headerFits(Bytes bytes, std::size_t recordSize) {
    // libntfs-3g opens no record whose size field is not the volume's
    // record size: nor is one taken here.
    return bytes.size() >= recHeaderBytes && bytes.size() == recordSize &&
           std::memcmp(bytes.data(), "FILE", 4) == 0 &&
           u32at(bytes.data() + recBytesAllocated) == recordSize &&
           u16at(bytes.data() + recAttrsOffset) < recordSize;
}

bool applyFixups(std::span<unsigned char> bytes) {
    unsigned char* rec = bytes.data();
    const std::size_t size = bytes.size();
    if (size < recHeaderBytes) {
        return false;
    }
    // The array must fit the first sector and name every 512-byte block;
    // each block must end in its number.
    const std::size_t usaOffset = u16at(rec + recUsaOffset);
    const std::size_t usaCount = u16at(rec + recUsaCount);
    // For a 1024-byte record, usaCount must be 3: the check value plus one saved pair for each of
    // two blocks. The array must also end by byte 510, before the first block's own tail.
    if (size % 512 != 0 || usaCount != size / 512 + 1 || usaOffset % 2 != 0 || usaOffset < 8 ||
        usaOffset + 2 * usaCount > 510) {
        return false;
    }
    const unsigned char* usa = rec + usaOffset;
    for (std::size_t i = 1; i < usaCount; ++i) {
        // Block i ends at i*512 - 2, at bytes 510-511 and 1022-1023 for a 1024-byte record. Each
        // tail must hold the check value before the saved bytes replace it. A mismatch in a later
        // block leaves the earlier tails already restored.
        unsigned char* tail = rec + i * 512 - 2;
        if (tail[0] != usa[0] || tail[1] != usa[1]) {
            return false;
        }
        tail[0] = usa[2 * i];
        tail[1] = usa[2 * i + 1];
    }
    return true;
}

Rejection decodeAttributes(Bytes bytes, Decoded& out) {
    const unsigned char* rec = bytes.data();
    out.attributes.clear();
    out.names.clear();
    out.list.clear();
    out.hasStandard = false;
    out.hasList = false;
    out.listDamaged = false;
    if (bytes.size() < recHeaderBytes) {
        return Rejection::BadHeader;
    }
    readHeader(bytes, out.header);
    // Reading stops at the smaller of bytes-in-use and the buffer, so a bytes-in-use field larger
    // than the record cannot widen any read.
    const std::size_t end = std::min<std::size_t>(out.header.bytesInUse, bytes.size());
    std::size_t at = out.header.attributesOffset;
    for (;;) {
        // Eight bytes are needed for the type and length fields, and attributes start on 8-byte
        // boundaries.
        if (at + 8 > end || at % 8 != 0) {
            return Rejection::Overrun;
        }
        const unsigned char* a = rec + at;
        const std::uint32_t type = u32at(a + attType);
        // The end marker is the only way out with Rejection::None. An attribute chain that runs
        // off the record without it is Overrun. Attributes decoded before a rejection stay in
        // out.attributes.
        if (type == typeEnd) {
            return Rejection::None;
        }
        // Filled where it lies: a copy built on the stack costs a stall per
        // attribute.
        Attribute& attribute = out.attributes.emplace_back();
        attribute.at = a;
        attribute.type = type;
        const std::size_t length = u32at(a + attLength);
        // The 24-byte minimum makes the resident value fields readable and guarantees that `at`
        // advances. The upper bound keeps the attribute inside the bytes in use.
        if (length < residentHeader || length > end - at) {
            return Rejection::Overrun;
        }
        attribute.length = std::uint32_t(length);
        at += length;
        attribute.nonResident = a[attNonResident] != 0;
        if (attribute.nonResident && length < nonResidentHeader) {
            return Rejection::Overrun;
        }
        attribute.nameUnits = a[attNameLength];
        attribute.nameOffset = u16at(a + attNameOffset);
        // Example: a 4-unit name at offset 64 needs an attribute length of at least 72.
        if (attribute.nameUnits &&
            std::size_t(attribute.nameOffset) + 2 * std::size_t(attribute.nameUnits) > length) {
            return Rejection::Overrun;
        }
        if (!attribute.nonResident) {
            const std::size_t valueLength = u32at(a + attValueLength);
            const std::size_t valueOffset = u16at(a + attValueOffset);
            // Example: with length 72 and value offset 24, the value may be at most 48 bytes long.
            if (valueOffset > length || valueLength > length - valueOffset) {
                return Rejection::Overrun;
            }
            attribute.valueOffset = std::uint16_t(valueOffset);
            attribute.valueLength = std::uint32_t(valueLength);
        }
        const Bytes value = attribute.value();
        if (attribute.type == typeAttributeList) {
            out.hasList = true;
            // A non-resident list lies outside the record. Only hasList records that it exists.
            if (!attribute.nonResident) {
                decodeList(value, out);
            }
        } else if (attribute.type == typeStandardInformation && !attribute.nonResident &&
                   value.size() >= siMinimum) {
            out.hasStandard = true;
            const unsigned char* v = value.data();
            out.standard.created = u64at(v + siCreated);
            out.standard.written = u64at(v + siWritten);
            out.standard.changed = u64at(v + siChanged);
            out.standard.accessed = u64at(v + siAccessed);
            out.standard.attributes = u32at(v + siAttributes);
        } else if (attribute.type == typeFileName && !attribute.nonResident &&
                   value.size() >= fnName) {
            const unsigned char* v = value.data();
            const std::size_t units = v[fnNameLength];
            // Example: a 12-unit name needs 66 + 24 = 90 bytes of value. A name that overruns
            // rejects the whole record, not just that attribute.
            if (fnName + 2 * units > value.size()) {
                return Rejection::Overrun;
            }
            FileName& name = out.names.emplace_back();
            name.parent = u64at(v + fnParent);
            name.nameType = v[fnNameType];
            name.name = Name{v + fnName, units};
        }
    }
}

// The header is checked before fixups, and fixups are applied before attributes are read. Without
// that order, an attribute crossing a 512-byte boundary would read the check value instead of its
// own bytes. The fixups rewrite `bytes` in place.
Rejection decode(std::span<unsigned char> bytes, Decoded& out) {
    out.attributes.clear();
    out.names.clear();
    out.list.clear();
    out.hasStandard = out.hasList = out.listDamaged = false;
    // Even when rejected, the header is read whenever 48 bytes exist, so the caller still has its
    // fields.
    if (!headerFits(bytes, bytes.size())) {
        if (bytes.size() >= recHeaderBytes) {
            readHeader(bytes, out.header);
        }
        return Rejection::BadHeader;
    }
    readHeader(bytes, out.header);
    if (!applyFixups(bytes)) {
        return Rejection::Torn;
    }
    return decodeAttributes(bytes, out);
}

} // namespace tarnwick::ntfs::record
