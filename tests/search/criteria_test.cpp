// SPDX-License-Identifier: GPL-3.0-or-later
// Masks, the single-pass matcher, the content search, date limits and the
// stored attribute mask: pure logic, no walk.

#include <gtest/gtest.h>

#include "tarnwick/platform/text.h"
#include "tarnwick/platform/time_conversions.h"
#include "tarnwick/search/criteria.h"
#include "tarnwick/search/find_file.h"

namespace tarnwick {
namespace {

using Masks = std::vector<std::u16string>;

// The cases show the rules. Pieces split on ',' and ';' are trimmed of blanks and control
// characters and lower-cased, including Ä to ä. A piece with no dot gets a trailing '*' (a*b gives
// a*b*), and one with neither dot nor '*' is wrapped (Read gives *read*). The result is sorted by
// code unit, and an empty input gives "*".
TEST(FileMask, ParsesSplitsLowerCasesRewritesAndSorts) {
    const struct {
        std::u16string text;
        Masks masks;
    } cases[] = {
        {u"", {u"*"}},
        {u"*.TXT ,Read; *.Doc;;X* ; a.b", {u"**", u"*.doc", u"*.txt", u"*read*", u"a.b", u"x*"}},
        {u"*.*", {u"*.*"}},
        {u"a*b", {u"a*b*"}},
        {u"\t data \x01;data", {u"*data*", u"*data*"}}, // duplicates stay
        {u";", {u"**"}},
        {u"\u00C4*.TXT", {u"\u00E4*.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.text));
        EXPECT_EQ(ParseFileMask(c.text), c.masks);
    }
}

// These rows fix the single-pass behaviour, including answers a backtracking glob would give
// differently: "*c" does not match "acbc", "ab*d" does not match "abxdxd", and "**" matches
// nothing.
TEST(FileMask, SinglePassMatcherTable) {
    const struct {
        const char16_t* mask;
        const char16_t* name;
        bool match;
    } rows[] = {
        {u"*.*", u"readme.txt", true}, {u"*.*", u"a.b.c", true},
        {u"*.*", u".profile", true},   {u"*.*", u"abc.", true},
        {u"*.*", u"readme", false},    {u"*read*", u"thread.txt", true},
        {u"*data*", u"mydata1", true}, {u"*data*", u"d", false},
        {u"*c", u"abc", true},         {u"*c", u"acbc", false},
        {u"ab*d", u"abxd", true},      {u"ab*d", u"abxdxd", false},
        {u"*.txt", u"a.b.txt", true},  {u"?.txt", u"x.txt", true},
        {u"?.txt", u"xy.txt", false},  {u"**", u"a", false},
        {u"**", u"any.name", false},   {u"*", u"anything at all", true},
        {u"a.b", u"a.b", true},        {u"a.b", u"a.bc", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(platform::toUtf8(r.mask) + " / " + platform::toUtf8(r.name));
        EXPECT_EQ(MatchMask(r.name, r.mask), r.match);
    }
}

// A finder starts with the mask "*". MatchesFileMask lower-cases the name before matching, so
// "README.TXT" matches "*.txt".
TEST(FileMask, ComponentLowerCasesNamesAndMatchesAnyMask) {
    TFindFile finder;
    EXPECT_EQ(finder.FileMasks(), Masks{u"*"});
    EXPECT_TRUE(finder.MatchesFileMask(u"README"));
    finder.SetFileMask(u"*.txt;*.doc");
    EXPECT_TRUE(finder.MatchesFileMask(u"README.TXT"));
    EXPECT_TRUE(finder.MatchesFileMask(u"x.Doc"));
    EXPECT_FALSE(finder.MatchesFileMask(u"x.pdf"));
    EXPECT_TRUE(finder.MatchesFileMask(u"")); // an empty name matches
}

// Find returns a 1-based position, or 0 when there is no match. Found() is true only for a
// position above 0, and MatchPosition repeats the result. Case folds in both directions.
TEST(ContentSearch, FindsLikeTheShiftRulesSay) {
    const struct {
        const char16_t* pattern;
        std::string text;
        int position;
    } cases[] = {
        {u"abc", "xxABCxx", 3},
        {u"ABC", "xxabcxx", 3},
        {u"aaaa", "baaaa", 0}, // the half-length rule steps over it
        {u"aaaa", "aaaab", 1},
        {u"abc", "ab", 0},
        {u"abc", "abc", 1},
        {u"c", "abc", 3},
        {u"\u00C4rger", "x\xE4RGER", 2}, // Latin-1 letters fold too
        {u"\u0100", "a\x01", 0},         // wider than a byte: never matches
        {u"a\u0100", "aa", 0},
        {u"", "abc", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.pattern) + " in " + c.text);
        TSearch search;
        search.SetPattern(c.pattern);
        EXPECT_EQ(search.Find(c.text), c.position);
        EXPECT_EQ(search.Found(), c.position > 0);
        EXPECT_EQ(search.MatchPosition(), c.position);
    }
}

// For "abca", the default shift is length + 1 = 5, and a character's shift is the length minus the
// index of its last occurrence: 'a' at index 3 gives 1, 'b' at index 1 gives 3, and an absent
// character gives 5.
TEST(ContentSearch, TablesAndFindNext) {
    TSearch search;
    search.SetPattern(u"abca");
    EXPECT_EQ(search.PatternLength(), 4);
    EXPECT_EQ(search.HalfLength(), 2);
    EXPECT_EQ(search.DefaultShift(), 5);
    EXPECT_EQ(search.ShiftTable()['a'], 1); // last occurrence wins
    EXPECT_EQ(search.ShiftTable()['b'], 3);
    EXPECT_EQ(search.ShiftTable()['z'], 5);
    EXPECT_EQ(search.LowerTable()['Q'], 'q');
    // The lower-case table covers Latin-1 as well as ASCII.
    EXPECT_EQ(search.LowerTable()[0xDE], 0xFE);

    const std::string text = "abca-ABCA-abc";
    EXPECT_EQ(search.Find(text), 1);
    // FindNext resumes after the previous match and finds "ABCA" at position 6, then returns 0. A
    // new Find restarts the match count.
    EXPECT_EQ(search.FindNext(), 6);
    EXPECT_EQ(search.FindNext(), 0);
    EXPECT_EQ(search.MatchCount(), 2);
    EXPECT_EQ(search.Find(text), 1);
    EXPECT_EQ(search.MatchCount(), 1);
}

// Packs a DOS date (year − 1980 from bit 9, month from bit 5, day) and a DOS time (hour from bit
// 11, minute from bit 5, seconds / 2), then converts them to a date value. An odd second loses one
// second in the packing.
double dateValue(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    double v = 0;
    platform::dosDateTimeToDateTime(std::uint16_t(((y - 1980) << 9) | (m << 5) | d),
                                    std::uint16_t((h << 11) | (mi << 5) | (s / 2)), v);
    return v;
}

// The lowest limit is 1980-01-01 and the highest is 2099-12-31. Zero, negative and huge values are
// clamped to these, and values in range pass through unchanged.
TEST(DateLimits, ClampConvertAndReadBack) {
    EXPECT_EQ(ClampDateLimit(0.0), MinDateLimit);
    EXPECT_EQ(ClampDateLimit(2147483647.0), MaxDateLimit);
    EXPECT_EQ(ClampDateLimit(40000.5), 40000.5);
    EXPECT_EQ(dateValue(1980, 1, 1), MinDateLimit);
    EXPECT_EQ(dateValue(2099, 12, 31), MaxDateLimit);

    const struct {
        double set;
        double read;
    } cases[] = {
        {0.0, MinDateLimit},
        {-5.0, MinDateLimit},
        {1e9, MaxDateLimit},
        {dateValue(2011, 5, 10, 13, 45, 30), dateValue(2011, 5, 10, 13, 45, 30)},
        {dateValue(2011, 5, 10, 13, 45, 30) + 1.0 / 86400, dateValue(2011, 5, 10, 13, 45, 30)},
    };
    TFindFile finder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        finder.SetCreatedTo(c.set);
        EXPECT_DOUBLE_EQ(finder.CreatedTo(), c.read);
    }
    // A limit comes back from UTC to the same local reading.
    platform::FileTime local;
    platform::FileTime utc = DateLimitToFileTime(dateValue(2011, 5, 10));
    ASSERT_TRUE(platform::fileTimeToLocalFileTime(utc, local));
    std::uint16_t dosDate = 0;
    std::uint16_t dosTime = 0;
    ASSERT_TRUE(platform::fileTimeToDosDateTime(local, dosDate, dosTime));
    EXPECT_EQ(dosDate, ((2011 - 1980) << 9) | (5 << 5) | 10);
    EXPECT_EQ(dosTime, 0);

    // FileTime zero lies before any DOS date, so it converts to −1.
    EXPECT_EQ(FileTimeToDateLimit(platform::FileTime{0, 0}), -1.0); // 1601: no DOS form
    // The pairs are compared by their second field first: {5,1} is before {4,2}, while {5,2} is
    // after {4,2} because the second fields tie and 5 > 4.
    EXPECT_TRUE(FileTimeNotAfter({5, 1}, {4, 2}));
    EXPECT_FALSE(FileTimeNotAfter({5, 2}, {4, 2}));
}

// There are six limits. The even indexes default to the lowest date and the odd indexes to the
// highest. An index outside 0–5 reads as 0.0, and a write to it changes nothing.
TEST(DateLimits, IndexOutsideTheSixIsIgnored) {
    TFindFile finder;
    EXPECT_EQ(finder.GetDateLimit(6), 0.0);
    EXPECT_EQ(finder.GetDateLimit(-1), 0.0);
    finder.SetDateLimit(6, 40000.0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(finder.GetDateLimit(i), i % 2 == 0 ? MinDateLimit : MaxDateLimit) << i;
    }
}

// Only the low nine bits are kept, so −1 reads back as 511 and 0x1021 as 0x21.
TEST(Attributes, StoredAsAnExclusionMaskOfNineBits) {
    const struct {
        int set;
        int read;
    } cases[] = {{511, 511}, {509, 509}, {0, 0}, {-1, 511}, {0x1000 | 0x21, 0x21}};
    TFindFile finder;
    for (const auto& c : cases) {
        finder.SetAttributes(c.set);
        EXPECT_EQ(finder.GetAttributes(), c.read) << c.set;
    }
}

// A fresh finder matches every attribute with the full mask 511, accepts sizes up to 2147483647,
// is idle with no thread, and has no content-search tables prepared yet.
TEST(FindFile, ConstructionDefaults) {
    TFindFile finder;
    EXPECT_EQ(finder.GetAttributes(), 511);
    EXPECT_TRUE(finder.FindString().empty());
    EXPECT_TRUE(finder.RecurseDirs);
    EXPECT_EQ(finder.ThreadPriority(), TThreadPriority::Normal);
    EXPECT_TRUE(finder.SearchFolders().empty());
    EXPECT_FALSE(finder.IncludeZeroLengthFiles);
    EXPECT_EQ(finder.FileMasks(), Masks{u"*"});
    EXPECT_EQ(finder.Progress, 0);
    EXPECT_EQ(finder.ProgressMax, 0);
    EXPECT_EQ(finder.MinSize, 0);
    EXPECT_EQ(finder.MaxSize, 2147483647);
    EXPECT_FALSE(finder.Busy());
    EXPECT_FALSE(finder.Aborted());
    EXPECT_EQ(finder.SearchThread(), nullptr);
    EXPECT_EQ(finder.ContentSearch().PatternLength(), 0); // tables not prepared
}

// Takes a pointer and keeps the folders in the order given (b before a). A null pointer empties
// the list.
TEST(FindFile, SearchFoldersCopyAndClear) {
    TFindFile finder;
    const std::vector<platform::Path> two{u"C:\\b", u"C:\\a"};
    finder.SetSearchFolders(&two);
    EXPECT_EQ(finder.SearchFolders(), two);
    finder.SetSearchFolders(nullptr);
    EXPECT_TRUE(finder.SearchFolders().empty());
}

// Add ignores a name that differs only in case, and the list is ordered ignoring case. IndexOf
// also ignores case, while Contains needs the whole name.
TEST(ExclusionLists, SortedUniqueAndCaseBlind) {
    SortedStringList list;
    list.Add(u"Thumbs.db");
    list.Add(u"desktop.ini");
    list.Add(u"THUMBS.DB");
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list[0], u"desktop.ini");
    EXPECT_EQ(list.IndexOf(u"thumbs.DB"), 1);
    EXPECT_FALSE(list.Contains(u"thumbs"));
}

} // namespace
} // namespace tarnwick
