// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A source is opened as a stack of readers below libntfs-3g: the file or
// device, a container decoder when the content says so, a partition window,
// a shadow-copy store. Each reader knows offsets and sizes, none knows NTFS.
// Only a raw file or block device, or a window on one, can be written.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::sources {

class Reader {
public:
    virtual ~Reader() = default;

    // Reads up to `count` bytes at `offset`; fewer only at the end, 0 past it.
    // -1 with errno set when the bytes cannot be read.
    virtual std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) = 0;
    // Writes all `count` bytes or fails with -1 and errno (EROFS unless the
    // reader was opened for writing).
    virtual std::int64_t write(const void* buffer, std::size_t count, std::uint64_t offset);
    virtual int sync() { return 0; }
    virtual std::uint64_t size() const = 0;
    virtual bool writable() const { return false; }
    // For labels and messages: "disk.vhdx (VHDX)", "disk.img, partition 2".
    virtual std::string description() const = 0;
};

enum class Container { Raw, SplitRaw, Ewf, Vhd, Vhdx, Vmdk, Qcow };

// Short format name for messages and labels ("E01", "VHDX", "raw").
const char* containerName(Container container);
// Whether a volume inside this container may ever be written.
bool containerWritable(Container container);

// How to rebuild one volume's reader stack: enough to open it again, for
// reading or (raw only) for a confirmed delete.
struct SourceSpec {
    std::string hostPath; // absolute; the first file of a split or segmented set
    Container container = Container::Raw;
    bool blockDevice = false;
    int partition = 0;           // number in the partition table; 0 = the whole source
    std::uint64_t offset = 0;    // partition window in the decoded disk
    std::uint64_t length = 0;    // 0 = to the end
    int store = -1;              // shadow-copy store index; -1 = the live volume
    std::uint64_t storeTime = 0; // the store's creation time (FILETIME ticks)
    // For writing: the descriptor a write session opened, checked and
    // locked. The stack writes through a duplicate of it, never through a
    // fresh open of the name, which may lead elsewhere by then.
    int claimedDescriptor = -1;

    // Set when a raw volume must still never be written: "the image is
    // truncated: 1000 bytes of 2000".
    std::string readOnlyReason;

    bool writable() const {
        return containerWritable(container) && store < 0 && readOnlyReason.empty();
    }
    // Why a volume that is not writable is not: "a shadow copy is never
    // written", "a volume inside a VHDX image is never written", or the reason above.
    std::string whyReadOnly() const;
    // "disk.vhdx (VHDX), partition 2, shadow copy 2020-07-25 12:26:04 UTC";
    // a raw image or device names no format: "disk.img, partition 1".
    std::string label() const;
    // The same with the source's whole path, for messages.
    std::string where() const;
};

// Opens the stack for `spec`. For writing only when spec.writable() and
// through spec.claimedDescriptor (EPERM without one).
// Null and a message naming the source and the reason on failure.
std::unique_ptr<Reader> openSource(const SourceSpec& spec, bool forWriting, std::string& error);

// What a source holds.
struct SourceSurvey {
    std::vector<SourceSpec> volumes; // NTFS partitions in table order, then shadow stores
    std::vector<std::string> notes;  // what was passed over, and why
    std::string error;               // set when the source cannot be used at all
};

// Examines a file or block device: its container format by content, its
// partition table, which partitions hold NTFS and which shadow-copy stores
// each holds. Reads only.
SourceSurvey surveySource(const std::string& hostPath);

} // namespace tarnwick::sources
