// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One stream's line in the scan's and the hash verb's JSON and CSV output.

#include <cstdint>
#include <string>

#include "tarnwick/engine/stream_facts.h"

namespace tarnwick::cli {

// The members after "file", "stream" and "size": kind, mime, description,
// the hashes asked for, and "zone" for a Zone.Identifier stream: an object
// of the mark's keys (ZoneId as a number, ZoneName added) or null with
// "zone_problem" when the stream is not a well-formed mark. Starts with ','.
// more: members of the scan's own (",\"known\":..."), put after description.
std::string factsJsonMembers(const StreamFacts& facts, HashChoice hashes,
                             const std::string& more = {});

// The hash members only (",\"md5\":...").
std::string hashJsonMembers(const StreamFacts& facts, HashChoice hashes);

// more: the scan's own columns after reference (names, then each row's
// fields, already CSV-quoted and each led by ',').
std::string csvHeader(const std::string& more = {});
// reference: the file's MFT reference ("1234-5"), empty when not known.
std::string csvRow(const std::u16string& file, const std::u16string& stream, std::int64_t size,
                   const StreamFacts& facts, const std::string& reference,
                   const std::string& more = {});

} // namespace tarnwick::cli
