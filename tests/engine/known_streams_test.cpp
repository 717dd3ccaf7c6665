// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/known_streams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarnwick {
namespace {

// Tests KnownStreams, the catalogue of stream names with a class, a writer and a meaning for each.
// Entries come from tab-separated text given to addText, one call per source. A later source
// replaces earlier entries of the same name or pattern, and its patterns are checked first. find
// matches a stream name against the entries. effectiveClass combines an entry with the program's
// own protected finding, and knownPatternMatches does the wildcard matching. shipped reads the
// catalogue file from the source tree as raw bytes.
std::string shipped() {
    std::ifstream in(TARNWICK_SOURCE_DIR "/resources/known-streams", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shipped catalogue reads without a problem and names the streams common
// software writes, each with its class; names match in any case.
TEST(KnownStreams, ShippedCatalogueClassifiesTheCommonStreams) {
    KnownStreams catalogue;
    std::vector<CatalogueProblem> problems;
    catalogue.addText(shipped(), "known-streams", problems);
    // front() is streamed only when the check fails, so the list is never empty there.
    EXPECT_TRUE(problems.empty()) << problems.front().line << ": " << problems.front().reason;

    struct Case {
        std::u16string name;
        const char* entry; // null: no entry
        KnownClass cls;
    };
    // entry is the catalogue line that should match, shown as it appears in the catalogue. Names
    // starting with \x05 fall back to the "\x05*" pattern when no exact entry matches. The GUID
    // entry is displayed as "{GUID}.MetaData".
    const Case cases[] = {
        {u"Zone.Identifier", "Zone.Identifier", KnownClass::Mark},
        {u"zone.identifier", "Zone.Identifier", KnownClass::Mark},
        {u"SmartScreen", "SmartScreen", KnownClass::Mark},
        {u"\x05SummaryInformation", "\x05SummaryInformation", KnownClass::Benign},
        {u"\x05Qxyz", "\x05*", KnownClass::Benign},
        {u"SummaryInformation", "SummaryInformation", KnownClass::Benign},
        {u"AFP_AfpInfo", "AFP_AfpInfo", KnownClass::Benign},
        {u"AFP_Resource", "AFP_Resource", KnownClass::Benign},
        {u"com.apple.lastuseddate#PS", "com.apple.*", KnownClass::Benign},
        {u"com.apple.quarantine", "com.apple.quarantine", KnownClass::Mark},
        {u"com.dropbox.attrs", "com.dropbox.attrs", KnownClass::Benign},
        {u"{2F1A2B3C-0d0e-4f00-9a9b-0123456789ab}.MetaData", "{GUID}.MetaData", KnownClass::Benign},
        {u"encryptable", "encryptable", KnownClass::Benign},
        {u"favicon", "favicon", KnownClass::Benign},
        {u"Win32App_1", "Win32App_1", KnownClass::Benign},
        {u"OECustomProperty", "OECustomProperty", KnownClass::Benign},
        {u"WofCompressedData", "WofCompressedData", KnownClass::Protected},
        // Near misses: a GUID one digit short, a prefix of a name, a suffix.
        {u"{2F1A2B3C-0d0e-4f00-9a9b-0123456789a}.MetaData", nullptr, KnownClass::Unknown},
        {u"{2F1A2B3C-0d0e-4f00-9a9b-0123456789ab}.MetaDataX", nullptr, KnownClass::Unknown},
        {u"Zone.Identifier2", nullptr, KnownClass::Unknown},
        {u"com.apple", nullptr, KnownClass::Unknown},
        {u"payload", nullptr, KnownClass::Unknown},
    };
    for (const auto& c : cases) {
        const KnownStream* found = catalogue.find(c.name);
        if (!c.entry) {
            EXPECT_EQ(found, nullptr) << (found ? found->name : "");
            continue;
        }
        ASSERT_NE(found, nullptr) << c.entry;
        EXPECT_EQ(found->name, c.entry);
        EXPECT_EQ(found->cls, c.cls) << c.entry;
        // Every shipped entry that matches must carry a writer and a meaning.
        EXPECT_FALSE(found->writer.empty());
        EXPECT_FALSE(found->meaning.empty());
    }
}

// Protected is the program's finding, never the name's alone.
TEST(KnownStreams, ProtectedComesFromTheProgram) {
    // The second argument is the program's own protected finding. An entry classed Protected
    // becomes Unknown without that finding. A name with no entry becomes Protected with it, and
    // with no class (nullopt) without it.
    const KnownStream wof{"WofCompressedData", KnownClass::Protected, "w", "m"};
    const KnownStream mark{"Zone.Identifier", KnownClass::Mark, "w", "m"};
    EXPECT_EQ(KnownStreams::effectiveClass(&wof, true), KnownClass::Protected);
    EXPECT_EQ(KnownStreams::effectiveClass(&wof, false), KnownClass::Unknown);
    EXPECT_EQ(KnownStreams::effectiveClass(&mark, false), KnownClass::Mark);
    EXPECT_EQ(KnownStreams::effectiveClass(nullptr, true), KnownClass::Protected);
    EXPECT_EQ(KnownStreams::effectiveClass(nullptr, false), std::nullopt);
}

// A later catalogue (the user's) replaces an entry of the same name or
// pattern and its patterns come first; bad lines are named and skipped.
TEST(KnownStreams, UserCatalogueOverridesAndBadLinesAreReported) {
    KnownStreams catalogue;
    std::vector<CatalogueProblem> problems;
    catalogue.addText("Zone.Identifier\tmark\tw\tm\ncom.apple.*\tbenign\tw\tm\n", "base", problems);
    catalogue.addText("# comment\r\n"
                      "ZONE.IDENTIFIER\tbenign\tme\tmine\r\n"
                      "com.apple.x*\tunknown\tme\tmine\n"
                      "only two\tfields\n"
                      "name\tharmless\tw\tm\n"
                      "bad\\q\tbenign\tw\tm\n"
                      "a:b\tbenign\tw\tm\n"
                      "\xff\xfe\tbenign\tw\tm\n"
                      "\\x00\tbenign\tw\tm\n"
                      "tail\\\tbenign\tw\tm\n"
                      "\n"
                      "good\\x41\tmark\tw\tm",
                      "user", problems);
    ASSERT_EQ(problems.size(), 7u);
    const int lines[] = {4, 5, 6, 7, 8, 9, 10};
    for (std::size_t i = 0; i < problems.size(); ++i) {
        EXPECT_EQ(problems[i].source, "user");
        EXPECT_EQ(problems[i].line, lines[i]) << problems[i].reason;
        EXPECT_FALSE(problems[i].reason.empty());
    }
    EXPECT_EQ(catalogue.find(u"zone.identifier")->cls, KnownClass::Benign);
    EXPECT_EQ(catalogue.find(u"zone.identifier")->writer, "me");
    // The user's com.apple.x* is checked before the base com.apple.*, and other com.apple names
    // still reach the base entry.
    EXPECT_EQ(catalogue.find(u"com.apple.xattr")->cls, KnownClass::Unknown);
    EXPECT_EQ(catalogue.find(u"com.apple.other")->cls, KnownClass::Benign);
    ASSERT_NE(catalogue.find(u"goodA"), nullptr);
    // Four entries: the replaced Zone.Identifier, both com.apple patterns, and goodA.
    EXPECT_EQ(catalogue.size(), 4u);
}

TEST(KnownStreams, PatternsMatchStarsQuestionMarksAndGuids) {
    struct Case {
        std::u16string pattern, name;
        bool match;
    };
    const std::u16string guid = u"{00000000-0000-0000-0000-00000000000a}";
    // * matches any run, including an empty one, and ? matches exactly one character. \xFFFF
    // matches one braced GUID, so "{0}" does not match. Matching ignores case.
    const Case cases[] = {
        {u"a*b*c", u"axxbyyc", true},
        {u"a*b*c", u"axxbyy", false},
        {u"*", u"", true},
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        {u"*.x", u"a.x.x", true},
        {u"\xFFFF.m", guid + u".m", true},
        {u"\xFFFF.m", u"{0}.m", false},
        {u"*\xFFFF", u"pre" + guid, true},
        {u"abc", u"ABC", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(knownPatternMatches(c.pattern, c.name), c.match);
    }
}

} // namespace
} // namespace tarnwick
