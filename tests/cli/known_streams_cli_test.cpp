// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ntfs_fixture.h"
#include "run_cli.h"
#include "volume_checks.h"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;

// A user catalogue folder for the test's length.
class UserConfig {
public:
    // The folder name includes the process id, so separate test processes do not share it. No
    // catalogue file exists until write is called, so a test first sees only the built-in entries,
    // not a catalogue that belongs to the machine's real user.
    UserConfig()
        : dir_(fs::temp_directory_path() / ("tarnwick-known-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_ / "tarnwick");
        // The old value is kept so the destructor can put it back, or unset the variable if it was
        // not set.
        const char* old = ::getenv("XDG_CONFIG_HOME");
        if (old) {
            saved_ = old;
        }
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    ~UserConfig() {
        if (saved_) {
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        // The variable is restored before the folder is removed, so no later run is pointed at a
        // folder that is gone.
        fs::remove_all(dir_);
    }
    // Replaces the whole catalogue; each entry is one line with its fields separated by tabs.
    void write(const std::string& text) {
        std::ofstream(dir_ / "tarnwick" / "known-streams", std::ios::binary) << text;
    }
    // The full path, which appears in the expected warning.
    std::string path() const { return (dir_ / "tarnwick" / "known-streams").string(); }

private:
    fs::path dir_;
    std::optional<std::string> saved_;
};

// Each stream meets a different kind of entry: a mark, a benign name, no entry at all, a name with
// a control byte, a name whose class depends on the file, and a wildcard.
const char* const volume = R"(
file a.txt "a"
stream a.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
stream a.txt:favicon "icon"
stream a.txt:payload "MZ"
stream "a.txt:\x05SummaryInformation" "props"
stream a.txt:WofCompressedData "not compressed"
stream a.txt:com.apple.lastuseddate#PS "date"
)";

// Each stream's class in JSON and CSV, the benign ones left out on request,
// and a user catalogue that overrides an entry and has a bad line.
TEST(CliKnownStreams, ClassesInEachOutputAndTheUserCatalogue) {
    UserConfig config;
    fixtures::TempVolume image(volume);
    auto r = runCli({"scan", "-q", "--json", image.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::pair<const char*, const char*> json[] = {
        {"\"Zone.Identifier\"", ",\"known\":{\"name\":\"Zone.Identifier\",\"class\":\"mark\"}"},
        {"\"favicon\"", ",\"known\":{\"name\":\"favicon\",\"class\":\"benign\"}"},
        {"\"payload\"", ",\"known\":null"},
        {"\"\\u0005SummaryInformation\"",
         ",\"known\":{\"name\":\"\\u0005SummaryInformation\",\"class\":\"benign\"}"},
        // Not a compressed file: the name alone protects nothing.
        {"\"WofCompressedData\"",
         ",\"known\":{\"name\":\"WofCompressedData\",\"class\":\"unknown\"}"},
        {"\"com.apple.lastuseddate#PS\"",
         ",\"known\":{\"name\":\"com.apple.*\",\"class\":\"benign\"}"},
    };
    for (const auto& [stream, known] : json) {
        // Finds each stream's JSON line by its name member and checks the known member only within
        // that line.
        const auto at = r.out.find("\"stream\":" + std::string(stream) + ",");
        ASSERT_NE(at, std::string::npos) << stream;
        const auto line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(line.find(known), std::string::npos) << line;
    }

    r = runCli({"scan", "-q", "--csv", image.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The catalogue adds two CSV columns, name and class, ahead of the baseline, sha1 and rules
    // columns.
    EXPECT_NE(r.out.find(",si_before_fn,known_name,known_class,baseline,sha1,rules\r\n"),
              std::string::npos);
    EXPECT_NE(r.out.find(",favicon,benign,,,\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",com.apple.*,benign,,,\r\n"), std::string::npos);
    EXPECT_NE(r.out.find(",Zone.Identifier,mark,,,\r\n"), std::string::npos);
    // payload has no entry, so its name and class are empty, like the three columns after them.
    EXPECT_NE(r.out.find(",,,,,\r\n"), std::string::npos); // payload: no entry

    // favicon, SummaryInformation and the com.apple stream are benign and left out. A mark, an
    // unknown class and a stream with no entry all stay.
    r = runCli({"scan", "-q", "--ignore-benign", image.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "'C:\\a.txt'\tpayload\t2\n"
                     "'C:\\a.txt'\tWofCompressedData\t14\n"
                     "'C:\\a.txt'\tZone.Identifier\t26\n");

    // The second line's class is not one of the four. It is reported with its line number and
    // dropped while the run still succeeds, and the first line turns payload into a mark.
    config.write("payload\tmark\tme\tmine\nfavicon\tbogus\tme\tmine\n");
    r = runCli({"scan", "-q", "--ignore-benign", "--json", image.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tarnwick-cli: scan: known streams: " + config.path() +
                         ":2: unknown class 'bogus' (use protected, mark, benign or unknown) "
                         "(left out)\n");
    EXPECT_NE(r.out.find("\"known\":{\"name\":\"payload\",\"class\":\"mark\"}"), std::string::npos);
    // Because the bad line was dropped, the built-in benign entry still applies and favicon stays
    // out.
    EXPECT_EQ(r.out.find("favicon"), std::string::npos);
}

// On a file Windows compressed the same name is protected: the program's
// finding, not the catalogue's.
TEST(CliKnownStreams, WofCompressedDataIsProtectedOnlyOnACompressedFile) {
    UserConfig config;
    fixtures::TempVolume image(R"(
stream sys.dll:WofCompressedData size=5000 random
stream other.dll:WofCompressedData "plain"
)");
    // Only sys.dll is marked as compressed; other.dll has a stream with the same name on an
    // unmarked file.
    fixtures::markWofCompressed(image.path(), "sys.dll");
    const auto r = runCli({"scan", "-q", "--csv", image.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("C:\\sys.dll,WofCompressedData,5000,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",WofCompressedData,protected,,,\r\n"), std::string::npos) << r.out;
    // other.dll's stream gets unknown, as WofCompressedData did on the uncompressed a.txt above.
    EXPECT_NE(r.out.find(",WofCompressedData,unknown,,,\r\n"), std::string::npos) << r.out;
}

} // namespace
} // namespace tarnwick::cli
