// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>

#include "cli.h"
#include "disk_images.h"
#include "image_damage.h"
#include "ntfs_fixture.h"
#include "run_cli.h"
#include "tarnwick/engine/md5.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;

// Runs a command through popen and returns everything it wrote to standard output, read in chunks
// of at most 4095 characters. If popen fails, the result is the empty string rather than an error,
// so a caller comparing outputs sees a mismatch instead of a crash.
std::string shell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    // fgets stops at each newline or full buffer, so a long line arrives over several iterations
    // and is joined here; testing pipe first keeps a failed popen out of fgets.
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    if (pipe) {
        ::pclose(pipe);
    }
    return output;
}

// The shared fixture volume. The sizes the tests expect come from these contents: "a\0b" is 3
// bytes with its NUL, and the Zone.Identifier text is 14 + 2 + 8 + 2 = 26 bytes. The blob stream
// is 2M of random data seeded with 9, so each build of the fixture gives the same bytes.
const char* const volume = R"(
file Docs/report.txt "main"
stream Docs/report.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
stream Docs/report.txt:x "a\0b"
stream Docs:note "folder"
stream :root.note "root"
stream "Docs/odd.txt:\x05Summary\"Info" "odd"
file Docs/blob.bin ""
stream Docs/blob.bin:payload size=2M random seed=9
file README "no dot"
stream README:s "1"
)";

TEST(Cli, ListsStreamsAsTextAndJson) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    // A backslash path with a drive letter; the text form lists one stream per line as name, tab
    // and size, with no file column.
    auto r = runCli({"streams", image, "C:\\Docs\\report.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "x\t3\nZone.Identifier\t26\n");

    // The root is named "C:\" on the command line but "C:" in the JSON file field; the output is
    // compared only after withoutRecordFacts.
    r = runCli({"streams", "--json", image, "C:\\"});
    // The root's reference: record 5, its sequence number 5.
    EXPECT_EQ(withoutRecordFacts(r.out),
              "{\"file\":\"C:\",\"stream\":\"root.note\",\"size\":4,\"reference\":\"5-5\"}\n");
    // A forward-slash path with a trailing slash, and no drive letter, still resolves to the
    // folder C:\Docs.
    r = runCli({"streams", "--json", image, "Docs/"});
    EXPECT_EQ(withoutRecordFacts(r.out),
              "{\"file\":\"C:\\\\Docs\",\"stream\":\"note\",\"size\":6,\"reference\":\"64-1\"}\n");
    // Control characters never reach the terminal raw.
    r = runCli({"streams", image, "C:\\Docs\\odd.txt"});
    // The stream name starts with byte 0x05, which the text form writes as $'\005' in shell-style
    // quoting, with the rest of the name in single quotes.
    EXPECT_EQ(r.out, "''$'\\005''Summary\"Info'\t3\n");
    r = runCli({"streams", "--json", image, "C:\\Docs\\odd.txt"});
    EXPECT_EQ(
        withoutRecordFacts(r.out),
        "{\"file\":\"C:\\\\Docs\\\\odd.txt\",\"stream\":\"\\u0005Summary\\\"Info\",\"size\":3,"
        "\"reference\":\"66-1\"}\n");
}

TEST(Cli, CatAndMd5GiveTheExactBytes) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    auto r = runCli({"cat", image, "C:\\Docs\\report.txt:x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("a\0b", 3));

    r = runCli({"cat", image, "C:\\Docs\\blob.bin:payload"});
    // 2u << 20 is 2097152 bytes, the 2M the fixture asked for, so cat must hand over the whole
    // stream, not just a prefix.
    ASSERT_EQ(r.out.size(), 2u << 20);
    const fs::path saved = vol.directory() / "payload.bin";
    std::ofstream(saved, std::ios::binary) << r.out;
    // The reference digest comes from the system md5sum over the saved bytes; its first 32
    // characters are the hex digest, before the file name.
    const std::string expected = shell("md5sum '" + saved.string() + "'").substr(0, 32);

    // Several stream paths in one md5 run give one line each, in argument order.
    r = runCli({"md5", image, "C:\\Docs\\blob.bin:payload", "C:\\Docs:note"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The digest, two spaces and the path quoted as the scan quotes it.
    EXPECT_EQ(r.out, expected + "  'C:\\Docs\\blob.bin:payload'\n" +
                         "851148b4fd8fd7ae74bd9100c5c0c898  'C:\\Docs:note'\n");
}

// A file with many streams, most in its records and a few in clusters of
// their own: every stream read in one run, in any order, gives its own bytes.
TEST(Cli, EachOfManyStreamsReadsItsOwnBytes) {
    std::string description;
    std::vector<std::string> contents;
    // Every seventh stream (i = 3, 10, 17, 24, 31 and 38) gets 1500 leading 'x' bytes, six large
    // streams in all; the rest are a few bytes such as "bytes of 0".
    for (int i = 0; i < 40; ++i) {
        contents.push_back(std::string(i % 7 == 3 ? 1500 : 0, 'x') + "bytes of " +
                           std::to_string(i));
        description +=
            "stream Docs/many.bin:s" + std::to_string(i) + " \"" + contents.back() + "\"\n";
    }
    fixtures::TempVolume vol(description);
    const std::string image = vol.path().string();
    std::vector<std::string> args{"md5", image};
    std::string expected;
    // Paths are passed from s39 down to s0, so the output can only match if md5 reports in
    // argument order rather than in the order the streams are stored.
    for (int i = 39; i >= 0; --i) {
        const std::string path = "C:\\Docs\\many.bin:s" + std::to_string(i);
        args.push_back(path);
        // The expected digest is computed in-process over the same contents the fixture was built
        // from, then formatted the way the CLI prints it: hex digest, two spaces, quoted path.
        MD5Context context;
        MD5Init(context);
        MD5Update(context, contents[std::size_t(i)].data(), contents[std::size_t(i)].size());
        MD5Digest digest;
        MD5Final(context, digest);
        expected += MD5DigestToHex(digest) + "  '" + path + "'\n";
    }
    const auto r = runCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // Spot checks with cat: s0 and s39 are short streams, while s3 carries the 1500-byte prefix.
    for (const int i : {0, 3, 39}) {
        EXPECT_EQ(runCli({"cat", image, "C:\\Docs\\many.bin:s" + std::to_string(i)}).out,
                  contents[std::size_t(i)]);
    }
}

// Names no path can carry (a crafted volume) are named once, under their own
// paths, by what lists them; reading another stream beside them is not
// their business.
TEST(Cli, NamesNoPathCanCarryLeaveTheOtherStreamsReadable) {
    fixtures::TempVolume vol(R"(
        stream "Docs/a.txt:x\\y" "bad"
        stream Docs/a.txt:good "fine"
    )");
    // Adds to Docs a file whose own name, p\q, holds a backslash, beside the stream name holding a
    // backslash above.
    fixtures::addOddEntry(vol.path(), {u"Docs"}, u"p\\q", false, u"s", "odd file");
    const std::string image = vol.path().string();
    const std::vector<std::string> reads[] = {
        {"cat", image, "C:\\Docs\\a.txt:good"},
        {"md5", image, "C:\\Docs\\a.txt:good"},
        {"hash", "--json", image, "Docs/a.txt:good"},
    };
    // Reading the good stream by cat, md5 or hash succeeds with an empty stderr, even though its
    // file also carries the unreadable stream name.
    for (const auto& args : reads) {
        const auto r = runCli(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    const std::string badStream = "'C:\\Docs\\a.txt:x\\y': stream name holds ':', "
                                  "'\\', '/' or NUL, which a stream path cannot carry\n";
    const std::string badFile = "'C:\\Docs\\p\\q': the name holds ':', '\\', '/' or "
                                "NUL, which a path cannot carry\n";
    // Each output form of scan reports both names, the file first and then the stream, and ends
    // with status 1; -q is passed on every run.
    for (const char* form : {"--json", "--csv", "--hash=md5"}) {
        const auto r = runCli({"scan", "-q", form, image});
        EXPECT_EQ(r.status, 1) << form;
        EXPECT_EQ(r.err, "tarnwick-cli: scan: " + badFile + "tarnwick-cli: scan: " + badStream)
            << form;
    }
    // streams still lists the readable stream on stdout, names the bad one on stderr, and exits 1.
    const auto r = runCli({"streams", image, "Docs/a.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "good\t4\n");
    EXPECT_EQ(r.err, "tarnwick-cli: streams: " + badStream);
}

TEST(Cli, RemovesOnlyTheNamedStreams) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    // Two stream paths in one rm, one on a file and one on the root.
    auto r = runCli({"rm", image, "C:\\Docs\\report.txt:Zone.Identifier", "C:\\:root.note"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the x stream remains on report.txt, and the root now lists nothing at all.
    EXPECT_EQ(runCli({"streams", image, "C:\\Docs\\report.txt"}).out, "x\t3\n");
    EXPECT_EQ(runCli({"streams", image, "C:\\"}).out, "");
    // After the rm, checkVolume must return an empty string for the image.
    EXPECT_EQ(fixtures::checkVolume(vol.path()), "");

    // A file path is refused, a missing stream named; the rest still goes.
    r = runCli({"rm", image, "C:\\Docs\\report.txt", "C:\\Docs:nope", "C:\\Docs:note"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tarnwick-cli: rm: 'C:\\Docs\\report.txt': not a stream path"),
              std::string::npos)
        << r.err;
    EXPECT_NE(
        r.err.find("tarnwick-cli: rm: 'C:\\Docs:nope': The system cannot find the file specified"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(runCli({"streams", image, "C:\\Docs"}).out, "");
    // The x stream on report.txt, which was never named, still holds its three bytes.
    EXPECT_EQ(runCli({"cat", image, "C:\\Docs\\report.txt:x"}).out, std::string("a\0b", 3));
}

TEST(Cli, ScansWholeSourcesInAttachOrder) {
    fixtures::TempVolume first(volume);
    fixtures::TempVolume second("stream other.txt:Zone.Identifier \"z\"");
    // Sources get letters in the order given, so the first volume is C: and the second is D:.
    auto r = runCli({"scan", first.path().string(), second.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // A folder is listed whole before its subfolders are entered.
    EXPECT_EQ(r.out, "C:\troot.note\t4\n"
                     "'C:\\README'\ts\t1\n"
                     "'C:\\Docs'\tnote\t6\n"
                     "'C:\\Docs\\blob.bin'\tpayload\t2097152\n"
                     "'C:\\Docs\\odd.txt'\t''$'\\005''Summary\"Info'\t3\n"
                     "'C:\\Docs\\report.txt'\tx\t3\n"
                     "'C:\\Docs\\report.txt'\tZone.Identifier\t26\n"
                     "'D:\\other.txt'\tZone.Identifier\t1\n");
    // The summary goes to stderr, not stdout; its 8 matches the eight stream lines above.
    EXPECT_EQ(r.err, "Found 8 item(s) containing ADS out of 5 file(s) scanned\n");

    r = runCli({"scan", "--json", first.path().string(), second.path().string()});
    r.out = withoutRecordFacts(r.out);
    EXPECT_NE(
        r.out.find("{\"file\":\"C:\\\\Docs\\\\odd.txt\",\"stream\":\"\\u0005Summary\\\"Info\","
                   "\"size\":3,\"reference\":\"66-1\",\"kind\":\"text\",\"mime\":\"text/plain\""),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"file\":\"C:\\\\Docs\\\\report.txt\",\"stream\":\"Zone.Identifier\","
                         "\"size\":26,\"reference\":\"65-1\",\"kind\":\"mark\""),
              std::string::npos)
        << r.out;
    // The well-formed Zone.Identifier is parsed into a zone object with its ZoneId and a ZoneName.
    EXPECT_NE(r.out.find("\"zone\":{\"ZoneId\":3,\"ZoneName\":\"Internet\"}}\n"),
              std::string::npos);
    EXPECT_NE(
        r.out.find("\"stream\":\"Zone.Identifier\",\"size\":1,\"reference\":\"64-1\",\"kind\":"
                   "\"data\""),
        std::string::npos);
    // The one-byte "z" stream is not a valid zone record, so zone is null and zone_problem says
    // why.
    EXPECT_NE(
        r.out.find(
            "\"zone\":null,\"zone_problem\":\"content other than the [ZoneTransfer] section\"}\n"),
        std::string::npos);

    // --ignore-safe drops every Zone.Identifier line but keeps other streams such as report.txt:x.
    r = runCli({"scan", "--ignore-safe", first.path().string()});
    EXPECT_EQ(r.out.find("Zone.Identifier"), std::string::npos);
    EXPECT_NE(r.out.find("'C:\\Docs\\report.txt'\tx\t3\n"), std::string::npos);
}

// A GPT disk with the volume as partition 2, as raw and as a VHDX: both
// scans list the same streams on the same letter; only the raw one deletes.
TEST(Cli, PartitionedDisksAndImagesGiveLabelledLetters) {
    fixtures::TempVolume vol(volume);
    fixtures::TempFolder folder;
    const fs::path disk = folder / "disk.img";
    // The disk is 48 << 20 bytes, and the volume image is written at sector 10240, the start of
    // the second partition in this layout.
    fixtures::makeDisk(
        disk, 48 << 20,
        "label: gpt\nstart=2048, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"
        "start=10240, size=65536, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
        {{10240, vol.path()}});
    const fs::path vhdx = fixtures::convertDisk(disk, fixtures::ImageFormat::Vhdx, folder.path());

    // Each disk gets its letter in argument order; the third column says whether a delete could
    // write to it.
    auto r = runCli({"volumes", disk.string(), vhdx.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // What a delete would meet on each.
    EXPECT_EQ(r.out, "C:\tNTFS\tread-only until a confirmed delete\tdisk.img, partition 2\n"
                     "D:\tNTFS\tread-only: a volume inside a VHDX image is never written\t"
                     "disk.vhdx (VHDX), partition 2\n");

    const auto bare = runCli({"scan", vol.path().string()});
    const auto raw = runCli({"scan", disk.string()});
    const auto image = runCli({"scan", vhdx.string()});
    // The raw disk and the VHDX must scan exactly as the bare volume does, down to the C: letter,
    // since each scan has a single source.
    EXPECT_EQ(raw.out, bare.out);
    EXPECT_EQ(image.out, bare.out);
    EXPECT_EQ(image.err, bare.err);
    EXPECT_EQ(runCli({"cat", vhdx.string(), "C:\\Docs\\blob.bin:payload"}).out,
              runCli({"cat", vol.path().string(), "C:\\Docs\\blob.bin:payload"}).out);

    // The VHDX file's digest is taken before the rm, so the check after it proves the failed
    // delete left every byte in place.
    const std::string digest = fixtures::fileMd5(vhdx);
    r = runCli({"rm", vhdx.string(), "C:\\Docs:note"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'C:\\Docs:note': "), std::string::npos) << r.err;
    EXPECT_EQ(fixtures::fileMd5(vhdx), digest);
    // The same rm on the raw disk succeeds and takes the stream away.
    r = runCli({"rm", disk.string(), "C:\\Docs:note"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runCli({"streams", disk.string(), "C:\\Docs"}).out, "");
}

TEST(Cli, ReportsUsageAndSourceErrors) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    const fs::path plainFolder = vol.directory();
    // One usage or source error: argv, the expected exit status and a substring stderr must
    // contain.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errContains;
    };
    // Status 2 marks command-line misuse, such as a bad verb, operand or option; status 1 marks a
    // source or path that fails at run time.
    const Case cases[] = {
        {{}, 2, "Usage:"},
        {{"frobnicate"}, 2, "unknown verb"},
        {{"streams", image}, 2, "missing PATH operand"},
        {{"cat", "--bogus", image, "C:\\a:b"}, 2, "unknown option '--bogus'"},
        {{"streams", "/no/such/image.img", "C:\\"}, 1, "/no/such/image.img: No such file"},
        {{"streams", image, "C:\\missing.txt"}, 1, "'C:\\missing.txt': The system cannot find"},
        {{"cat", image, "C:\\Docs\\report.txt"}, 1, "not a stream path"},
        {{"scan", plainFolder.string()}, 1, "not on an NTFS file system"},
    };
    for (const auto& c : cases) {
        const auto r = runCli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.errContains), std::string::npos) << r.err;
    }
    // rfind with position 0 is a prefix test: each verb's help must begin with its own usage line
    // and exit 0.
    for (const char* verb : {"streams", "cat", "rm", "md5", "hash", "scan", "volumes"}) {
        const auto r = runCli({verb, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(std::string("Usage: tarnwick-cli ") + verb, 0), 0u) << r.out;
    }
}

// A folder listed below itself (a crafted index entry): the scan ends, shows
// each stream once, names what it left out and fails.
TEST(Cli, ScanOfALoopingVolumeNamesTheSkippedEntriesAndFails) {
    // Sub holds an entry "back" pointing to its parent Docs, an entry with an empty name pointing
    // to Sub itself, and a name with an escape sequence pointing to Docs, so a naive walk would
    // never end.
    fixtures::TempVolume vol(R"(
        stream Docs/Sub/a.txt:s "1"
        entry Docs/Sub "back" -> Docs
        entry Docs/Sub "" -> Docs/Sub
        entry Docs/Sub "ctl\x1b[2J" -> Docs
    )");
    const auto r = runCli({"scan", vol.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "'C:\\Docs\\Sub\\a.txt'\ts\t1\n");
    const std::string totals = "Found 1 item(s) containing ADS";
    // The totals line must come first on stderr; the skipped entries follow it, one line each.
    ASSERT_EQ(r.err.rfind(totals, 0), 0u) << r.err;
    // The escape byte 0x1b shows as $'\033', so no terminal control sequence is printed raw.
    EXPECT_EQ(
        r.err.substr(r.err.find('\n') + 1),
        "tarnwick-cli: scan: 'C:\\Docs\\Sub\\': an entry with an empty, \".\" or \"..\" name is "
        "left out\n"
        "tarnwick-cli: scan: 'C:\\Docs\\Sub\\back': a second name for a folder (its record "
        "names it elsewhere)\n"
        "tarnwick-cli: scan: 'C:\\Docs\\Sub\\ctl'$'\\033''[2J': a second name for a folder (its "
        "record names it elsewhere)\n");
    // A clean run afterwards reports nothing left over.
    fixtures::TempVolume clean("stream a.txt:s \"1\"");
    // A fresh volume scanned after the looping one must exit 0, so nothing from the earlier run
    // carries over.
    EXPECT_EQ(runCli({"scan", clean.path().string()}).status, 0);
}

// Damage as a failing disk or a half-copied image has it, and the inputs the
// image fuzzer stopped on, as recipes over one fixture volume: every verb
// ends with a status and nothing is written to the image.
TEST(Cli, DamagedImagesEndEveryVerbWithAStatusAndStayUnchanged) {
    const char* const description = R"(
        stream Docs/a.txt:s "one"
        stream Docs/b.txt:big size=70000 random
        stream Zed/c.txt:s "three"
    )";
    using Damage = std::function<void(const fs::path& image, std::uint64_t record)>;
    // Makes a damage step that writes raw bytes at a given offset from the start of a file's MFT
    // record.
    const auto overwrite = [](std::uint64_t offset, std::string bytes) -> Damage {
        return [=](const fs::path& image, std::uint64_t record) {
            fixtures::patchImage(image, fixtures::mftRecordOffset(image, record) + offset, bytes);
        };
    };
    // Makes a damage step that hands patchAttribute an edit for the attribute of the given type,
    // named or unnamed, in a file's record.
    const auto attribute = [](std::uint32_t type, bool named,
                              std::function<void(std::span<std::uint8_t>)> change) -> Damage {
        return [=](const fs::path& image, std::uint64_t record) {
            fixtures::patchAttribute(image, record, type, named, change);
        };
    };
    struct Recipe {
        const char* name;
        const char* record; // whose MFT record is damaged
        Damage damage;
    };
    // Each recipe names whose record it damages; an empty name means the damage needs no record,
    // as with the truncation.
    const Recipe recipes[] = {
        {"a folder record that is no record", "Docs", overwrite(0, "\xde\xad\xbe\xef")},
        {"a file record with a torn update sequence", "Docs/b.txt", overwrite(0x30, "\x55\xaa")},
        {"an attribute running past the record", "Docs/a.txt", overwrite(0x38 + 4, "\xf0\xff")},
        // Found by the image fuzzer's harness: a stream name read from an odd
        // address, and file flags outside every known bit.
        {"a stream name at an odd offset", "Docs/a.txt",
         attribute(0x80, true, [](std::span<std::uint8_t> a) { a[10] |= 1; })},
        {"standard information flags out of range", "Docs/a.txt",
         attribute(0x10, false,
                   [](std::span<std::uint8_t> a) { a[std::size_t(a[0x14]) + 0x23] = 0x7f; })},
        {"an image cut off after its first half", "",
         [](const fs::path& image, std::uint64_t) { fs::resize_file(image, 1u << 20); }},
    };
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.name);
        // Each recipe gets a fresh volume, so one recipe's damage never carries over to the next.
        fixtures::TempVolume vol(description);
        const fs::path image = vol.path();
        std::uint64_t record = 0;
        // Only the entry for the file itself, with an empty stream field, gives the record; the
        // entries for its streams are skipped, and the last match wins.
        for (const auto& e : fixtures::tskListing(image)) {
            if (e.path == r.record && e.stream.empty()) {
                record = e.inode;
            }
        }
        // A named record must have been found; only the truncation recipe may go on with record 0.
        ASSERT_TRUE(record != 0 || !*r.record);
        r.damage(image, record);
        // The hash is taken after the damage but before any verb runs; md5sum reads stdin here, so
        // both outputs name "-" and compare equal when the bytes match.
        const std::string before = shell("md5sum < '" + image.string() + "'");
        const auto scan = runCli({"scan", image.string()});
        // Only 0 or 1 is allowed, so a damaged image must not cause a crash or a usage status.
        EXPECT_TRUE(scan.status == 0 || scan.status == 1) << scan.err;
        for (const char* stream : {"C:\\Docs\\a.txt:s", "C:\\Docs\\b.txt:big"}) {
            const auto cat = runCli({"cat", image.string(), stream});
            EXPECT_TRUE(cat.status == 0 || cat.status == 1) << cat.err;
        }
        // The image must be byte-for-byte the same after scan and both cats.
        EXPECT_EQ(shell("md5sum < '" + image.string() + "'"), before);
    }
}

} // namespace
} // namespace tarnwick::cli
