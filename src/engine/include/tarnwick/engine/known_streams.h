// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The catalogue of streams common software writes: for a stream name, what
// writes it, what it means and how safe it is to remove. Read from text (the
// catalogue file's form: name or pattern, class, writer, meaning, split by
// tabs); a line that cannot be read is reported and skipped, never fatal.
//
// Lookups are made once per stream found, so exact names go through a hash
// and only the few patterns are tried in turn.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {

enum class KnownClass { Protected, Mark, Benign, Unknown };

std::string_view knownClassName(KnownClass c); // "protected", "mark", ...
std::optional<KnownClass> knownClassOf(std::string_view name);

struct KnownStream {
    std::string name; // as the catalogue writes it (a pattern keeps its * and {GUID})
    KnownClass cls = KnownClass::Unknown;
    std::string writer;
    std::string meaning;
};

// A catalogue line that was left out: where and why.
struct CatalogueProblem {
    std::string source; // the file, or what the caller named the text
    int line = 0;
    std::string reason;
};

class KnownStreams {
public:
    // Adds the entries of one catalogue's text; an entry whose name or
    // pattern is already there (in any case) replaces it, so a later text
    // overrides an earlier one. Problems are appended to `problems`.
    void addText(std::string_view text, const std::string& source,
                 std::vector<CatalogueProblem>& problems);
    // The same for a file; a missing file adds nothing and is no problem,
    // an unreadable one is.
    void addFile(const std::string& path, std::vector<CatalogueProblem>& problems);

    // The entry for a stream name, or null when none applies.
    const KnownStream* find(std::u16string_view name) const;

    // The class a stream shows: the catalogue's, except that `protected` is
    // the program's own finding (protectedReason, from the scanner) and not
    // the name's: a "WofCompressedData" on a file that is not compressed is
    // unknown; a stream the program protects is protected whatever its name.
    static std::optional<KnownClass> effectiveClass(const KnownStream* entry,
                                                    bool protectedByProgram);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    struct Pattern {
        std::u16string folded; // lower-cased, with {GUID} kept as a token
        std::size_t entry;
    };
    void add(KnownStream entry, std::u16string folded, bool pattern);

    std::vector<KnownStream> entries_;
    std::unordered_map<std::u16string, std::size_t> exact_;
    std::vector<Pattern> patterns_;
    std::size_t patternInsert_ = 0;
};

// Whether `name` matches a folded catalogue pattern (exposed for tests).
bool knownPatternMatches(std::u16string_view pattern, std::u16string_view name);

} // namespace tarnwick
