// SPDX-License-Identifier: GPL-3.0-or-later
// Structured mutations beside libFuzzer's byte mutations: half the time one
// MFT record (or an index block) is damaged where the readers look: its
// header, an attribute's header, a $FILE_NAME's parent or name type, an
// attribute-list entry, an index entry, a runlist, a size field, or the whole
// record copied from another slot. The update sequence is undone before and
// redone after, so the damage is the one intended; now and then it is left
// undone, which is damage of its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

// libFuzzer's own byte mutator; every structured path that cannot find a usable record or block
// falls back to it, so each call still returns a mutation.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

// Stride of the update sequence: the last two bytes of each 512-byte sector of a protected block
// hold the sequence number while it is sealed.
constexpr std::size_t sector = 512;

// Little-endian read of `bytes` bytes; {0x34, 0x12} with bytes 2 gives 0x1234.
std::uint64_t get(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

// Little-endian write that keeps only the low `bytes` bytes of v, so a value from interesting()
// wider than the field is cut to fit.
void put(std::uint8_t* p, int bytes, std::uint64_t v) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = std::uint8_t(v >> (8 * i));
    }
}

// A block protected by an update sequence ("FILE" or "INDX") of `size` bytes.
class Block {
public:
    // Reads the array offset at +4 and the count at +6, and accepts the block only if the count is
    // at least 2, every sector end it covers lies inside `size`, and the array fits after byte 8.
    // With size 1024 and count 3, sectors end at 510 and 1022. Only when each sector end equals
    // the sequence number are the saved bytes put back; otherwise the block is left untouched.
    Block(std::uint8_t* p, std::size_t size) : p_(p) {
        const std::size_t usa = get(p + 4, 2);
        count_ = get(p + 6, 2);
        usa_ = usa;
        valid_ =
            count_ >= 2 && (count_ - 1) * sector <= size && usa + 2 * count_ <= size && usa >= 8;
        if (!valid_) {
            return;
        }
        for (std::size_t i = 1; i < count_; ++i) {
            std::uint8_t* end = p + i * sector - 2;
            valid_ = valid_ && std::memcmp(end, p + usa, 2) == 0;
        }
        if (valid_) {
            for (std::size_t i = 1; i < count_; ++i) {
                std::memcpy(p + i * sector - 2, p + usa_ + 2 * i, 2);
            }
        }
    }
    bool valid() const { return valid_; }
    // Undoes the constructor: each sector end's current bytes go back into the array slot, and the
    // unchanged sequence number is written over them.
    void seal() {
        for (std::size_t i = 1; i < count_; ++i) {
            std::memcpy(p_ + usa_ + 2 * i, p_ + i * sector - 2, 2);
            std::memcpy(p_ + i * sector - 2, p_ + usa_, 2);
        }
    }

private:
    std::uint8_t* p_;
    std::size_t count_ = 0;
    std::size_t usa_ = 0;
    bool valid_ = false;
};

// One of eight edge values for a field: zero, off by one, doubled, halved, a single bit, all ones,
// or one bit flipped. Arithmetic wraps, so old 0 minus 1 gives all ones before put() trims it.
std::uint64_t interesting(std::minstd_rand& rng, std::uint64_t old) {
    switch (rng() % 8) {
    case 0:
        return 0;
    case 1:
        return old + 1;
    case 2:
        return old - 1;
    case 3:
        return old * 2;
    case 4:
        return old / 2;
    case 5:
        return std::uint64_t(1) << (rng() % 63);
    case 6:
        return ~std::uint64_t(0);
    default:
        return old ^ (std::uint64_t(1) << (rng() % 64));
    }
}

// Writes only when the whole field lies before `end`; otherwise the mutation is silently dropped.
void mutateField(std::minstd_rand& rng, std::uint8_t* at, const std::uint8_t* end, int bytes) {
    if (at + bytes <= end) {
        put(at, bytes, interesting(rng, get(at, bytes)));
    }
}

// The attributes of a record: offsets of their headers, up to the end marker.
std::size_t attributes(const std::uint8_t* r, std::size_t size, std::size_t* out, std::size_t max) {
    // Starts at the offset stored at 0x14 and steps by each header's length at +4. It stops at the
    // 0xFFFFFFFF marker, at a length under 16, at a header past `size`, or after `max` entries.
    std::size_t n = 0;
    std::size_t at = get(r + 0x14, 2);
    while (n < max && at + 16 <= size && get(r + at, 4) != 0xFFFFFFFFu) {
        const std::size_t length = get(r + at + 4, 4);
        if (length < 16 || at + length > size) {
            break;
        }
        out[n++] = at;
        at += length;
    }
    return n;
}

void mutateRecord(std::minstd_rand& rng, std::uint8_t* r, std::size_t size) {
    const std::uint8_t* end = r + size;
    std::size_t found[64];
    const std::size_t n = attributes(r, size, found, 64);
    // Type 0 matches any attribute; returns nullptr when nothing matches, and each caller checks
    // for that.
    const auto pick = [&](std::uint32_t type) -> std::uint8_t* {
        std::size_t matches[64];
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (type == 0 || get(r + found[i], 4) == type) {
                matches[m++] = found[i];
            }
        }
        return m ? r + matches[rng() % m] : nullptr;
    };
    switch (rng() % 7) {
    case 0: { // record header
        static const int fields[][2] = {{0x10, 2}, {0x12, 2}, {0x14, 2}, {0x16, 2},
                                        {0x18, 4}, {0x1C, 4}, {0x20, 8}, {0x28, 2}};
        const auto& f = fields[rng() % 8];
        mutateField(rng, r + f[0], end, f[1]);
        break;
    }
    case 1: { // attribute header
        if (std::uint8_t* a = pick(0)) {
            // Offset 16 appears twice, as a 4-byte and as an 8-byte field, so both readings of it
            // get damaged.
            static const int fields[][2] = {{0, 4},  {4, 4},  {8, 1},  {9, 1},  {10, 2},
                                            {12, 2}, {14, 2}, {16, 4}, {20, 2}, {16, 8},
                                            {24, 8}, {32, 2}, {40, 8}, {48, 8}, {56, 8}};
            const auto& f = fields[rng() % 15];
            mutateField(rng, a + f[0], end, f[1]);
        }
        break;
    }
    case 2: { // $FILE_NAME: the parent, or the name type
        std::uint8_t* a = pick(0x30);
        // Byte 8 zero is the form whose value lies inside the record at the offset read from +20.
        if (a && a[8] == 0) {
            std::uint8_t* value = a + get(a + 20, 2);
            if (rng() % 2) {
                // Either 6 or 8 bytes of the parent, so sometimes only the low part changes.
                mutateField(rng, value, end, rng() % 2 ? 6 : 8);
            } else if (value + 0x42 <= end) {
                value[0x41] = std::uint8_t(rng() % 4);
            }
        }
        break;
    }
    case 3: { // an attribute-list entry
        std::uint8_t* a = pick(0x20);
        if (a && a[8] == 0) {
            std::uint8_t* e = a + get(a + 20, 2);
            // The list ends at the value length read from +16, clipped to the record's end.
            const std::uint8_t* listEnd = std::min<const std::uint8_t*>(end, e + get(a + 16, 4));
            // Skips up to 15 entries by their length at +4; a length under 26 stops the walk at
            // the current entry.
            for (unsigned skip = rng() % 16; skip > 0 && e + 26 <= listEnd; --skip) {
                const std::size_t length = get(e + 4, 2);
                if (length < 26) {
                    break;
                }
                e += length;
            }
            static const int fields[][2] = {{0, 4},  {4, 2},  {6, 1}, {8, 8},
                                            {16, 6}, {22, 2}, {24, 2}};
            const auto& f = fields[rng() % 7];
            mutateField(rng, e + f[0], listEnd, f[1]);
        }
        break;
    }
    case 4: { // an entry of the index root
        std::uint8_t* a = pick(0x90);
        if (a && a[8] == 0) {
            // The node header begins 16 bytes into the value, and its first four bytes give the
            // offset of the first entry.
            std::uint8_t* node = a + get(a + 20, 2) + 16;
            if (node + 16 <= end) {
                std::uint8_t* e = node + get(node, 4);
                for (unsigned skip = rng() % 8; skip > 0 && e + 16 <= end; --skip) {
                    const std::size_t length = get(e + 8, 2);
                    // Stops on a length under 16, or on an entry with bit 2 set at +12, so the
                    // walk never steps past that entry.
                    if (length < 16 || (get(e + 12, 2) & 2)) {
                        break;
                    }
                    e += length;
                }
                static const int fields[][2] = {{0, 8}, {8, 2}, {10, 2}, {12, 2}, {16, 8}, {80, 1}};
                const auto& f = fields[rng() % 6];
                mutateField(rng, e + f[0], end, f[1]);
            }
        }
        break;
    }
    case 5: { // a runlist
        std::uint8_t* a = pick(0);
        const std::uint8_t* attrEnd =
            a ? std::min<const std::uint8_t*>(end, a + get(a + 4, 4)) : nullptr;
        if (a && a[8] == 1 && get(a + 32, 2) < std::size_t(attrEnd - a)) {
            std::uint8_t* runs = a + get(a + 32, 2);
            std::size_t length = 0;
            while (runs + length < attrEnd && runs[length] != 0) {
                // Each run's header byte gives two field sizes in its nibbles. Header 0x21 gives 1
                // + 1 + 2 = 4 bytes.
                length += 1 + (runs[length] & 0x0F) + (runs[length] >> 4);
            }
            // Counts the terminating zero byte too, clipped to the attribute; because the runlist
            // offset was checked to be inside the attribute, the length is at least 1.
            length = std::min<std::size_t>(length + 1, std::size_t(attrEnd - runs));
            if (length > 0) {
                runs[rng() % length] ^= std::uint8_t(1u << (rng() % 8));
            }
        }
        break;
    }
    default: { // size fields
        if (std::uint8_t* a = pick(0)) {
            if (a[8] == 1) {
                // Byte 8 equal to 1 is the form that carries a runlist; one of three 8-byte fields
                // at 40, 48 or 56 is changed.
                mutateField(rng, a + 40 + 8 * (rng() % 3), end, 8);
            } else {
                mutateField(rng, a + 16, end, 4);
            }
        }
        break;
    }
    }
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned seed) {
    std::minstd_rand rng(seed);
    if (rng() % 2 == 0 || size < 512) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    // Cluster size in bytes from the boot sector: 512 bytes per sector times 8 sectors gives 4096.
    const std::uint64_t cluster = get(data + 0x0B, 2) * data[0x0D];
    const auto perRecord = static_cast<signed char>(data[0x40]);
    const std::uint64_t recordSize =
        perRecord > 0 ? std::uint64_t(perRecord) * cluster : std::uint64_t(1) << (-perRecord & 31);
    const std::uint64_t mft = get(data + 0x30, 8) * cluster;
    // Only images whose records are 1024 to 4096 bytes, with at least two whole records after the
    // start offset, get structured damage.
    if (cluster == 0 || recordSize < 1024 || recordSize > 4096 || mft >= size ||
        (size - mft) / recordSize < 2) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    const std::uint64_t records = std::min<std::uint64_t>((size - mft) / recordSize, 4096);
    std::uint8_t* record = data + mft + (rng() % records) * recordSize;
    if (rng() % 8 == 0) { // a record copied into another slot
        // memmove, since both picks may name the same slot. The copy brings the other record's
        // update sequence along, so no Block is needed.
        std::memmove(record, data + mft + (rng() % records) * recordSize, recordSize);
        return size;
    }
    // Now and then an index block instead: the first "INDX" at a cluster
    // boundary from a random one.
    std::uint8_t* block = record;
    std::size_t blockSize = recordSize;
    if (rng() % 4 == 0) {
        const std::uint64_t clusters = size / cluster;
        // Scans every cluster once, wrapping around from a random start; if no "INDX" with 4096
        // bytes left is found, the record stays the target.
        for (std::uint64_t c = rng() % clusters, tries = 0; tries < clusters; ++tries) {
            std::uint8_t* p = data + ((c + tries) % clusters) * cluster;
            if (std::memcmp(p, "INDX", 4) == 0 && std::size_t(data + size - p) >= 4096) {
                block = p;
                blockSize = 4096;
                break;
            }
        }
    }
    if (std::memcmp(block, "FILE", 4) != 0 && std::memcmp(block, "INDX", 4) != 0) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    Block fixed(block, blockSize);
    // An invalid block was not touched by the constructor, so falling back leaves no half-done
    // change.
    if (!fixed.valid()) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    if (block[0] == 'F') {
        mutateRecord(rng, block, blockSize);
    } else {
        // An index block's entries: its node header follows the 24-byte header.
        std::uint8_t* node = block + 24;
        std::uint8_t* e = node + get(node, 4);
        const std::uint8_t* end = block + blockSize;
        for (unsigned skip = rng() % 16; skip > 0 && e + 16 <= end; --skip) {
            const std::size_t length = get(e + 8, 2);
            if (length < 16 || (get(e + 12, 2) & 2)) {
                break;
            }
            e += length;
        }
        static const int fields[][2] = {{0, 8}, {8, 2}, {10, 2}, {12, 2}, {16, 8}, {80, 1}};
        const auto& f = fields[rng() % 6];
        mutateField(rng, e + f[0], end, f[1]);
    }
    // One time in eight the restored bytes stay at the sector ends, which no longer carry the
    // sequence number.
    if (rng() % 8 != 0) {
        fixed.seal();
    }
    // Structured mutations never change the input's length.
    return size;
}
