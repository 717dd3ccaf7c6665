// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/known_streams.h"

#include <fstream>
#include <sstream>

#include "tarnwick/platform/text.h"

namespace tarnwick {

namespace {

// Stands for {GUID} in a folded pattern: a noncharacter, which the
// catalogue's text never carries (its lines are checked to be UTF-8 that
// does not hold one).
constexpr char16_t guidToken = 0xFFFF;
// The literal in a catalogue name that becomes guidToken; it is matched exactly, case included.
constexpr std::string_view guidText = "{GUID}";

// ASCII hex digits in either case; used both for GUIDs in names and for \x escapes.
bool isHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A braced GUID at the start of `name`: {8-4-4-4-12 hex digits}, 38 units.
bool startsWithGuid(std::u16string_view name) {
    // '{' at 0, dashes at 9, 14, 19 and 24, '}' at 37, hex everywhere else: runs of 8, 4, 4, 4 and
    // 12 digits.
    constexpr std::size_t length = 38;
    if (name.size() < length || name[0] != u'{' || name[length - 1] != u'}') {
        return false;
    }
    for (std::size_t i = 1; i < length - 1; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? name[i] != u'-' : !isHex(name[i])) {
            return false;
        }
    }
    return true;
}

// Every tab separates, so "a\tb\t" gives three fields, the last one empty, and a line with no tab
// gives one.
std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// The name field with its escapes undone, or a reason it cannot be.
std::string unescape(std::string_view field, std::string& problem) {
    // Only \\, \t and \xHH are escapes; every other byte passes as it is. "\x41" gives "A", while
    // "\x4" or "\x4g" fall through to the unknown-escape reason.
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (i + 1 >= field.size()) {
            problem = "a lone backslash at the end of the name";
            return {};
        }
        const char next = field[++i];
        if (next == '\\') {
            out += '\\';
        } else if (next == 't') {
            out += '\t';
        } else if (next == 'x' && i + 2 < field.size() && isHex(char16_t(field[i + 1])) &&
                   isHex(char16_t(field[i + 2]))) {
            const int value = std::stoi(std::string(field.substr(i + 1, 2)), nullptr, 16);
            // Refusing 00 keeps NUL out of names; refusing above 7f keeps an escape from producing
            // a lone byte that is not valid UTF-8.
            if (value == 0 || value > 0x7f) {
                problem = "\\x escapes only bytes 01 to 7f";
                return {};
            }
            out += char(value);
            i += 2;
        } else {
            problem = std::string("unknown escape \\") + next;
            return {};
        }
    }
    return out;
}

// `pattern` is already folded (ASCII lower case, guidToken for {GUID}); `name` is folded here one
// unit at a time. '?' takes one unit, guidToken one 38-unit braced GUID, '*' any run.
bool matchFrom(std::u16string_view pattern, std::u16string_view name) {
    // Iterative glob with one backtrack point for the last star: linear in
    // practice for the catalogue's short patterns.
    std::size_t p = 0, n = 0;
    std::size_t starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        // The star is recorded as the backtrack point and first matches nothing.
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
            continue;
        }
        // The token matches only a whole GUID starting here; otherwise it is compared as an
        // ordinary unit below.
        if (p < pattern.size() && pattern[p] == guidToken && startsWithGuid(name.substr(n))) {
            ++p;
            n += 38;
            continue;
        }
        if (p < pattern.size() &&
            (pattern[p] == u'?' || pattern[p] == platform::asciiLower(name[n]))) {
            ++p;
            ++n;
            continue;
        }
        // On a mismatch after a star, the star takes one more unit and matching resumes after it:
        // "a*c" against "abbc" retries from each b until "c" meets the last unit.
        if (starP == std::u16string_view::npos) {
            return false;
        }
        p = starP + 1;
        n = ++starN;
    }
    // Stars left at the end match the empty rest, so "com.apple.*" also matches "com.apple.".
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace

std::string_view knownClassName(KnownClass c) {
    switch (c) {
    case KnownClass::Protected:
        return "protected";
    case KnownClass::Mark:
        return "mark";
    case KnownClass::Benign:
        return "benign";
    case KnownClass::Unknown:
        break;
    }
    return "unknown";
}

// The inverse of knownClassName, exact and case-sensitive; any other word gives nullopt.
std::optional<KnownClass> knownClassOf(std::string_view name) {
    for (const auto c :
         {KnownClass::Protected, KnownClass::Mark, KnownClass::Benign, KnownClass::Unknown}) {
        if (knownClassName(c) == name) {
            return c;
        }
    }
    return std::nullopt;
}

// `pattern` must already be folded the way addText folds catalogue names.
bool knownPatternMatches(std::u16string_view pattern, std::u16string_view name) {
    return matchFrom(pattern, name);
}

void KnownStreams::add(KnownStream entry, std::u16string folded, bool pattern) {
    // An exact name already present has its entry replaced in its slot, so the later catalogue's
    // line wins and the index held in exact_ stays valid.
    if (!pattern) {
        if (const auto it = exact_.find(folded); it != exact_.end()) {
            entries_[it->second] = std::move(entry);
            return;
        }
        exact_.emplace(std::move(folded), entries_.size());
        entries_.push_back(std::move(entry));
        return;
    }
    // A pattern already present, compared by folded form, has its entry replaced too and keeps its
    // place in the order patterns are tried.
    for (const auto& known : patterns_) {
        if (known.folded == folded) {
            entries_[known.entry] = std::move(entry);
            return;
        }
    }
    // A later catalogue's patterns are tried before an earlier one's, in
    // their own order: a user's "com.apple.foo*" wins over "com.apple.*".
    patterns_.insert(patterns_.begin() + std::ptrdiff_t(patternInsert_++),
                     {std::move(folded), entries_.size()});
    entries_.push_back(std::move(entry));
}

void KnownStreams::addText(std::string_view text, const std::string& source,
                           std::vector<CatalogueProblem>& problems) {
    int number = 0;
    // Reset for each text, so its new patterns are inserted from the front in file order: patterns
    // A, B of a first catalogue and C, D of a second are tried as C, D, A, B.
    patternInsert_ = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Every line is counted from 1, comments and blanks included, so a problem names the line
        // as an editor shows it.
        ++number;
        // CRLF line endings are accepted.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto problem = [&](std::string reason) {
            problems.push_back({source, number, std::move(reason)});
        };
        // A line that does not come back byte for byte through decoding and re-encoding is
        // refused, as is one holding U+FFFF (EF BF BF), so guidToken can only come from {GUID}.
        if (platform::toUtf8(platform::fromUtf8(line)) != line ||
            line.find("\xEF\xBF\xBF") != std::string_view::npos) {
            problem("not UTF-8 text");
            continue;
        }
        const auto fields = splitTabs(line);
        // Name, class, writer and meaning; an extra tab or a missing field refuses the line.
        if (fields.size() != 4) {
            problem("expected 4 tab-separated fields (name, class, writer, meaning), found " +
                    std::to_string(fields.size()));
            continue;
        }
        std::string reason;
        const std::string name = unescape(fields[0], reason);
        if (!reason.empty()) {
            problem(reason);
            continue;
        }
        // Checked after unescaping, so an escaped ':' is refused too.
        if (name.empty() || name.find(':') != std::string::npos) {
            problem("an empty stream name or one with ':'");
            continue;
        }
        const auto cls = knownClassOf(fields[1]);
        if (!cls) {
            problem("unknown class '" + std::string(fields[1]) +
                    "' (use protected, mark, benign or unknown)");
            continue;
        }
        // {GUID} becomes its token; the rest is folded as names are compared.
        std::u16string folded;
        bool pattern = false;
        std::string_view rest = name;
        // "{GUID}.x*" folds to guidToken followed by ".x*" and is a pattern; "Foo" folds to "foo"
        // and stays an exact name.
        while (!rest.empty()) {
            if (rest.substr(0, guidText.size()) == guidText) {
                folded += guidToken;
                rest.remove_prefix(guidText.size());
                pattern = true;
                continue;
            }
            const auto next = rest.find(guidText);
            const std::u16string part =
                platform::asciiLower(platform::fromUtf8(rest.substr(0, next)));
            pattern = pattern || part.find_first_of(u"*?") != std::u16string::npos;
            folded += part;
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
        }
        // The entry keeps the unescaped name as written; only the lookup key is folded.
        add({name, *cls, std::string(fields[2]), std::string(fields[3])}, std::move(folded),
            pattern);
    }
}

void KnownStreams::addFile(const std::string& path, std::vector<CatalogueProblem>& problems) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        problems.push_back({path, 0, "the file cannot be read"});
        return;
    }
    addText(text.str(), path, problems);
}

const KnownStream* KnownStreams::find(std::u16string_view name) const {
    if (entries_.empty()) {
        return nullptr;
    }
    // Exact names are looked up first by folded key, then patterns in try order, the first match
    // winning; matchFrom gets the unfolded name because it folds each unit itself.
    const std::u16string folded = platform::asciiLower(name);
    if (const auto it = exact_.find(folded); it != exact_.end()) {
        return &entries_[it->second];
    }
    for (const auto& pattern : patterns_) {
        if (matchFrom(pattern.folded, name)) {
            return &entries_[pattern.entry];
        }
    }
    return nullptr;
}

std::optional<KnownClass> KnownStreams::effectiveClass(const KnownStream* entry,
                                                       bool protectedByProgram) {
    // Protection by the program always wins; a catalogue's own "protected" is lowered to Unknown,
    // so a catalogue alone never makes a stream protected. No entry and no program protection
    // gives nullopt.
    if (protectedByProgram) {
        return KnownClass::Protected;
    }
    if (!entry) {
        return std::nullopt;
    }
    return entry->cls == KnownClass::Protected ? KnownClass::Unknown : entry->cls;
}

} // namespace tarnwick
