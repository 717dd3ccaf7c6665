// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged volumes, read with the $MFT index and by the folder walk alone:
// both give the same rows, name the same omissions and end with the same
// status, and no damage makes a scan's work grow beyond the volume's
// records, names and streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "image_damage.h"
#include "ntfs/testing.h"
#include "ntfs_fixture.h"
#include "run_cli.h"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;
using ntfs::testing::useMftIndex;

// The verb run walking and with the index: the two must agree in every
// byte of output and in status. Returns the run with the index.
Result inBothModes(const std::vector<std::string>& args) {
    useMftIndex(false);
    const Result walked = runCli(args);
    useMftIndex(true);
    const Result indexed = runCli(args);
    EXPECT_EQ(indexed.status, walked.status) << indexed.err << "\nwalking:\n" << walked.err;
    EXPECT_EQ(indexed.out, walked.out);
    EXPECT_EQ(indexed.err, walked.err);
    return indexed;
}

std::map<std::string, std::uint64_t> recordsByPath(const fs::path& image) {
    std::map<std::string, std::uint64_t> records;
    for (const auto& e : fixtures::tskListing(image)) {
        if (e.stream.empty()) {
            records[e.path] = e.inode;
        }
    }
    return records;
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// A chain of folders, each with a short name beside its long one, and every
// short-name entry's type byte changed to the long-name type: each folder
// is reachable by two names. Entered by both, each level would double the
// walk (2^23 copies of the last stream); each folder is entered once, and
// the second name is named.
TEST(DamagedVolumes, FlippedShortNameEntriesNeverMultiplyTheWalk) {
    constexpr int levels = 24;
    std::string path, description = "size 16M\n";
    std::vector<std::string> folders;
    for (int i = 0; i < levels; ++i) {
        path += (path.empty() ? "" : "/") + std::string("Level folder ") + char('A' + i);
        folders.push_back(path);
    }
    description += "stream \"" + path + "/deep.txt:s\" \"1\"\n";
    for (const auto& folder : folders) {
        description += "dosname \"" + folder + "\" LEVELF~1\n";
    }
    fixtures::TempVolume vol(description);
    const auto records = recordsByPath(vol.path());
    // The root's index lies in blocks; each level's lies in its record.
    for (int i = 0; i + 1 < levels; ++i) {
        ASSERT_EQ(fixtures::flipDosNameTypes(vol.path(), records.at(folders[std::size_t(i)])), 1)
            << folders[std::size_t(i)];
    }

    const Result scan = inBothModes({"scan", vol.path().string()});
    EXPECT_EQ(scan.status, 1);
    EXPECT_EQ(countOf(scan.out, "deep.txt"), 1u) << scan.out;
    EXPECT_EQ(countOf(scan.err, "a second name for a folder"), std::size_t(levels - 1)) << scan.err;
    EXPECT_NE(scan.err.find("Level folder A\\LEVELF~1': a second name for a folder"),
              std::string::npos)
        << scan.err;
}

// Damage as the differential runs found it, one recipe per line over one
// small volume. Each verb gives the same output, the same named omissions
// and the same status with the index and walking; `named` is what stderr
// must name (empty: the volume reads clean).
TEST(DamagedVolumes, EachRecipeReadsTheSameWithAndWithoutTheIndex) {
    std::string description = R"(
        stream Docs/a.txt:s "one"
        stream Zed/c.txt:s "three"
        dir Zed/Sub
        file Docs/gone.txt "deleted before the damage"
    )";
    // Enough streams that the file needs an attribute list and extension
    // records, few enough that the list stays in its record.
    for (int i = 0; i < 16; ++i) {
        description += "stream Docs/many.bin:stream" + std::to_string(i) + " size=200 random\n";
    }
    // A folder whose index needs blocks beside its root.
    for (int i = 0; i < 40; ++i) {
        description += "stream \"Big/a file with a long name, number " + std::to_string(i) +
                       ".txt:s\" \"" + std::to_string(i) + "\"\n";
    }
    using Damage = std::function<void(const fs::path& image, std::uint64_t record)>;
    const auto overwrite = [](std::uint64_t offset, std::string bytes) -> Damage {
        return [=](const fs::path& image, std::uint64_t record) {
            fixtures::patchImage(image, fixtures::mftRecordOffset(image, record) + offset, bytes);
        };
    };
    // The last entry of a file's attribute list, which lies in a cluster of
    // its own (istat says which).
    const auto lastListEntry = [](std::function<void(std::span<std::uint8_t>)> change) -> Damage {
        return [=](const fs::path& image, std::uint64_t record) {
            std::istringstream report(fixtures::istatReport(image, record));
            std::string line;
            std::uint64_t cluster = 0;
            std::size_t size = 0;
            while (std::getline(report, line)) {
                if (line.find("$ATTRIBUTE_LIST") != std::string::npos &&
                    line.find("Non-Resident") != std::string::npos) {
                    size = std::stoul(line.substr(line.find("size: ") + 6));
                    std::getline(report, line);
                    cluster = std::stoull(line);
                    break;
                }
            }
            ASSERT_NE(cluster, 0u) << "no attribute list in a cluster of its own";
            std::vector<std::uint8_t> bytes(512);
            std::ifstream in(image, std::ios::binary);
            in.read(reinterpret_cast<char*>(bytes.data()), 512);
            const std::uint64_t offset =
                cluster * std::uint64_t(bytes[0x0B] | bytes[0x0C] << 8) * bytes[0x0D];
            bytes.resize(size);
            in.seekg(std::streamoff(offset));
            in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
            std::size_t last = 0;
            for (std::size_t at = 0; at + 26 <= size;) {
                last = at;
                const std::size_t step = std::size_t(bytes[at + 4] | bytes[at + 5] << 8);
                if (step == 0) {
                    break;
                }
                at += step;
            }
            change(std::span(bytes).subspan(last,
                                            std::size_t(bytes[last + 4] | bytes[last + 5] << 8)));
            fixtures::patchImage(
                image, offset, std::string_view(reinterpret_cast<const char*>(bytes.data()), size));
        };
    };
    // The entry that ends the index root's node of a folder's index.
    const auto endEntry = [](std::function<void(std::span<std::uint8_t>)> change) -> Damage {
        return [=](const fs::path& image, std::uint64_t record) {
            fixtures::patchAttribute(image, record, 0x90, true, [&](std::span<std::uint8_t> a) {
                const std::size_t node = std::size_t(a[20] | a[21] << 8) + 16;
                std::size_t at = node + std::size_t(a[node] | a[node + 1] << 8);
                while (at + 16 <= a.size() && !(a[at + 12] & 2)) {
                    at += std::size_t(a[at + 8] | a[at + 9] << 8);
                }
                change(a.subspan(at, std::size_t(a[at + 8] | a[at + 9] << 8)));
            });
        };
    };
    struct Recipe {
        const char* name;
        const char* record; // whose MFT record is damaged
        Damage damage;
        const char* named;
    };
    const Recipe recipes[] = {
        {"no damage", "Docs", [](const fs::path&, std::uint64_t) {}, ""},
        // A copy of one of the file's extension records in a free record:
        // it names the file as its base, but the file's list never names it.
        {"a stray copy of an extension record", "Docs/many.bin",
         [](const fs::path& image, std::uint64_t record) {
             std::istringstream report(fixtures::istatReport(image, record));
             std::uint64_t extension = 0;
             for (std::string line; std::getline(report, line) && extension == 0;) {
                 const auto at = line.find("MFT Entry: ");
                 if (line.rfind("Type: 128-", 0) == 0 && at != std::string::npos &&
                     std::stoull(line.substr(at + 11)) != record) {
                     extension = std::stoull(line.substr(at + 11));
                 }
             }
             ASSERT_NE(extension, 0u);
             const std::uint64_t free = recordsByPath(image).at("Docs/gone.txt");
             fixtures::deleteFile(image, {u"Docs"}, u"gone.txt");
             const std::uint64_t size =
                 fixtures::mftRecordOffset(image, 1) - fixtures::mftRecordOffset(image, 0);
             std::string bytes(size, '\0');
             std::ifstream in(image, std::ios::binary);
             in.seekg(std::streamoff(fixtures::mftRecordOffset(image, extension)));
             in.read(bytes.data(), std::streamsize(size));
             fixtures::patchImage(image, fixtures::mftRecordOffset(image, free), bytes);
         },
         ""},
        // The last entry of the attribute list names a free record as the
        // one holding its stream.
        {"an attribute list entry naming a free record", "Docs/many.bin",
         lastListEntry([](std::span<std::uint8_t> e) { e[16] ^= 0x40; }),
         "Docs\\many.bin': its streams cannot all be read"},
        // ... or names a stream its record does not hold: the streams before
        // it are read, the rest cannot be.
        {"an attribute list entry naming no stream", "Docs/many.bin",
         lastListEntry([](std::span<std::uint8_t> e) { e[e[7]] ^= 0x01; }),
         "Docs\\many.bin': its streams cannot all be read"},
        // libntfs-3g opens no record whose allocated size is not the
        // record size; neither a file's nor a folder's.
        {"a file record with a wrong allocated size", "Docs/a.txt",
         overwrite(0x1C, std::string("\x00\x08", 2)),
         "Docs\\a.txt': its file record cannot be read"},
        {"a folder record with a wrong allocated size", "Zed/Sub",
         overwrite(0x1C, std::string("\x00\x08", 2)), "Zed\\Sub': its file record cannot be read"},
        {"an index root whose end entry runs past it", "Zed/Sub",
         endEntry([](std::span<std::uint8_t> e) { e[9] = 0x10; }), "Zed\\Sub': "},
        // The index root points at a block that is not the one below it.
        {"an index root's subnode pointer changed", "Big",
         endEntry([](std::span<std::uint8_t> e) { e[e.size() - 8] ^= 0x33; }), ""},
        // A sparse run of 2^23 - 1 clusters after the $MFT's runs, its sizes
        // grown to match and mirrored so that the mount takes it: records
        // the volume cannot hold, which nothing may size memory from.
        {"a sparse run in the $MFT's runlist", "Docs",
         [](const fs::path& image, std::uint64_t) {
             fixtures::patchAttribute(image, 0, 0x80, false, [](std::span<std::uint8_t> a) {
                 const auto field = [&](std::size_t at) {
                     std::uint64_t v = 0;
                     std::memcpy(&v, &a[at], sizeof v);
                     return v;
                 };
                 const auto put = [&](std::size_t at, std::uint64_t v) {
                     std::memcpy(&a[at], &v, sizeof v);
                 };
                 const std::uint64_t sparse = 0x7FFFFF; // the most three bytes hold
                 const std::uint64_t clusters = field(0x18) + 1;
                 const std::uint64_t cluster = field(0x28) / clusters;
                 std::size_t at = std::size_t(a[0x20] | a[0x21] << 8);
                 while (at < a.size() && a[at] != 0) {
                     at += 1 + std::size_t(a[at] & 0x0F) + std::size_t(a[at] >> 4);
                 }
                 ASSERT_LE(at + 5, a.size()) << "no room after the runs";
                 const std::uint8_t run[] = {0x03, 0xFF, 0xFF, 0x7F, 0x00}; // no offset: sparse
                 std::memcpy(&a[at], run, sizeof run);
                 put(0x18, clusters + sparse - 1);
                 for (const std::size_t size : {0x28, 0x30, 0x38}) {
                     put(size, (clusters + sparse) * cluster);
                 }
             });
             fixtures::mirrorMftRecords(image);
         },
         "the $MFT claims "},
    };
    std::string clean;
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.name);
        fixtures::TempVolume vol(description);
        const fs::path image = vol.path();
        r.damage(image, recordsByPath(image).at(r.record));
        const Result scan = inBothModes({"scan", image.string()});
        if (*r.named) {
            EXPECT_EQ(scan.status, 1) << scan.err;
            EXPECT_NE(scan.err.find(r.named), std::string::npos) << scan.err;
        } else {
            // Damage that loses nothing shows every row of the clean volume.
            EXPECT_EQ(scan.status, 0) << scan.err;
            if (clean.empty()) {
                clean = scan.out;
            }
            EXPECT_EQ(scan.out, clean);
        }
        // The verbs on one path look the file up the same way.
        for (const char* path : {"C:\\Docs\\many.bin", "C:\\Docs\\a.txt", "C:\\Zed\\Sub"}) {
            inBothModes({"streams", image.string(), path});
        }
        for (const char* stream : {"C:\\Docs\\a.txt:s", "C:\\Docs\\many.bin:stream15"}) {
            inBothModes({"md5", image.string(), stream});
        }
    }
    // The sparse run claims 2^25 records: a record map sized by the claim
    // touched some 128 MiB, where every run of this test stays near 30.
    // AddressSanitizer's shadow memory and quarantine say nothing of ours.
#if !defined(__SANITIZE_ADDRESS__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 100L * 1024) << "KiB at most";
#endif
}

} // namespace
} // namespace tarnwick::cli
