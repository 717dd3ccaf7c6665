// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/content_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>

#include "magic_describe.h"

namespace tarnwick {

namespace {

// The MIME type and description pair that each guess hands back.
struct Signature {
    std::string mime;
    std::string description;
};

// Reads four bytes at `at`, least significant first; callers check that they lie within the span.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// The big-endian counterpart, so the magic values below compare exactly as the bytes are written.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]);
}

// Native code by its header: whatever libmagic makes of a truncated header,
// "MZ" at the start is what the Windows loader looks for.
std::optional<Signature> executableSignature(std::span<const std::uint8_t> b) {
    if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z') {
        if (b.size() >= 0x40) {
            // Offset 0x3C of the MZ header holds the offset of the PE signature; it is only read
            // when the head reaches that far.
            const std::uint32_t pe = le32(b, 0x3C);
            // The signature counts only when all four bytes of it fall inside the head, so a PE
            // header beyond the first contentHeadBytes is not seen.
            if (pe + 4 <= b.size() && std::memcmp(b.data() + pe, "PE\0\0", 4) == 0) {
                return Signature{"application/vnd.microsoft.portable-executable",
                                 "PE executable for MS Windows"};
            }
        }
        // An MZ start whose PE signature cannot be confirmed, including a head shorter than 0x40
        // bytes, is still executable code.
        return Signature{"application/x-dosexec", "MS-DOS or Windows executable (MZ)"};
    }
    if (b.size() >= 4 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') {
        return Signature{"application/x-executable", "ELF executable"};
    }
    if (b.size() >= 4) {
        const std::uint32_t magic = be32(b, 0);
        // Each value is listed together with its byte-reversed form, so both byte orders match.
        if (magic == 0xFEEDFACE || magic == 0xFEEDFACF || magic == 0xCEFAEDFE ||
            magic == 0xCFFAEDFE) {
            return Signature{"application/x-mach-binary", "Mach-O executable"};
        }
        // A universal binary shares its magic with Java class files; those
        // carry a major version of 45 or more where the former has its
        // (small) count of architectures.
        if (magic == 0xCAFEBABE && b.size() >= 8 && be32(b, 4) > 0 && be32(b, 4) < 45) {
            return Signature{"application/x-mach-binary", "Mach-O universal binary"};
        }
    }
    // Nothing matched: classifyContent then relies on libmagic's MIME type and the script checks.
    return std::nullopt;
}

// MIME types of native code that libmagic may report; classifyContent calls a head executable when
// libmagic reports one of these, even without a signature found here.
bool isExecutableMime(std::string_view mime) {
    constexpr std::array<std::string_view, 6> types = {
        "application/x-dosexec",    "application/vnd.microsoft.portable-executable",
        "application/x-executable", "application/x-pie-executable",
        "application/x-sharedlib",  "application/x-mach-binary"};
    return std::find(types.begin(), types.end(), mime) != types.end();
}

// Script MIME types from libmagic that mark a script when scriptLanguage finds no idiom.
bool isScriptMime(std::string_view mime) {
    constexpr std::array<std::string_view, 12> types = {
        "text/x-shellscript", "text/x-msdos-batch", "text/x-python",
        "text/x-perl",        "text/x-ruby",        "text/x-php",
        "text/x-tcl",         "text/x-lua",         "application/javascript",
        "text/javascript",    "text/x-awk",         "text/x-powershell"};
    return std::find(types.begin(), types.end(), mime) != types.end();
}

// The head as lower-case ASCII text, or nullopt when it is not text. UTF-16LE
// with its byte-order mark (how PowerShell and Notepad often save) is folded
// to the same form.
std::optional<std::string> textForm(std::span<const std::uint8_t> b) {
    std::string text;
    std::size_t start = 0;
    std::size_t step = 1;
    // With the UTF-16LE byte-order mark, the loop reads every second byte, starting after the
    // mark.
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        start = 2;
        step = 2;
    } else if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        start = 3;
    }
    std::size_t controls = 0;
    // With step 2, the bound leaves out a trailing odd byte, so b[i + 1] always exists.
    for (std::size_t i = start; i + step - 1 < b.size(); i += step) {
        const std::uint8_t c = b[i];
        // Each non-Latin unit becomes one space, so the text keeps one character per unit.
        if (step == 2 && b[i + 1] != 0) {
            text += ' '; // a non-Latin character: nothing the checks look for
            continue;
        }
        // A zero byte, or a zero UTF-16 unit, means binary data and not text.
        if (c == 0) {
            return std::nullopt;
        }
        if (c < 0x20 && c != '\r' && c != '\n' && c != '\t' && c != '\f') {
            ++controls;
        }
        text += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    // More than one control character in twenty means binary. Example: 2 in 50 characters gives 40
    // > 50, false, so it is text; 3 gives 60 > 50, so it is not.
    if (controls * 20 > text.size()) {
        return std::nullopt;
    }
    return text;
}

bool contains(const std::string& text, std::string_view what) {
    return text.find(what) != std::string::npos;
}

// A PowerShell cmdlet: one of the common approved verbs, '-', a noun.
bool hasCmdlet(const std::string& text) {
    constexpr std::array<std::string_view, 16> verbs = {
        "invoke-", "get-",    "set-", "new-",    "start-",     "write-",       "add-",  "remove-",
        "import-", "export-", "out-", "select-", "convertto-", "convertfrom-", "stop-", "test-"};
    int hits = 0;
    for (const auto verb : verbs) {
        // Every occurrence is tried, so the same cmdlet written twice gives two hits.
        for (auto at = text.find(verb); at != std::string::npos; at = text.find(verb, at + 1)) {
            // A verb inside a word or after '-' does not count; "forget-item" is not a cmdlet
            // because 'r' precedes "get-".
            const bool wordStart =
                at == 0 ||
                !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '-');
            const std::size_t noun = at + verb.size();
            std::size_t end = noun;
            while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            // The noun needs three letters or more: "get-help" counts, "set-ab" does not.
            if (wordStart && end - noun >= 3) {
                ++hits;
            }
        }
    }
    // Two hits suffice. A single hit also needs a '$' or a " -" somewhere in the text, as in
    // "get-childitem -recurse".
    return hits >= 2 || (hits == 1 && (contains(text, "$") || contains(text, " -")));
}

// Script languages Windows runs by extension alone, recognised by their
// idioms; libmagic calls most of them plain text.
std::optional<std::string> scriptLanguage(const std::string& text) {
    // Only a shebang at the very start counts, after any byte-order mark that textForm skipped.
    if (text.rfind("#!", 0) == 0) {
        return std::string("script");
    }
    if (contains(text, "<hta:application")) {
        return std::string("HTML application (HTA)");
    }
    // The checks run in order and the first match wins. JScript is tried before VBScript, since
    // both use "wscript."; JScript needs "var " or ");" beside it.
    if (contains(text, "activexobject(") ||
        (contains(text, "wscript.") && (contains(text, "var ") || contains(text, ");")))) {
        return std::string("JScript");
    }
    if (contains(text, "createobject(") || contains(text, "wscript.") ||
        contains(text, "on error resume next")) {
        return std::string("VBScript");
    }
    if (contains(text, "[cmdletbinding") || contains(text, "$psscriptroot") ||
        contains(text, "-executionpolicy") || hasCmdlet(text)) {
        return std::string("PowerShell");
    }
    // Leading blank lines and indentation are skipped before "@echo off" or "echo off" is
    // compared.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos &&
        (text.compare(first, 9, "@echo off") == 0 || text.compare(first, 8, "echo off") == 0)) {
        return std::string("batch");
    }
    return std::nullopt;
}

// Used for the MIME type and description only when libmagic gives no answer. A head that textForm
// accepts, but that matches no image signature, becomes text/plain.
Signature ownGuess(std::span<const std::uint8_t> b, const std::optional<std::string>& text) {
    static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= sizeof png && std::memcmp(b.data(), png, sizeof png) == 0) {
        return {"image/png", "PNG image data"};
    }
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        return {"image/jpeg", "JPEG image data"};
    }
    if (b.size() >= 6 &&
        (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0)) {
        return {"image/gif", "GIF image data"};
    }
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') {
        return {"image/bmp", "PC bitmap"};
    }
    if (text) {
        return {"text/plain", "text"};
    }
    return {"application/octet-stream", "data"};
}

} // namespace

// Data leaves the switch and shares the final return, which also covers any value outside the
// enum.
std::string_view categoryName(ContentCategory category) {
    switch (category) {
    case ContentCategory::Empty:
        return "empty";
    case ContentCategory::Executable:
        return "executable";
    case ContentCategory::Script:
        return "script";
    case ContentCategory::Text:
        return "text";
    case ContentCategory::Image:
        return "image";
    case ContentCategory::Data:
        break;
    }
    return "data";
}

ContentKind classifyContent(std::span<const std::uint8_t> head) {
    // Only the first contentHeadBytes are examined; a shorter span is used whole.
    head = head.first(std::min(head.size(), contentHeadBytes));
    ContentKind kind;
    if (head.empty()) {
        kind.mime = "inode/x-empty";
        kind.description = "empty";
        return kind;
    }
    const auto text = textForm(head);
    // libmagic's answer, when it has one, supplies the MIME type and description; ownGuess fills
    // in when it does not.
    const auto magic = detail::describeWithMagic(head);
    const Signature own = ownGuess(head, text);
    kind.mime = magic ? magic->mime : own.mime;
    kind.description = magic ? magic->description : own.description;

    // Our executable signature decides ahead of everything else: an MZ head is Executable whatever
    // libmagic says.
    if (const auto exe = executableSignature(head)) {
        kind.category = ContentCategory::Executable;
        // libmagic's wording is kept when it already names native code. Otherwise ours replaces
        // it. Example: magic says "ASCII text" for an MZ head, giving "MS-DOS or Windows
        // executable (MZ) (ASCII text)".
        if (!magic || !isExecutableMime(kind.mime)) {
            kind.mime = exe->mime;
            kind.description = magic && magic->description != "data"
                                   ? exe->description + " (" + magic->description + ")"
                                   : exe->description;
        }
        return kind;
    }
    // Native code that libmagic recognises but no signature here matches, such as a shared library
    // type.
    if (magic && isExecutableMime(kind.mime)) {
        kind.category = ContentCategory::Executable;
        return kind;
    }
    if (text) {
        // The script idioms are looked for only in a head that textForm accepts as text.
        if (const auto language = scriptLanguage(*text)) {
            kind.category = ContentCategory::Script;
            // A shebang leaves the description as it is; a named language is put in front, as in
            // "PowerShell script (text)".
            if (*language != "script") {
                kind.description = *language + " script (" + kind.description + ")";
            }
            return kind;
        }
    }
    // A script MIME type from libmagic counts even when no idiom matched, for example
    // text/x-python without a shebang.
    if (isScriptMime(kind.mime)) {
        kind.category = ContentCategory::Script;
        return kind;
    }
    if (kind.mime.rfind("image/", 0) == 0) {
        kind.category = ContentCategory::Image;
    } else if (kind.mime.rfind("text/", 0) == 0 || (!magic && text)) {
        kind.category = ContentCategory::Text;
    } else {
        kind.category = ContentCategory::Data;
    }
    return kind;
}

} // namespace tarnwick
