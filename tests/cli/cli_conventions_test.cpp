#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "cli.h"
#include "ntfs_fixture.h"
#include "output.h"
#include "progress.h"
#include "run_cli.h"
#include "session.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;

// The real program under a shell, for what only a real process shows.
Result runShell(const std::string& command) {
    const std::string full = "(" + command + ") 2>&1; echo \"rc=$?\"";
    std::string output;
    FILE* pipe = ::popen(full.c_str(), "r");
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    if (pipe) {
        ::pclose(pipe);
    }
    const auto rc = output.rfind("rc=");
    return {std::stoi(output.substr(rc + 3)), output.substr(0, rc), ""};
}

const std::string cliProgram = TARNWICK_BINARY_DIR "/src/cli/tarnwick-cli";
const std::string windowProgram = TARNWICK_BINARY_DIR "/src/app/tarnwick";

const char* const volume = R"(
stream Docs/setup.exe:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/\r\nHostUrl=https://dl.example.com/setup.exe\r\n"
stream Docs/report.doc:SummaryInformation "MZ\x90\x00\x03\x00\x00\x00"
stream Docs/notes.txt:run "Invoke-WebRequest -Uri $u -OutFile a.exe\r\nStart-Process a.exe\r\n"
stream Docs/notes.txt:big size=200K random
stream "Docs/odd.txt:\x1b[31mred" "ansi"
stream Users/Alice/a.txt:x "alice"
)";

// A tree of command lines: exit status, standard output (exactly, or a part
// when it starts with '~'), and a part of standard error.
TEST(CliConventions, CommandLinesExitCodesAndStreams) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    const std::string plain = vol.directory().string(); // not NTFS
    const std::string version = "tarnwick-cli " TARNWICK_PROJECT_VERSION "\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--version"}, 0, version, ""},
        {{"-V"}, 0, version, ""},
        {{"scan", "--version"}, 0, version, ""},
        {{"--bogus"}, 2, "", "tarnwick-cli: unknown option '--bogus'"},
        {{"streams", image}, 2, "", "tarnwick-cli: streams: missing PATH operand"},
        {{"streams", image, "a", "b"}, 2, "", "tarnwick-cli: streams: extra operand 'b'"},
        {{"cat"}, 2, "", "tarnwick-cli: cat: missing SOURCE operand"},
        {{"scan", "--kind=binary", image}, 2, "", "invalid kind 'binary' for --kind"},
        {{"scan", "--min-size", "lots", image}, 2, "", "invalid size 'lots' for --min-size"},
        {{"scan", "--hash=crc", image}, 2, "", "invalid hash 'crc'"},
        {{"scan", "--json", "--csv", image}, 2, "", "exclude each other"},
        {{"scan", "--path"}, 2, "", "option '--path' needs a value"},
        {{"hash", "--algo=sha1", image, "C:\\Docs:x"}, 2, "", "unknown hash algorithm 'sha1'"},
        // Every verb refuses a folder that is not NTFS alike.
        {{"scan", plain}, 1, "", plain + ": not on an NTFS file system"},
        {{"streams", plain, "x"}, 1, "", plain + ": not on an NTFS file system"},
        {{"cat", plain, "x:y"}, 1, "", plain + ": not on an NTFS file system"},
        {{"md5", plain, "x:y"}, 1, "", plain + ": not on an NTFS file system"},
        {{"hash", plain, "x:y"}, 1, "", plain + ": not on an NTFS file system"},
        {{"rm", plain, "x:y"}, 1, "", plain + ": not on an NTFS file system"},
        // Errors carry the program's name and words, never a bare number.
        {{"cat", image, "C:\\nope.txt:x"},
         1,
         "",
         "tarnwick-cli: C:\\\\nope.txt:x: The system cannot find the file specified"},
        {{"scan", "--path=C:\\Nope", image}, 1, "", "tarnwick-cli: C:\\\\Nope: The system"},
        {{"scan", image, "C:\\Users"},
         1,
         "~",
         "tarnwick-cli: C:\\Users: not a source; a folder inside a source is named with --path"},
        // The same source twice is scanned once; --path keeps full paths.
        {{"scan", "-q", "--path", "\\Users", image, image},
         0,
         "C:\\\\Users\\\\Alice\\\\a.txt\tx\t5\n",
         ""},
        {{"scan", "--name=*.identifier", "--name", "RUN", image},
         0,
         "C:\\\\Docs\\\\notes.txt\trun\t63\nC:\\\\Docs\\\\setup.exe\tZone.Identifier\t102\n",
         "Found 2 item(s)"},
        {{"scan", "-q", "--min-size=6", "--max-size=1K", image},
         0,
         "C:\\\\Docs\\\\notes.txt\trun\t63\nC:\\\\Docs\\\\report.doc\tSummaryInformation\t8\n"
         "C:\\\\Docs\\\\setup.exe\tZone.Identifier\t102\n",
         ""},
        {{"scan", "-q", "--kind=exec,script", "--hash=md5", image},
         0,
         "C:\\\\Docs\\\\notes.txt\trun\t63\t",
         ""},
        {{"scan", "-q", "--kind", "mark", "--csv", image},
         0,
         "file,stream,size,kind,mime,description,md5,sha256,zone_id,zone_name,referrer_url,"
         "host_url\nC:\\Docs\\setup.exe,Zone.Identifier,102,mark,text/plain,",
         ""},
        {{"scan", "-q", "--kind=mark", "--json", image},
         0,
         "~\"zone\":{\"ZoneId\":3,\"ZoneName\":\"Internet\",\"ReferrerUrl\":\"https://example.com/"
         "\",\"HostUrl\":\"https://dl.example.com/setup.exe\"}}\n",
         ""},
        // Options after operands, and "--" before an operand that looks like one.
        {{"streams", image, "--json", "--", "Docs/notes.txt"},
         0,
         "{\"file\":\"C:\\\\Docs\\\\notes.txt\",\"stream\":\"big\",\"size\":204800}\n{\"file\":"
         "\"C:\\\\Docs\\\\notes.txt\",\"stream\":\"run\",\"size\":63}\n",
         ""},
        {{"md5", "--json", image, "Docs/notes.txt:run"},
         0,
         "~{\"file\":\"C:\\\\Docs\\\\notes.txt\",\"stream\":\"run\",\"md5\":\"",
         ""},
        {{"hash", image, "C:\\Docs\\report.doc:SummaryInformation"},
         0,
         "~  C:\\\\Docs\\\\report.doc:SummaryInformation\n",
         ""},
        // A terminal control sequence in a name comes escaped, and the
        // escaped form reads the same stream back.
        {{"streams", image, "Docs/odd.txt"}, 0, "\\x1B[31mred\t4\n", ""},
        {{"cat", image, "C:\\\\Docs\\\\odd.txt:\\x1B[31mred"}, 0, "ansi", ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        const auto r = runCli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.out.empty() && c.out[0] == '~') {
            EXPECT_NE(r.out.find(c.out.substr(1)), std::string::npos) << r.out;
        } else if (c.out.size() > 0 && c.out.back() != '\n') {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_FALSE(std::regex_search(r.err, std::regex(": [0-9]+: "))) << r.err;
    }

    // "--" ends the options: a source whose name starts with '-'.
    const fs::path before = fs::current_path();
    fs::current_path(vol.directory());
    fs::copy_file(vol.path(), "-demo.img");
    const auto dashed = runCli({"scan", "-q", "--", "-demo.img"});
    fs::current_path(before);
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_NE(dashed.out.find("Zone.Identifier"), std::string::npos);
}

// A folder inside a mounted NTFS file system keeps its full volume path.
TEST(CliConventions, ASubfolderOfAMountedNtfsFolderKeepsItsVolumePath) {
    fixtures::TempVolume vol(volume);
    const fs::path mnt = vol.directory() / "mnt";
    fs::create_directory(mnt);
    const std::string mount = "ntfs-3g -o ro,streams_interface=windows '" + vol.path().string() +
                              "' '" + mnt.string() + "' >/dev/null 2>&1";
    if (std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "FUSE is not available here";
    }
    const std::string users = (mnt / "Users").string();
    auto r = runCli({"scan", "-q", users, users});
    const auto streams = runCli({"streams", users, "Alice/a.txt"});
    const auto text = runCli({"cat", users, "Alice/a.txt:x"});
    std::system(("fusermount -u '" + mnt.string() + "'").c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "C:\\\\Users\\\\Alice\\\\a.txt\tx\t5\n");
    EXPECT_EQ(streams.out, "x\t5\n") << streams.err;
    EXPECT_EQ(text.out, "alice") << text.err;
}

TEST(CliConventions, RealProgramsReportVersionAndWriteErrors) {
    fixtures::TempVolume vol(volume);
    const std::string image = "'" + vol.path().string() + "'";
    auto r = runShell(windowProgram + " --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tarnwick " TARNWICK_PROJECT_VERSION "\n");
    r = runShell(cliProgram + " -V");
    EXPECT_EQ(r.out, "tarnwick-cli " TARNWICK_PROJECT_VERSION "\n");

    // Standard output that cannot be written ends the run with status 1.
    for (const std::string& verb :
         {"scan " + image, "streams " + image + " Docs/notes.txt",
          "md5 " + image + " Docs/notes.txt:run", "cat " + image + " Docs/notes.txt:big",
          std::string("--help")}) {
        r = runShell(cliProgram + " " + verb + " >/dev/full");
        EXPECT_EQ(r.status, 1) << verb;
        EXPECT_NE(r.out.find("tarnwick-cli: write error on standard output: No space left on "
                             "device"),
                  std::string::npos)
            << verb << ": " << r.out;
    }
    // Not a terminal: no progress line, not even for a large stream.
    r = runShell(cliProgram + " cat " + image + " Docs/notes.txt:big 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// The progress line is wiped before any result or error is written.
TEST(CliConventions, ProgressIsClearedBeforeOtherOutput) {
    std::ostringstream out, err;
    Session session(out, err, true);
    Progress progress(err, true, "", 0);
    session.setProgress(&progress);
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // past the display delay
    progress.show("50% C:\\Docs");
    session.print("row\n");
    session.error("C:\\\\x: gone");
    EXPECT_EQ(out.str(), "row\n");
    EXPECT_EQ(err.str(), "\r\033[K50% C:\\Docs\r\033[Ktarnwick-cli: C:\\\\x: gone\n");
}

// Every UTF-16 name survives printing: plain and JSON escapes undo exactly.
TEST(CliConventions, EscapesRoundTripEveryName) {
    const std::u16string names[] = {u"plain",
                                    u"back\\slash",
                                    std::u16string(u"ctl\x01\x1b[0m\x7f", 8),
                                    u"c1\u009b",
                                    u"emoji\U0001F600",
                                    std::u16string{u'a', char16_t(0xD800), u'b'},
                                    std::u16string{char16_t(0xDC00)},
                                    u"quote\"tab\t"};
    for (const auto& name : names) {
        const std::string shown = printable(name);
        for (unsigned char c : shown) {
            EXPECT_TRUE(c >= 0x20 && c != 0x7F) << shown;
        }
        EXPECT_EQ(unescapeArgument(shown), name) << shown;
    }
    EXPECT_EQ(jsonString(std::u16string{u'a', char16_t(0xD800), u'b'}), "\"a\\ud800b\"");
    EXPECT_EQ(jsonString(std::u16string(u"\x01\u009b\\")), "\"\\u0001\\u009b\\\\\"");
    EXPECT_EQ(printable(std::u16string{char16_t(0xDC00)}), "\\udc00");
    // A path typed by hand keeps its backslashes.
    EXPECT_EQ(unescapeArgument("C:\\Docs\\a.txt"), u"C:\\Docs\\a.txt");
}

} // namespace
} // namespace tarnwick::cli
