// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The manifest of a folder of kept streams: one JSON Lines record per stream
// copied there before it was deleted. A manifest may have been edited since,
// so reading one checks every member; its names are exact (UTF-16 units,
// "\udXXX" for an unpaired surrogate) and its "copy" is only ever a name this
// program gives (isKeptCopyName), never a path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr const char* keptManifestName = "manifest.jsonl";

struct KeptStream {
    std::uint64_t volumeSerial = 0; // the NTFS volume's 64-bit serial number
    std::uint64_t reference = 0;    // the file's record | sequence << 48
    std::u16string file;            // its volume path when kept, for people
    std::u16string stream;          // the stream's exact name
    std::uint64_t size = 0;
    std::string sha256; // 64 lower-case hex digits
    std::string time;   // when kept, UTC: 2026-12-16T01:30:00Z
    std::string copy;   // the kept copy's file name in the folder
};

// {"volume_serial":"0123456789ABCDEF","reference":"64-1","file":...,
// "stream":...,"size":N,"sha256":...,"time":...,"copy":"64-1.1"} and "\n".
std::string manifestLine(const KeptStream& kept);

// The record on one line; nullopt with `why` when a member is missing or
// malformed.
std::optional<KeptStream> parseManifestLine(std::string_view line, std::string& why);

// "RECORD-SEQUENCE.N": the only names kept copies are given or read by.
bool isKeptCopyName(std::string_view name);

} // namespace tarnwick
