// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alternate data streams of one file or folder: listing, reading and
// removing them through the platform's backup and stream-path services.
//
// Failures come back as results: EnumStreams returns false, or reports what
// it could not list through the skipped-entry list and keeps the rest,
// ReadStream returns false with the content untouched when the stream cannot
// be opened, DeleteStream returns false. The one exception is a read that
// fails after the stream was opened: StreamReadError, "%d: %s" with the
// system's error code and text.

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {

// One named stream. The name is kept whole in UTF-16 so that every stream
// that is listed can also be read and deleted.
struct TADSObject {
    std::u16string Name; // without the leading colon and the stream type
    std::int64_t Size = 0;
    friend bool operator==(const TADSObject&, const TADSObject&) = default;
};

using TADSObjectArray = std::vector<TADSObject>;

class StreamReadError : public std::runtime_error {
public:
    StreamReadError(std::uint32_t code, const std::u16string& systemText);
    std::uint32_t code() const { return code_; }

private:
    std::uint32_t code_;
};

class TFileADS {
public:
    // Stores the path; touches nothing on disk. A folder may end in a backslash.
    explicit TFileADS(std::u16string fileName) : FileName(std::move(fileName)) {}

    const std::u16string FileName;

    // Appends one entry per named stream, in the order the backup image lists them.
    // False when the file cannot be opened (the platform's last error says why).
    // A list that breaks off keeps what was listed and is reported through
    // platform::reportSkippedEntry, as is a stream whose name cannot be read.
    bool EnumStreams(TADSObjectArray& streams) const;

    // Reads up to count bytes of the stream FileName + suffix (suffix is ":name").
    // False, content unchanged, when the stream cannot be opened.
    bool ReadStream(const std::u16string& suffix, std::vector<std::uint8_t>& content,
                    std::int64_t count) const;

    // Reads the stream in bounded chunks and hands each to sink; sink returns
    // false to stop early. False when the stream cannot be opened.
    bool ReadStreamChunks(const std::u16string& suffix,
                          const std::function<bool(std::span<const std::uint8_t>)>& sink,
                          std::uint64_t maxBytes = UINT64_MAX) const;

    // Deletes the stream called exactly `name` and nothing else. With a
    // fileReference (a listing's fileId) only while the path still leads to
    // that file. True only once the platform has read the file again and
    // proven the delete (proveDelete: that stream gone, every other as
    // before, the same file).
    bool DeleteStream(const std::u16string& name, std::uint64_t fileReference = 0) const;

    // The file part of a stream path: a drive root keeps its backslash ("C:\"),
    // any other folder loses its trailing one.
    static std::u16string StreamOwnerPath(const std::u16string& fileName);
    // fileName, a colon and the stream name.
    static std::u16string StreamPath(const std::u16string& fileName, const std::u16string& name);
};

} // namespace tarnwick
