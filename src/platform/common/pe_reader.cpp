// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/pe_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace tarnwick::platform {

namespace {

// Random access to the file's bytes; a read that would pass the end fails.
class Source {
public:
    // Every read is all or nothing: true only when all n bytes were copied to out.
    virtual ~Source() = default;
    virtual bool read(std::uint64_t offset, void* out, std::size_t n) = 0;
};

class SpanSource final : public Source {
public:
    explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool read(std::uint64_t offset, void* out, std::size_t n) override {
        // Written as two comparisons so offset + n is never formed and cannot wrap.
        if (offset > bytes_.size() || n > bytes_.size() - offset) {
            return false;
        }
        // memcpy is skipped for n = 0, where bytes_.data() may be null.
        if (n > 0) {
            std::memcpy(out, bytes_.data() + offset, n);
        }
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

class FileSource final : public Source {
public:
    explicit FileSource(const std::filesystem::path& file) : in_(file, std::ios::binary) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        // When the size cannot be found, size_ stays 0 and every read of at least one byte fails.
        size_ = ec ? 0 : size;
    }
    bool read(std::uint64_t offset, void* out, std::size_t n) override {
        if (!in_ || offset > size_ || n > size_ - offset) {
            return false;
        }
        in_.seekg(std::streamoff(offset));
        in_.read(static_cast<char*>(out), std::streamsize(n));
        // A short read sets failbit; clearing it keeps the stream usable for the next seek and
        // read.
        if (std::size_t(in_.gcount()) != n) {
            in_.clear();
            return false;
        }
        return true;
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

std::uint16_t le16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

constexpr std::size_t CoffHeaderSize = 20;
constexpr std::size_t SectionHeaderSize = 40;
constexpr std::uint16_t Pe32Magic = 0x10b;
constexpr std::uint16_t Pe32PlusMagic = 0x20b;
constexpr std::uint32_t ResourceDirectoryIndex = 2;
constexpr std::uint32_t RtVersion = 16;
constexpr std::uint32_t VsVersionInfoId = 1;
constexpr std::uint32_t HighBit = 0x80000000u;
constexpr std::uint32_t FixedFileInfoSignature = 0xFEEF04BDu;

// Offset of "PE\0\0"; the COFF header follows it.
std::optional<std::uint64_t> peHeaderOffset(Source& source) {
    std::uint8_t dos[64];
    // All 64 bytes of the DOS header must be present; the offset of the PE signature is the 32-bit
    // field at 0x3C.
    if (!source.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
        return std::nullopt;
    }
    const std::uint32_t offset = le32(dos + 0x3C);
    std::uint8_t signature[4];
    if (!source.read(offset, signature, sizeof signature) ||
        std::memcmp(signature, "PE\0\0", 4) != 0) {
        return std::nullopt;
    }
    return offset;
}

std::optional<std::uint32_t> timeDateStamp(Source& source) {
    const auto pe = peHeaderOffset(source);
    std::uint8_t coff[CoffHeaderSize];
    if (!pe || !source.read(*pe + 4, coff, sizeof coff)) {
        return std::nullopt;
    }
    // TimeDateStamp is the fourth byte onward of the COFF header, after Machine and
    // NumberOfSections.
    return le32(coff + 4);
}

struct Section {
    std::uint32_t virtualAddress = 0;
    // The part of the section the file backs: the smaller of virtual and raw size, or the raw size
    // when the virtual size is 0.
    std::uint32_t mappedSize = 0; // the part of the section that the file backs
    std::uint32_t rawOffset = 0;
};

// An image's sections and resource directory, read so that later reads go by
// relative virtual address.
class Image {
public:
    explicit Image(Source& source) : source_(source) {}

    // Fills resourceRva_ and sections_ and must succeed before any readRva or fileVersion call. It
    // fails on a missing PE signature, an unknown optional header magic, too few data directories,
    // or an empty resource directory entry.
    bool readHeaders() {
        const auto pe = peHeaderOffset(source_);
        std::uint8_t coff[CoffHeaderSize];
        if (!pe || !source_.read(*pe + 4, coff, sizeof coff)) {
            return false;
        }
        // NumberOfSections at COFF offset 2 and SizeOfOptionalHeader at 16; the section table
        // starts right after the optional header of that declared size.
        const std::uint16_t sectionCount = le16(coff + 2);
        const std::uint16_t optionalSize = le16(coff + 16);
        const std::uint64_t optionalOffset = *pe + 4 + CoffHeaderSize;

        std::vector<std::uint8_t> optional(optionalSize);
        if (optionalSize < 2 || !source_.read(optionalOffset, optional.data(), optional.size())) {
            return false;
        }
        // countAt is where NumberOfRvaAndSizes lies: 92 in PE32 and 108 in PE32+, whose ImageBase
        // and stack and heap fields are wider; the data directories follow it, 8 bytes each.
        std::size_t countAt = 0;
        switch (le16(optional.data())) {
        case Pe32Magic:
            countAt = 92;
            break;
        case Pe32PlusMagic:
            countAt = 108;
            break;
        default:
            return false;
        }
        const std::size_t directoriesAt = countAt + 4;
        const std::size_t resourceAt = directoriesAt + 8 * ResourceDirectoryIndex;
        // The count must be at least 3 for directory index 2 to exist, and the optional header
        // must hold all 8 bytes of that entry.
        if (optional.size() < resourceAt + 8 ||
            le32(optional.data() + countAt) <= ResourceDirectoryIndex) {
            return false;
        }
        resourceRva_ = le32(optional.data() + resourceAt);
        if (resourceRva_ == 0 || le32(optional.data() + resourceAt + 4) == 0) {
            return false;
        }

        std::vector<std::uint8_t> table(std::size_t(sectionCount) * SectionHeaderSize);
        if (!source_.read(optionalOffset + optionalSize, table.data(), table.size())) {
            return false;
        }
        for (std::size_t i = 0; i < sectionCount; ++i) {
            const std::uint8_t* h = table.data() + i * SectionHeaderSize;
            // Section header fields: VirtualSize at 8, VirtualAddress at 12, SizeOfRawData at 16,
            // PointerToRawData at 20.
            const std::uint32_t virtualSize = le32(h + 8);
            const std::uint32_t rawSize = le32(h + 16);
            // A zero virtual size means the raw size; past the virtual size
            // the raw bytes are only file alignment padding.
            const std::uint32_t mapped =
                virtualSize == 0 ? rawSize : std::min(virtualSize, rawSize);
            sections_.push_back({le32(h + 12), mapped, le32(h + 20)});
        }
        return true;
    }

    // Reads n bytes at a relative virtual address, all inside one section's
    // file-backed part.
    bool readRva(std::uint64_t rva, void* out, std::size_t n) {
        // Sections are tried in table order, and the first that holds the whole range serves it.
        // Example: VirtualAddress 0x2000 and mappedSize 0x1000, with rva 0x2FF8 and n 16, gives
        // into = 0xFF8. Only 8 bytes remain, so this section is passed over.
        for (const Section& s : sections_) {
            if (rva < s.virtualAddress) {
                continue;
            }
            const std::uint64_t into = rva - s.virtualAddress;
            // `into <= mappedSize` lets a zero-length read at the very end succeed, and the
            // subtraction cannot wrap.
            if (into <= s.mappedSize && n <= s.mappedSize - into) {
                return source_.read(std::uint64_t(s.rawOffset) + into, out, n);
            }
        }
        return false;
    }

    // The OffsetToData field of an entry of the resource directory at
    // dirOffset (relative to the resource section): the id entry `id`, or when
    // id is empty the first entry of either kind.
    std::optional<std::uint32_t> resourceEntry(std::uint32_t dirOffset,
                                               std::optional<std::uint32_t> id) {
        std::uint8_t dir[16];
        if (!readRva(std::uint64_t(resourceRva_) + dirOffset, dir, sizeof dir)) {
            return std::nullopt;
        }
        // The directory table is 16 bytes, with NumberOfNamedEntries at 12 and NumberOfIdEntries
        // at 14; the 8-byte entries follow, named ones first.
        const std::size_t named = le16(dir + 12);
        const std::size_t ids = le16(dir + 14);
        std::vector<std::uint8_t> entries((named + ids) * 8);
        if (!readRva(std::uint64_t(resourceRva_) + dirOffset + 16, entries.data(),
                     entries.size())) {
            return std::nullopt;
        }
        if (!id) {
            if (entries.empty()) {
                return std::nullopt;
            }
            return le32(entries.data() + 4);
        }
        // Only the id entries, after the named ones, are searched; an entry's high bit set would
        // mark a name, so it never matches an id.
        for (std::size_t i = named; i < named + ids; ++i) {
            const std::uint8_t* e = entries.data() + 8 * i;
            if ((le32(e) & HighBit) == 0 && le32(e) == *id) {
                return le32(e + 4);
            }
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> subdirectory(std::optional<std::uint32_t> entry) {
        // An OffsetToData with the high bit set points at a further directory; the low 31 bits are
        // its offset within the resource section. A clear bit means a data entry, which is no
        // directory.
        if (!entry || (*entry & HighBit) == 0) {
            return std::nullopt;
        }
        return *entry & ~HighBit;
    }

    std::optional<FileVersion> fileVersion() {
        // Type, then name (id 1 as the system asks for it, else the first),
        // then language (the first).
        const auto byType = subdirectory(resourceEntry(0, RtVersion));
        if (!byType) {
            return std::nullopt;
        }
        auto byName = subdirectory(resourceEntry(*byType, VsVersionInfoId));
        if (!byName) {
            byName = subdirectory(resourceEntry(*byType, std::nullopt));
        }
        const auto leaf = byName ? resourceEntry(*byName, std::nullopt) : std::nullopt;
        std::uint8_t dataEntry[16];
        // The leaf must be a data entry, not another directory. Its first field is an RVA within
        // the whole image, not relative to the resource section, so versionInfo reads it directly
        // with readRva.
        if (!leaf || (*leaf & HighBit) != 0 ||
            !readRva(std::uint64_t(resourceRva_) + *leaf, dataEntry, sizeof dataEntry)) {
            return std::nullopt;
        }
        return versionInfo(le32(dataEntry), le32(dataEntry + 4));
    }

private:
    // VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO"
    // with its NUL, padding to a 4-byte boundary, then VS_FIXEDFILEINFO.
    std::optional<FileVersion> versionInfo(std::uint32_t rva, std::uint32_t size) {
        static constexpr char16_t key[] = u"VS_VERSION_INFO";
        // The key starts after three 16-bit fields (6 bytes). Its 16 units, NUL included, end at
        // 38, padded to 40, where VS_FIXEDFILEINFO's 52 bytes begin.
        constexpr std::size_t keyAt = 6;
        constexpr std::size_t fixedAt = 40;
        constexpr std::size_t fixedSize = 52;
        std::uint8_t block[fixedAt + fixedSize];
        if (size < sizeof block || !readRva(rva, block, sizeof block)) {
            return std::nullopt;
        }
        // wLength must cover the 92 bytes read and wValueLength the whole fixed structure.
        if (le16(block) < sizeof block || le16(block + 2) < fixedSize) {
            return std::nullopt;
        }
        // std::size(key) is 16, so the terminating NUL is compared as well.
        for (std::size_t i = 0; i < std::size(key); ++i) {
            if (le16(block + keyAt + 2 * i) != key[i]) {
                return std::nullopt;
            }
        }
        const std::uint8_t* fixed = block + fixedAt;
        if (le32(fixed) != FixedFileInfoSignature) {
            return std::nullopt;
        }
        // dwFileVersionMS and dwFileVersionLS, each split into two 16-bit parts. Example: MS
        // 0x000A0002 and LS 0x00030004 give 10.2.3.4.
        const std::uint32_t ms = le32(fixed + 8);
        const std::uint32_t ls = le32(fixed + 12);
        return FileVersion{std::uint16_t(ms >> 16), std::uint16_t(ms), std::uint16_t(ls >> 16),
                           std::uint16_t(ls)};
    }

    Source& source_;
    std::uint32_t resourceRva_ = 0;
    std::vector<Section> sections_;
};

// The headers must parse before the resource tree is walked; either failing yields no version.
std::optional<FileVersion> fileVersion(Source& source) {
    Image image(source);
    if (!image.readHeaders()) {
        return std::nullopt;
    }
    return image.fileVersion();
}

} // namespace

std::optional<FileVersion> peFileVersion(std::span<const std::uint8_t> image) {
    SpanSource source(image);
    return fileVersion(source);
}

std::optional<FileVersion> peFileVersion(const std::filesystem::path& file) {
    FileSource source(file);
    return fileVersion(source);
}

std::optional<std::uint32_t> peTimeDateStamp(std::span<const std::uint8_t> image) {
    SpanSource source(image);
    return timeDateStamp(source);
}

std::optional<std::uint32_t> peTimeDateStamp(const std::filesystem::path& file) {
    FileSource source(file);
    return timeDateStamp(source);
}

} // namespace tarnwick::platform
