#pragma once
// A volume behind one drive letter of the Linux drive table. Paths given to a
// volume are relative to its root, backslash-separated, starting with "\"
// ("\" is the root). Operations return 0 or a system error code.

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform::linux_layer {

struct StreamInfo {
    std::u16string name; // empty for the main data
    std::uint64_t size = 0;
};

struct FileStreams {
    bool isDirectory = false;
    std::vector<StreamInfo> streams; // attribute order, main data first when present
};

class Volume {
public:
    virtual ~Volume() = default;

    virtual VolumeInformation information() = 0;
    virtual DriveType driveType() = 0;
    virtual DWORD diskFreeSpace(DWORD& sectorsPerCluster, DWORD& bytesPerSector,
                                DWORD& freeClusters, DWORD& totalClusters) = 0;

    // Appends the folder's entries, without "." and "..".
    virtual DWORD list(const std::u16string& folder, std::vector<FindData>& entries) = 0;
    virtual DWORD stat(const std::u16string& path, FindData& entry) = 0;
    virtual DWORD streams(const std::u16string& path, FileStreams& result) = 0;
    // Reads from one stream ("" for the main data) at an offset.
    virtual DWORD readStream(const std::u16string& path, const std::u16string& stream,
                             std::uint64_t offset, void* buffer, DWORD count, DWORD& got) = 0;
    // Removes exactly one named stream; the file and its other streams stay.
    virtual DWORD deleteStream(const std::u16string& path, const std::u16string& stream) = 0;
};

} // namespace tarnwick::platform::linux_layer
