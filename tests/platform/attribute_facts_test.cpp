// SPDX-License-Identifier: GPL-3.0-or-later
// The decoders of $STANDARD_INFORMATION, $FILE_NAME and a $DATA attribute's
// header, from crafted bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ntfs/attribute_facts.h"

namespace tarnwick::ntfs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes value little-endian into size bytes starting at at. Indexing is unchecked, so callers
// keep at + size within b.
void put(Bytes& b, std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        b[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
    }
}

TEST(AttributeFacts, StandardInformation) {
    // Four 8-byte times at 0x00 to 0x18 and a 4-byte attributes field at 0x20. The decoder returns
    // nullptr on success and a non-null error otherwise.
    Bytes si(72);
    put(si, 0x00, 0x01D1290A12345678ull, 8);
    put(si, 0x08, 2, 8);
    put(si, 0x10, 3, 8);
    put(si, 0x18, 4, 8);
    put(si, 0x20, 0x26, 4);
    StandardInformation out;
    ASSERT_EQ(decodeStandardInformation(si, out), nullptr);
    EXPECT_EQ(out.created, 0x01D1290A12345678ull);
    EXPECT_EQ(out.modified, 2u);
    EXPECT_EQ(out.changed, 3u);
    EXPECT_EQ(out.accessed, 4u);
    EXPECT_EQ(out.attributes, 0x26u);
    // NTFS 1.x's 48 bytes are enough; fewer than the attributes field are not.
    EXPECT_EQ(decodeStandardInformation(std::span(si).first(48), out), nullptr);
    // The attributes field ends at 0x24, so 0x23 bytes are one short.
    EXPECT_NE(decodeStandardInformation(std::span(si).first(0x23), out), nullptr);
    EXPECT_NE(decodeStandardInformation({}, out), nullptr);
}

TEST(AttributeFacts, FileName) {
    // The name starts at 0x42; three UTF-16 units take 6 bytes, so the value is 0x48 bytes long.
    Bytes fn(0x42 + 6);
    // The parent reference is returned unchanged as one 64-bit value, with 5 in the top 16 bits
    // and 64 in the low 48.
    put(fn, 0x00, (std::uint64_t(5) << 48) | 64, 8);
    put(fn, 0x08, 11, 8);
    put(fn, 0x20, 44, 8);
    // 0x40 holds the name length in UTF-16 units, and 0x41 holds the name type.
    fn[0x40] = 3;
    fn[0x41] = 1;
    put(fn, 0x42, u'a', 2);
    put(fn, 0x44, 0xD800, 2); // kept as it is, unpaired
    put(fn, 0x46, u'c', 2);
    FileNameValue out;
    ASSERT_EQ(decodeFileName(fn, out), nullptr);
    EXPECT_EQ(out.parent, (std::uint64_t(5) << 48) | 64);
    EXPECT_EQ(out.created, 11u);
    EXPECT_EQ(out.accessed, 44u);
    EXPECT_EQ(out.nameType, 1);
    EXPECT_EQ(out.name, std::u16string(u"a\xD800"
                                       u"c"));
    const struct {
        std::size_t size;
        std::uint8_t nameLength;
    } bad[] = {{0x41, 0}, {0x42 + 5, 3}, {0x42 + 6, 4}};
    for (const auto& c : bad) {
        Bytes b = fn;
        b.resize(c.size);
        b[0x40] = c.nameLength;
        EXPECT_NE(decodeFileName(b, out), nullptr) << c.size;
    }
}

// A $DATA attribute record: resident with a value, or non-resident.
Bytes dataAttribute(bool resident, std::u16string name, std::uint16_t flags, std::uint16_t id) {
    // Names start after the header, which is 0x18 bytes when resident and 0x40 when not. The
    // length adds 8 bytes and rounds up to a multiple of 8. For "Zone.Identifier" (15 units): 0x18
    // + 30 + 8 = 62, rounded up to 64.
    const std::size_t nameOffset = resident ? 0x18 : 0x40;
    const std::size_t length = (nameOffset + 2 * name.size() + 8 + 7) & ~std::size_t(7);
    Bytes a(length);
    put(a, 0x00, 0x80, 4);
    put(a, 0x04, length, 4);
    a[0x08] = resident ? 0 : 1;
    a[0x09] = std::uint8_t(name.size());
    put(a, 0x0A, nameOffset, 2);
    put(a, 0x0C, flags, 2);
    put(a, 0x0E, id, 2);
    for (std::size_t i = 0; i < name.size(); ++i) {
        put(a, nameOffset + 2 * i, name[i], 2);
    }
    if (resident) {
        put(a, 0x10, 5, 4);
        // The value offset is length - 8, so the 5-byte value ends inside the record; with 64
        // bytes it spans 56 to 61.
        put(a, 0x14, length - 8, 2);
    } else {
        put(a, 0x10, 0, 8);
        // The allocated size 8192 goes at 0x28 and the real size 5000 at 0x30, matching the checks
        // below.
        put(a, 0x28, 8192, 8);
        put(a, 0x30, 5000, 8);
    }
    return a;
}

TEST(AttributeFacts, DataAttributeHeader) {
    DataAttribute out;
    Bytes resident = dataAttribute(true, u"Zone.Identifier", 0, 4);
    ASSERT_EQ(decodeDataAttribute(resident, out), nullptr);
    EXPECT_TRUE(out.resident);
    EXPECT_EQ(out.id, 4);
    EXPECT_EQ(out.size, 5u);
    // A resident attribute reports no allocated size.
    EXPECT_EQ(out.allocated, 0u);
    EXPECT_EQ(out.name, u"Zone.Identifier");

    Bytes sparse = dataAttribute(false, u"disk", attributeSparse | attributeCompressed, 7);
    ASSERT_EQ(decodeDataAttribute(sparse, out), nullptr);
    EXPECT_FALSE(out.resident);
    EXPECT_EQ(out.id, 7);
    EXPECT_EQ(out.size, 5000u);
    EXPECT_EQ(out.allocated, 8192u);
    EXPECT_EQ(out.flags, attributeSparse | attributeCompressed);

    // Damage: each case breaks one field of an otherwise good record.
    const struct {
        const char* what;
        bool resident;
        std::size_t at;
        std::uint64_t value;
        int size;
    } bad[] = {
        {"length past the bytes", true, 0x04, 0x1000, 4},
        {"length below a header", true, 0x04, 0x10, 4},
        {"name past the attribute", true, 0x0A, 0xFFF0, 2},
        {"value past the attribute", true, 0x10, 0x1000, 4},
        {"value offset past the attribute", true, 0x14, 0xFFFF, 2},
        {"size beyond any volume", false, 0x30, ~0ull, 8},
    };
    // Each damaged record starts from the good layout with the one-unit name "s", so only the
    // overwritten field can cause the rejection.
    for (const auto& c : bad) {
        Bytes a = dataAttribute(c.resident, u"s", 0, 1);
        put(a, c.at, c.value, c.size);
        EXPECT_NE(decodeDataAttribute(a, out), nullptr) << c.what;
    }
    // With an empty name the record is (0x18 + 8 + 7) & ~7 = 32 bytes. Flagging it non-resident
    // then asks for a header longer than the record.
    Bytes shortNonResident = dataAttribute(true, u"", 0, 1);
    shortNonResident[0x08] = 1;
    EXPECT_NE(decodeDataAttribute(shortNonResident, out), nullptr);
    EXPECT_NE(decodeDataAttribute(std::span(resident).first(0x17), out), nullptr);
}

} // namespace
} // namespace tarnwick::ntfs
