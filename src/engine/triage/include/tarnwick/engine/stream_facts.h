// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything the triage views tell about one stream, gathered in one pass over
// its bytes: the kind of content (from the first few KiB), the decoded download
// mark for a Zone.Identifier stream, and MD5 and SHA-256 when asked for. The
// stream is only read; without hashes only its head is read.
//
// Failure: `error` holds a readable reason (no error numbers) and the other
// fields say what was learnt before it; hashes are empty then.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tarnwick/engine/content_kind.h"
#include "tarnwick/engine/zone_identifier.h"

namespace tarnwick {

struct HashChoice {
    bool md5 = false;
    bool sha256 = false;
    bool sha1 = false;
    // Whether the content's kind is wanted: asking the system's database
    // costs far more than reading a small stream, and a digest needs none.
    bool classify = true;
    bool any() const { return md5 || sha256 || sha1; }
};

struct StreamFacts {
    ContentKind content; // left empty when the kind was not asked for
    // Set for a stream named Zone.Identifier; isMark tells whether it has the
    // shape of a download mark.
    std::optional<ZoneMark> zone;
    std::string md5;    // 32 lower-case hex digits, when asked and read whole
    std::string sha256; // 64 lower-case hex digits, likewise
    std::string sha1;   // 40 lower-case hex digits, likewise
    std::string error;  // why the stream could not be read (whole)

    bool isMark() const { return zone && zone->isMark; }
    // "executable", "script", "mark" (a well-formed download mark), or the
    // content category ("text", "image", "data", "empty").
    std::string kindName() const;
};

// Reads the stream file + ":" + name. progress, when set, is told the bytes
// read so far and returns false to stop (error is then "stopped").
StreamFacts examineStream(const std::u16string& file, const std::u16string& name, HashChoice hashes,
                          const std::function<bool(std::uint64_t)>& progress = {});

// The same facts for bytes already in memory (the whole stream).
StreamFacts examineBytes(const std::u16string& name, std::span<const std::uint8_t> bytes,
                         HashChoice hashes);

} // namespace tarnwick
