// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a stream holds, judged from its first bytes only: a MIME type, a short
// description, and whether the bytes are executable code or a script, however
// the stream is called. On Linux libmagic gives the MIME type and the
// description; our own signature checks (PE/MZ, ELF, Mach-O, shebang and the
// Windows script languages) decide the executable and script flags on every
// system, so the answer does not depend on the magic database's version.
//
// Nothing here fails or throws; an unreadable head is classified as given.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// How much of a stream the classifier looks at.
inline constexpr std::size_t contentHeadBytes = 8 * 1024;

enum class ContentCategory { Empty, Executable, Script, Text, Image, Data };

struct ContentKind {
    ContentCategory category = ContentCategory::Empty;
    std::string mime;        // "application/x-dosexec", "text/plain", ...
    std::string description; // "PE32 executable (GUI) Intel 80386, for MS Windows"
    bool isExecutable() const { return category == ContentCategory::Executable; }
    bool isScript() const { return category == ContentCategory::Script; }
};

// Classifies up to the first contentHeadBytes of head (more is ignored).
ContentKind classifyContent(std::span<const std::uint8_t> head);

// "empty", "executable", "script", "text", "image", "data".
std::string_view categoryName(ContentCategory category);

} // namespace tarnwick
