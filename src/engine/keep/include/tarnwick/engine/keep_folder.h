// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A folder where streams are kept before they are deleted, and read back
// from for a restore. The folder is held by a descriptor for the whole run;
// copies are new files made with O_EXCL beside manifest.jsonl, never
// following a link and never replacing anything. A copy counts as kept only
// once it is flushed, read back from the disk with the SHA-256 it was written
// with, and its manifest line is appended and flushed: its stream may be
// deleted then, and only then.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/engine/kept_streams.h"

namespace tarnwick {

class KeepFolder {
public:
    // Opens the folder for keeping (created, mode 0700, when it does not
    // exist; a link in its place is refused) or, with `forReading`, for a
    // restore. Null and `why` when it cannot be used.
    static std::unique_ptr<KeepFolder> open(const std::string& path, bool forReading,
                                            std::string& why);
    ~KeepFolder();
    KeepFolder(const KeepFolder&) = delete;
    KeepFolder& operator=(const KeepFolder&) = delete;

    // Copies the bytes of the stream `file`:`stream` (read through the
    // platform) into a new file of the folder. False with `why`; nothing is
    // left behind then.
    bool copy(const std::u16string& file, const std::u16string& stream, std::uint64_t reference,
              std::uint64_t volumeSerial, std::string& why);
    // Makes every copy since the last commit durable and checked (see
    // above). One entry per copy, in order: empty when it is kept, else why
    // not (its stream must not be deleted).
    std::vector<std::string> commit();

    // The kept copy of `entry`, whole, checked against the entry's size and
    // SHA-256. False with `why` (a copy altered since, or missing).
    bool read(const KeptStream& entry, std::vector<std::uint8_t>& bytes, std::string& why) const;

    const std::string& path() const { return path_; }

private:
    KeepFolder(std::string path, int folder) : path_(std::move(path)), folder_(folder) {}
    struct Pending {
        KeptStream entry;
        std::string error;
    };
    std::string path_;
    int folder_ = -1;
    int manifest_ = -1; // opened at the first commit
    std::vector<Pending> pending_;
};

// The SHA-256 of bytes, 64 lower-case hex digits.
std::string sha256Hex(const std::vector<std::uint8_t>& bytes);

} // namespace tarnwick
