// SPDX-License-Identifier: GPL-3.0-or-later
// Dynamic and differencing VHDs are read by their own block table and sector
// bitmaps. Debian 12's libvhdi tests a sector's bit as `byte >> (7 - bit)`
// without `& 1`, so a differencing child that holds single 512-byte sectors
// of a 4 KiB cluster gives the child's unwritten sectors instead of the
// parent's: wrong bytes without an error.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "beside_files.h"
#include "readers.h"
#include "vhd_structures.h"

namespace tarnwick::sources {

namespace {

// Reads dynamic and differencing VHD images through their own block table and sector bitmaps.
// readVhdFooter finds the footer at the end of the file, or the copy in its first sector.
// openSparseVhd checks the dynamic header, the block table and any parent chain against the file's
// size, then hands the descriptor to SparseVhdReader. The reader maps each offset to a block,
// reads that block's bitmap, and takes sectors whose bit is set from the child and the rest from
// the parent, or zeros when there is none. Parents open through openVhdi one depth deeper, bounded
// by maxParentDisks.
constexpr std::uint32_t unallocated = 0xFFFFFFFFu;
constexpr std::uint64_t sector = 512;

// A short read counts as failure, so callers never see a partial buffer as success.
bool readExactly(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
    return preadAll(fd, buffer, count, offset) == std::int64_t(count);
}

// Owns the image's descriptor and its parent reader; holds one big-endian-decoded table entry per
// block of the disk.
class SparseVhdReader final : public Reader {
public:
    // The bitmap has one bit per 512-byte sector, rounded up to whole sectors: a 2 MiB block has
    // 4096 sectors, 512 bytes of bitmap, one sector.
    SparseVhdReader(std::string path, int fd, std::uint64_t size, std::uint32_t blockSize,
                    std::vector<std::uint32_t> table, std::unique_ptr<Reader> parent)
        : path_(std::move(path)), fd_(fd), size_(size), blockSize_(blockSize),
          bitmapBytes_((blockSize / sector / 8 + sector - 1) / sector * sector),
          table_(std::move(table)), parent_(std::move(parent)) {
        // Blocks under 4 KiB round to zero bitmap bytes: 512 gives 1/8 = 0, (0 + 511) / 512 * 512
        // = 0, so one sector is the floor.
        bitmapBytes_ = std::max<std::uint64_t>(bitmapBytes_, sector);
    }
    ~SparseVhdReader() override { ::close(fd_); }

    // Reads past the end return 0. A request is served one block at a time. For each block, the
    // data comes from the parent when the block is unallocated, and otherwise from runs of the
    // block's bitmap.
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        if (offset >= size_) {
            return 0;
        }
        // Clipped to the disk's end, so at / blockSize_ below always stays inside table_.
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::vector<std::uint8_t> bitmap;
        for (std::size_t done = 0; done < count;) {
            const std::uint64_t at = offset + done;
            const std::uint64_t within = at % blockSize_;
            // n stops at the block's end: with 2 MiB blocks, a read at offset 2 MiB - 100 takes
            // 100 bytes here.
            const std::size_t n =
                std::size_t(std::min<std::uint64_t>(count - done, blockSize_ - within));
            const std::uint32_t entry = table_[std::size_t(at / blockSize_)];
            if (entry == unallocated) {
                if (!fromParent(out + done, n, at)) {
                    return -1;
                }
                done += n;
                continue;
            }
            // The entry is a sector number; the block's bitmap sits there, followed by its data.
            const std::uint64_t base = std::uint64_t(entry) * sector;
            bitmap.resize(std::size_t(bitmapBytes_));
            // Read afresh for every allocated block the request touches.
            if (!readExactly(fd_, bitmap.data(), bitmap.size(), base)) {
                errno = EIO;
                return -1;
            }
            // Runs of sectors whose bits agree: one read each, from the
            // child's block where the bit is set, from the parent where not.
            const auto inChild = [&](std::uint64_t position) {
                // The sector's index within the block; bit 7 of byte 0 is its first sector.
                const std::uint64_t s = (within + position) / sector;
                return (bitmap[std::size_t(s / 8)] >> (7 - s % 8) & 1) != 0;
            };
            for (std::size_t pos = 0; pos < n;) {
                const bool child = inChild(pos);
                std::size_t end = pos;
                while (end < n && inChild(end) == child) {
                    // end moves to the next sector boundary of the block. With within = 1000 and
                    // end = 0 it becomes 1000 / 512 * 512 + 512 - 1000 = 24, which puts it at
                    // block offset 1024, the start of sector 2.
                    end = std::size_t(std::min<std::uint64_t>(n, (within + end) / sector * sector +
                                                                     sector - within));
                }
                const std::size_t length = end - pos;
                if (child) {
                    if (!readExactly(fd_, out + done + pos, length,
                                     base + bitmapBytes_ + within + pos)) {
                        errno = EIO;
                        return -1;
                    }
                } else if (!fromParent(out + done + pos, length, at + pos)) {
                    return -1;
                }
                pos = end;
            }
            done += n;
        }
        return std::int64_t(count);
    }
    std::uint64_t size() const override { return size_; }
    std::string description() const override { return baseName(path_) + " (VHD)"; }

private:
    // The parent's bytes, or zeros for a dynamic disk's unwritten sectors.
    bool fromParent(std::uint8_t* out, std::size_t count, std::uint64_t offset) {
        // No parent means a dynamic disk, whose unwritten sectors read as zeros.
        if (!parent_) {
            std::memset(out, 0, count);
            return true;
        }
        for (std::size_t done = 0; done < count;) {
            // Loops because the parent may return fewer bytes than asked.
            const std::int64_t got = parent_->read(out + done, count - done, offset + done);
            if (got <= 0) {
                // An end of data from the parent is reported as EIO; a failure keeps the parent's
                // errno.
                errno = got < 0 ? errno : EIO;
                return false;
            }
            done += std::size_t(got);
        }
        return true;
    }

    std::string path_;
    int fd_;
    std::uint64_t size_;
    std::uint64_t blockSize_;
    std::uint64_t bitmapBytes_;
    std::vector<std::uint32_t> table_;
    std::unique_ptr<Reader> parent_;
};

bool allZero(const std::array<std::uint8_t, 16>& id) {
    return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

} // namespace

// The footer from the end is tried first; the reason reported is that copy's reason.
std::optional<VhdFooter> readVhdFooter(int fd, std::uint64_t fileSize, std::string& reason) {
    // The footer is the last sector; a dynamic disk keeps a copy in its
    // first, which stands in when the end is damaged or cut off.
    std::uint8_t bytes[vhdFooterSize];
    std::string lastReason;
    if (fileSize >= vhdFooterSize &&
        readExactly(fd, bytes, sizeof bytes, fileSize - sizeof bytes)) {
        if (auto footer = decodeVhdFooter(bytes, lastReason)) {
            return footer;
        }
    }
    // A fixed disk's first sector is disk data, so a copy found there is taken only for other disk
    // types.
    if (readExactly(fd, bytes, sizeof bytes, 0)) {
        std::string firstReason;
        if (auto footer = decodeVhdFooter(bytes, firstReason);
            footer && footer->diskType != VhdDiskType::Fixed) {
            return footer;
        }
    }
    reason = lastReason.empty() ? "no VHD footer" : lastReason;
    return std::nullopt;
}

// Takes ownership of fd: Closer closes it on every failure, and it passes to the reader only on
// success.
std::unique_ptr<Reader> openSparseVhd(int fd, const std::string& path, const VhdFooter& footer,
                                      int depth, std::string& error) {
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } owned{fd};
    const auto fail = [&](const std::string& reason) {
        error = path + ": " + reason;
        return nullptr;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fail(std::strerror(errno));
    }
    const std::uint64_t fileSize = std::uint64_t(st.st_size);
    std::uint8_t headerBytes[vhdDynamicHeaderSize];
    // The header offset is checked against the file before reading, so a damaged footer gives a
    // message rather than a stray read.
    if (footer.dataOffset > fileSize ||
        !readExactly(fd, headerBytes, sizeof headerBytes, footer.dataOffset)) {
        return fail("not a readable VHD image (its dynamic header lies past the end of the file)");
    }
    std::string reason;
    const auto header = decodeVhdDynamicHeader(headerBytes, reason);
    if (!header) {
        return fail("not a readable VHD image (" + reason + ")");
    }
    // Rounds up: a 5 MiB disk with 2 MiB blocks needs 3 entries.
    const std::uint64_t blocks = (footer.currentSize + header->blockSize - 1) / header->blockSize;
    if (blocks > header->maxTableEntries) {
        return fail("not a readable VHD image (its block table is shorter than the disk)");
    }
    // Compared by subtraction, so a large table offset cannot overflow the sum.
    if (header->tableOffset > fileSize || blocks * 4 > fileSize - header->tableOffset) {
        return fail("the image is truncated: its block table lies past the end of the file");
    }
    std::vector<std::uint8_t> raw(std::size_t(blocks * 4));
    if (!readExactly(fd, raw.data(), raw.size(), header->tableOffset)) {
        return fail("its block table cannot be read (" + std::string(std::strerror(errno)) + ")");
    }
    const std::uint64_t bitmapBytes = std::max<std::uint64_t>(
        sector, (header->blockSize / sector / 8 + sector - 1) / sector * sector);
    std::vector<std::uint32_t> table(static_cast<std::size_t>(blocks));
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = std::uint32_t(raw[4 * i]) << 24 | std::uint32_t(raw[4 * i + 1]) << 16 |
                   std::uint32_t(raw[4 * i + 2]) << 8 | raw[4 * i + 3];
        // Each allocated block's bitmap and data must fit inside the file, so later reads fail
        // only on I/O errors.
        if (table[i] != unallocated &&
            std::uint64_t(table[i]) * sector + bitmapBytes + header->blockSize > fileSize) {
            return fail("the image is truncated: block " + std::to_string(i) +
                        " lies past the end of the file");
        }
    }

    std::unique_ptr<Reader> parent;
    if (footer.diskType == VhdDiskType::Differencing) {
        if (depth >= maxParentDisks) {
            return fail("more than " + std::to_string(maxParentDisks) + " parent disks");
        }
        const std::string parentPath = besideChild(path, header->parentName);
        if (parentPath.empty()) {
            return fail("a differencing disk whose parent is not named");
        }
        const std::string parentName = baseName(parentPath);
        // The parent is opened here only to read its footer, then closed; openVhdi opens it again
        // by path.
        const int parentFd = openBeside(folderOf(path), parentPath, reason);
        if (parentFd < 0) {
            return fail("its parent disk " + parentName + " cannot be opened (" + reason + ")");
        }
        struct stat parentSt {};
        ::fstat(parentFd, &parentSt);
        const auto parentFooter = readVhdFooter(parentFd, std::uint64_t(parentSt.st_size), reason);
        ::close(parentFd);
        if (!parentFooter) {
            return fail(parentName + " is not its parent disk (" + reason + ")");
        }
        // A parent identifier of all zeros skips this comparison; the sizes are still checked.
        if (!allZero(header->parentId) && header->parentId != parentFooter->uniqueId) {
            return fail(parentName + " is not its parent disk (the identifiers differ)");
        }
        if (parentFooter->currentSize != footer.currentSize) {
            return fail(parentName + " is not its parent disk (the disk sizes differ)");
        }
        parent = openVhdi(parentPath, error, depth + 1);
        if (!parent) {
            const std::string prefix = parentPath + ": ";
            // Strips the parent's own path prefix from its error, so the message does not name the
            // path twice.
            const std::string inner =
                error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
            return fail("its parent disk " + parentName + " cannot be opened (" + inner + ")");
        }
        // Checked again against the reader that was actually opened, not only its footer.
        if (parent->size() != footer.currentSize) {
            return fail(parentName + " is not its parent disk (the disk sizes differ)");
        }
    }
    // From here the reader owns the descriptor, and Closer leaves it open.
    owned.fd = -1;
    return std::make_unique<SparseVhdReader>(path, fd, footer.currentSize, header->blockSize,
                                             std::move(table), std::move(parent));
}

} // namespace tarnwick::sources
