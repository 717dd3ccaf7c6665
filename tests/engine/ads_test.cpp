// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>

#include "attached_volume.h"
#include "ntfs_fixture.h"
#include "scripted_platform.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"

namespace tarnwick {

// Tests how TFileADS lists, reads and deletes named data streams on real NTFS images attached
// through AttachedVolume. The results are cross-checked with outside tools, and ScriptedPlatform
// supplies faults a real volume cannot produce. TADSObjectArray holds name and size records, and
// this PrintTo makes gtest print each record as name:size in failure messages. EnumStreams appends
// to the caller's array. ReadStream replaces the caller's buffer and leaves it alone on failure.
// DeleteStream takes the bare name, while the read calls take the name with its leading colon.
void PrintTo(const TADSObject& s, std::ostream* os) {
    *os << platform::toUtf8(s.Name) << ":" << s.Size;
}

namespace {

using fixtures::AttachedVolume;

TADSObjectArray streamsOf(const std::u16string& path) {
    TADSObjectArray streams;
    TFileADS(path).EnumStreams(streams);
    return streams;
}

std::u16string u16(const std::string& utf8) {
    return platform::fromUtf8(utf8);
}

TEST(StreamInventory, ListsNamedStreamsOfFilesFoldersAndTheRoot) {
    // 255 characters gives a stream name of the longest length the case list expects to list.
    const std::string longName(255, 'L');
    AttachedVolume vol(R"(
file plain.txt "no streams here"
stream two.txt:x "1234567"
stream two.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
stream zero.txt:empty ""
stream big.vhd:disk size=5G sparse "head"
stream Docs:folder.note "on a folder"
stream :root.note "on the root"
stream names.txt:заметка "ru"
stream names.txt:備考 "ja"
stream names.txt:𝄞clef "outside the BMP"
stream long.txt:)" + longName +
                       R"( "x"
)");
    struct Case {
        std::u16string path;
        TADSObjectArray expected;
    };
    // Sizes are the lengths of the scripted contents. big.vhd's 5LL << 30 (5 GiB) is its declared
    // sparse size, not the four bytes written. 𝄞clef's 15 is the length of "outside the BMP". The
    // missing file and the missing drive give an empty list, not an error. A folder lists the same
    // with or without its trailing backslash.
    const Case cases[] = {
        {u"C:\\plain.txt", {}},
        {u"C:\\two.txt", {{u"x", 7}, {u"Zone.Identifier", 26}}},
        {u"C:\\zero.txt", {{u"empty", 0}}},
        {u"C:\\big.vhd", {{u"disk", 5LL << 30}}},
        {u"C:\\Docs", {{u"folder.note", 11}}},
        {u"C:\\Docs\\", {{u"folder.note", 11}}},
        {u"C:\\", {{u"root.note", 11}}},
        {u"C:\\names.txt", {{u16("заметка"), 2}, {u16("備考"), 2}, {u16("𝄞clef"), 15}}},
        {u"C:\\long.txt", {{u16(longName), 1}}},
        {u"C:\\missing.txt", {}},
        {u"Q:\\no-such-drive.txt", {}},
    };
    for (const auto& c : cases) {
        auto got = streamsOf(c.path);
        // The image lists names in collation order; compare as sets of records.
        std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
        auto want = c.expected;
        std::sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
        EXPECT_EQ(got, want) << platform::toUtf8(c.path);
    }
}

// The second EnumStreams call does not clear the array, so the result is the first call's two
// records followed by the same two again.
TEST(StreamInventory, KeepsBackupOrderAndAppendsOnEveryCall) {
    AttachedVolume vol(R"(
stream f.txt:x "12"
stream f.txt:Zone.Identifier "123"
)");
    TADSObjectArray streams;
    TFileADS file(u"C:\\f.txt");
    file.EnumStreams(streams);
    file.EnumStreams(streams);
    // NTFS keeps attributes in upper-case collation order: X before ZONE.IDENTIFIER.
    const TADSObjectArray expected = {
        {u"x", 2}, {u"Zone.Identifier", 3}, {u"x", 2}, {u"Zone.Identifier", 3}};
    EXPECT_EQ(streams, expected);
}

TEST(StreamContent, ReadsTheRequestedBytes) {
    AttachedVolume vol(R"(
stream f.txt:twelve "hello\0world!"
)");
    const std::string all("hello\0world!", 12);
    struct Case {
        std::int64_t count;
        std::string expected;
    };
    // Count 100 is more than the stream holds and still gives exactly its 12 bytes, and count 0
    // gives nothing. The "old" bytes are always replaced, never appended to.
    for (const auto& c : {Case{12, all}, Case{100, all}, Case{5, "hello"}, Case{0, ""}}) {
        std::vector<std::uint8_t> content = {'o', 'l', 'd'};
        ASSERT_TRUE(TFileADS(u"C:\\f.txt").ReadStream(u":twelve", content, c.count));
        EXPECT_EQ(std::string(content.begin(), content.end()), c.expected) << c.count;
    }
}

TEST(StreamContent, AMissingStreamLeavesTheContentAlone) {
    AttachedVolume vol(R"(
stream f.txt:s "abc"
)");
    std::vector<std::uint8_t> content = {'o', 'l', 'd'};
    // A missing stream and a missing file both return false, and the buffer keeps its "old" bytes.
    EXPECT_FALSE(TFileADS(u"C:\\f.txt").ReadStream(u":nope", content, 10));
    EXPECT_FALSE(TFileADS(u"C:\\gone.txt").ReadStream(u":s", content, 10));
    EXPECT_EQ(content, (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    // Deleting from a file that does not exist also reports false, not an exception.
    EXPECT_FALSE(TFileADS(u"C:\\gone.txt").DeleteStream(u"s"));
}

TEST(StreamContent, ReadsFolderAndRootStreamsAndLargeStreamsInChunks) {
    AttachedVolume vol(R"(
stream Docs:note "folder"
stream :note "root"
file blob.bin ""
stream blob.bin:payload size=3M random seed=3
)");
    std::vector<std::uint8_t> content;
    // StreamOwnerPath turns "C:\Docs\" and the bare "C:" into paths TFileADS can open, so folder
    // and root streams read the same way as file streams.
    ASSERT_TRUE(
        TFileADS(TFileADS::StreamOwnerPath(u"C:\\Docs\\")).ReadStream(u":note", content, 6));
    EXPECT_EQ(std::string(content.begin(), content.end()), "folder");
    ASSERT_TRUE(TFileADS(TFileADS::StreamOwnerPath(u"C:")).ReadStream(u":note", content, 4));
    EXPECT_EQ(std::string(content.begin(), content.end()), "root");

    std::vector<std::uint8_t> whole;
    // 3 << 20 is 3 MiB, the whole payload in one call, used as the reference for the chunked read.
    ASSERT_TRUE(TFileADS(u"C:\\blob.bin").ReadStream(u":payload", whole, 3 << 20));
    std::size_t chunks = 0, total = 0;
    std::vector<std::uint8_t> joined;
    // The callback returns true on every chunk, so the read continues until the stream ends.
    ASSERT_TRUE(TFileADS(u"C:\\blob.bin").ReadStreamChunks(u":payload", [&](auto chunk) {
        ++chunks;
        total += chunk.size();
        joined.insert(joined.end(), chunk.begin(), chunk.end());
        return true;
    }));
    EXPECT_EQ(total, 3u << 20);
    EXPECT_GE(chunks, 3u); // bounded memory per read call
    EXPECT_EQ(joined, whole);
}

TEST(StreamRemoval, DeletesExactlyOneStream) {
    AttachedVolume vol(R"(
file f.txt "main data stays"
stream f.txt:x "keep me"
stream f.txt:Zone.Identifier "[ZoneTransfer]"
stream Docs:note "folder stream"
stream Docs:other "stays"
)");
    // The folder stream is deleted through StreamOwnerPath, like the folder read above.
    ASSERT_TRUE(TFileADS(u"C:\\f.txt").DeleteStream(u"Zone.Identifier"));
    ASSERT_TRUE(TFileADS(TFileADS::StreamOwnerPath(u"C:\\Docs\\")).DeleteStream(u"note"));
    EXPECT_FALSE(TFileADS(u"C:\\f.txt").DeleteStream(u"Zone.Identifier")); // already gone
    // An empty name would mean the main data stream, which DeleteStream refuses.
    EXPECT_FALSE(TFileADS(u"C:\\f.txt").DeleteStream(u""));                // never the file

    EXPECT_EQ(streamsOf(u"C:\\f.txt"), (TADSObjectArray{{u"x", 7}}));
    EXPECT_EQ(streamsOf(u"C:\\Docs"), (TADSObjectArray{{u"other", 5}}));
    std::vector<std::uint8_t> main;
    // An empty stream name reads the main data, which must survive the deletion of its named
    // streams.
    TFileADS(u"C:\\f.txt").ReadStream(u"", main, 100);
    EXPECT_EQ(std::string(main.begin(), main.end()), "main data stays");

    // The other tool sees the same: main data and the other stream byte for byte.
    platform::detachAll();
    bool sawMain = false, sawX = false;
    // Walks the image's listing from the outside tool and reads each stream by its address. The
    // deleted names must not appear anywhere.
    for (const auto& e : fixtures::tskListing(vol.image())) {
        if (e.path == "f.txt" && e.stream.empty()) {
            sawMain = fixtures::icatStream(vol.image(), e.address) == "main data stays";
        }
        if (e.path == "f.txt" && e.stream == "x") {
            sawX = fixtures::icatStream(vol.image(), e.address) == "keep me";
        }
        EXPECT_NE(e.stream, "Zone.Identifier");
        EXPECT_NE(e.stream, "note");
    }
    EXPECT_TRUE(sawMain);
    EXPECT_TRUE(sawX);
    // ntfsfix -n only checks the image; exit status 0 means it found the volume consistent.
    EXPECT_EQ(std::system(("ntfsfix -n '" + vol.image().string() + "' >/dev/null 2>&1").c_str()),
              0);
}

// Faults a real volume cannot produce, through a scripted platform.
TEST(StreamInventoryFaults, KeepsWhatWasListedBeforeABrokenRead) {
    fixtures::ScriptedPlatform fake;
    fake.onCreateFile = [](const auto&) { return fixtures::ScriptedPlatform::someHandle(); };
    // Image: stream "a" (complete), stream "bb" whose name read comes back short,
    // stream "c" (complete), then a header read that fails.
    auto header = [](std::uint32_t nameBytes, std::uint32_t size) {
        // A 20-byte header with the stream size at offset 8 and the name's byte count at offset
        // 16. Each holds one byte here, which is enough for these small values.
        std::vector<std::uint8_t> h(20, 0);
        h[0] = 4;
        h[8] = std::uint8_t(size);
        h[16] = std::uint8_t(nameBytes);
        return h;
    };
    // Encodes UTF-16 with the low byte first; ":a:$DATA" is 8 units, 16 bytes.
    auto name = [](const std::u16string& text) {
        std::vector<std::uint8_t> b;
        for (char16_t c : text) {
            b.push_back(std::uint8_t(c));
            b.push_back(std::uint8_t(c >> 8));
        }
        return b;
    };
    // "bb" announces 18 name bytes (":bb:$DATA"), but its read returns only 4, so that stream is
    // dropped while "a" and "c" are kept.
    std::vector<std::vector<std::uint8_t>> reads = {
        header(16, 5),    name(u":a:$DATA"), header(18, 6),
        {':', 0, 'b', 0}, header(16, 7),     name(u":c:$DATA"),
    };
    std::size_t next = 0;
    fake.onBackupRead = [&](std::uint8_t* buffer, auto want, auto& got, bool abort) {
        if (abort) {
            return true;
        }
        // Past the sixth read every call fails, after "c" has already been listed.
        if (next >= reads.size()) {
            return false; // the read fails mid-way through the image
        }
        const auto& r = reads[next++];
        // A read returns at most what was asked for, so a short entry yields fewer bytes than the
        // header announced.
        got = std::min<std::uint32_t>(want, std::uint32_t(r.size()));
        std::copy_n(r.begin(), got, buffer);
        return true;
    };
    platform::ScopedPlatform use(fake);
    // A failure in the middle of the list keeps what was listed before it and drops only the
    // unreadable stream.
    EXPECT_EQ(streamsOf(u"C:\\f"), (TADSObjectArray{{u"a", 5}, {u"c", 7}}));
}

// A list that breaks off keeps what came before and says so: the window's
// "entries left out" and the command line's exit status come from it.
TEST(StreamInventoryFaults, AListThatBreaksOffIsReportedWithWhatWasListed) {
    using Bytes = std::vector<std::uint8_t>;
    using Read = std::optional<Bytes>; // nullopt: the read fails with error 23
    // This header also sets offset 17, the name count's next byte, so a 5000-byte name can be
    // announced.
    const auto header = [](std::uint32_t nameBytes) {
        Bytes h(20, 0);
        h[0] = 4;
        h[8] = 5;
        h[16] = std::uint8_t(nameBytes);
        h[17] = std::uint8_t(nameBytes >> 8);
        return h;
    };
    const Bytes a = {':', 0, 'a', 0, ':', 0, '$', 0, 'D', 0, 'A', 0, 'T', 0, 'A', 0};
    const std::string brokeOff = "its list of streams breaks off ";
    struct Case {
        const char* title;
        std::vector<Read> reads; // after stream "a"; the image ends after them
        std::vector<std::string> reasons;
    } cases[] = {
        {"a header read fails", {std::nullopt}, {brokeOff + "(scripted error 3)"}},
        {"a short header", {Bytes(7, 0)}, {brokeOff + "(a stream header is incomplete)"}},
        {"a name too long for any stream",
         {header(5000)},
         {brokeOff + "(a stream header names 5000 bytes of name)"}},
        {"a name read fails", {header(16), std::nullopt}, {brokeOff + "(scripted error 3)"}},
        {"a short name", {header(16), Bytes{':', 0}}, {"a stream whose name cannot be read whole"}},
        {"the end", {}, {}},
    };
    // Each case begins with a complete stream "a" (size 5), then the case's reads, and then the
    // end of the image.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        fixtures::ScriptedPlatform fake;
        fake.onCreateFile = [](const auto&) { return fixtures::ScriptedPlatform::someHandle(); };
        std::vector<Read> reads = {header(16), a};
        reads.insert(reads.end(), c.reads.begin(), c.reads.end());
        std::size_t next = 0;
        fake.onBackupRead = [&](std::uint8_t* buffer, auto want, auto& got, bool abort) {
            // Returning true without setting got is the normal end of the backup stream.
            if (abort || next == reads.size()) {
                return true; // the end: nothing read
            }
            const Read& r = reads[next++];
            if (!r) {
                // The reasons expect the scripted platform's text for error 23, not the number
                // itself.
                fake.error = 23;
                return false;
            }
            got = std::min<std::uint32_t>(want, std::uint32_t(r->size()));
            std::copy_n(r->begin(), got, buffer);
            return true;
        };
        platform::ScopedPlatform use(fake);
        // Empties the skipped-entry store first, so only this listing's entries are counted.
        platform::takeSkippedEntries();
        // In every case, including the short name, "a" is the only stream listed.
        EXPECT_EQ(streamsOf(u"C:\\f"), (TADSObjectArray{{u"a", 5}}));
        std::vector<std::string> reasons;
        for (const auto& entry : platform::takeSkippedEntries()) {
            EXPECT_EQ(entry.path, u"C:\\f");
            reasons.push_back(entry.reason);
        }
        // A short name is reported as a stream that could not be read, not as the list breaking
        // off. The clean end reports nothing.
        EXPECT_EQ(reasons, c.reasons);
    }
}

TEST(StreamContentFaults, AFailedReadRaisesCodeAndSystemText) {
    fixtures::ScriptedPlatform fake;
    fake.onCreateFile = [](const auto&) { return fixtures::ScriptedPlatform::someHandle(); };
    fake.onReadFile = [&](void*, auto, auto&) {
        fake.error = 23;
        return false;
    };
    platform::ScopedPlatform use(fake);
    std::vector<std::uint8_t> content = {'k'};
    try {
        // A failed ReadFile raises StreamReadError instead of returning false. Its message starts
        // with the code, and it leaves the buffer as it was.
        TFileADS(u"C:\\f").ReadStream(u":s", content, 10);
        FAIL() << "no error raised";
    } catch (const StreamReadError& e) {
        EXPECT_STREQ(e.what(), "23: scripted error 3");
        EXPECT_EQ(e.code(), 23u);
    }
    EXPECT_EQ(content, std::vector<std::uint8_t>{'k'});
}

TEST(StreamPaths, RootKeepsItsBackslashFoldersLoseTheirs) {
    // A bare drive and the root both give "C:\:s". A folder's trailing backslash is dropped so the
    // colon joins the name directly.
    EXPECT_EQ(TFileADS::StreamPath(u"C:", u"s"), u"C:\\:s");
    EXPECT_EQ(TFileADS::StreamPath(u"C:\\", u"s"), u"C:\\:s");
    EXPECT_EQ(TFileADS::StreamPath(u"C:\\Docs\\", u"s"), u"C:\\Docs:s");
    EXPECT_EQ(TFileADS::StreamPath(u"C:\\a.txt", u"s"), u"C:\\a.txt:s");
}

} // namespace
} // namespace tarnwick
