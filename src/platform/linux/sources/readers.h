#pragma once
// The individual readers of a source stack (see reader.h for the stack).

#include <memory>
#include <string>
#include <vector>

#include "reader.h"

namespace tarnwick::platform::linux_layer::sources {

// The last part of a path, for messages.
std::string baseName(const std::string& path);

// A file or block device as it is. For writing, a block device is opened
// exclusively (O_EXCL): the kernel refuses while anything has it mounted.
std::unique_ptr<Reader> openRaw(const std::string& path, bool forWriting, std::string& error);
// A raw reader for writing over a descriptor a write session holds; takes
// ownership of `fd` (a duplicate of the session's).
std::unique_ptr<Reader> openRawForWriting(const std::string& path, int fd, std::string& error);
// The writable stack of a claimed source: a raw reader over a duplicate of
// spec.claimedDescriptor (null and EPERM without one).
std::unique_ptr<Reader> openClaimed(const SourceSpec& spec, std::string& error);
// The file descriptor of a raw reader, for probing; -1 for any other reader.
int rawDescriptor(const Reader& reader);

// The segments of a split raw set ("disk.001", "disk.002", ...), in order,
// when `path` is the first of at least two; empty otherwise.
std::vector<std::string> splitSegments(const std::string& path);
std::unique_ptr<Reader> openSplitRaw(const std::vector<std::string>& segments, std::string& error);

// Container formats decoded by their Debian libraries; read-only.
Container detectContainer(const std::string& path);
std::unique_ptr<Reader> openEwf(const std::string& path, std::string& error);
std::unique_ptr<Reader> openVhdi(const std::string& path, std::string& error);
std::unique_ptr<Reader> openVmdk(const std::string& path, std::string& error);
std::unique_ptr<Reader> openQcow(const std::string& path, std::string& error);

// A reader that forwards to `reader`, which must outlive it.
std::unique_ptr<Reader> borrowReader(Reader& reader);

// A window [offset, offset + length) of another reader, clipped to its end.
std::unique_ptr<Reader> openWindow(std::unique_ptr<Reader> disk, std::uint64_t offset,
                                   std::uint64_t length, std::string description);

// Shadow-copy stores of an NTFS volume. storeCount is -1 with a reason when
// the volume cannot be examined, 0 when it holds none.
struct StoreInfo {
    std::uint64_t creationTime = 0; // FILETIME ticks
    bool inVolumeData = true;       // false: the store is marked offline
};
std::vector<StoreInfo> listShadowStores(Reader& volume, std::string& error);
std::unique_ptr<Reader> openShadowStore(std::unique_ptr<Reader> volume, int store,
                                        std::string& error);

} // namespace tarnwick::platform::linux_layer::sources
