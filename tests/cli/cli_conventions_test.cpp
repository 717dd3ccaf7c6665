// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli.h"
#include "disk_images.h"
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
    // Runs the command in a shell with standard error merged into standard output, then appends
    // "rc=" and the exit status. The status is read from the last "rc=" and cut off the output,
    // and the returned error text is always empty.
    const std::string full = "(" + command + ") 2>&1; echo \"rc=$?\"";
    std::string output;
    FILE* pipe = ::popen(full.c_str(), "r");
    char buffer[4096];
    // Reads in 4096-byte blocks until fread returns zero.
    for (std::size_t got = 0; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    if (pipe) {
        ::pclose(pipe);
    }
    const auto rc = output.rfind("rc=");
    return {std::stoi(output.substr(rc + 3)), output.substr(0, rc), ""};
}

// The built programs, under the build folder given at compile time, run as real processes by
// runShell.
const std::string cliProgram = TARNWICK_BINARY_DIR "/src/cli/tarnwick-cli";
const std::string windowProgram = TARNWICK_BINARY_DIR "/src/app/tarnwick";

// One line per stream: file and stream name, then either the contents or a size of random bytes.
// Several names hold quotes, control sequences or backslash-like text, which the cases below quote
// and look up.
const char* const volume = R"(
stream Docs/setup.exe:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/\r\nHostUrl=https://dl.example.com/setup.exe\r\n"
stream Docs/report.doc:SummaryInformation "MZ\x90\x00\x03\x00\x00\x00"
stream Docs/notes.txt:run "Invoke-WebRequest -Uri $u -OutFile a.exe\r\nStart-Process a.exe\r\n"
stream Docs/notes.txt:big size=200K random
stream "Docs/odd.txt:\x1b[31mred" "ansi"
stream Users/Alice/a.txt:x "alice"
stream :root.note "root"
stream Data/x41/f.txt:s "x41"
stream DataA/f.txt:s "A"
)";

// A tree of command lines: exit status, standard output (exactly, or a part
// when it starts with '~'), and a part of standard error.
TEST(CliConventions, CommandLinesExitCodesAndStreams) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    // The image's own host folder, used for every "not on an NTFS file system" case.
    const std::string plain = vol.directory().string(); // not NTFS
    const std::string version = "tarnwick-cli " TARNWICK_PROJECT_VERSION "\n";
    // Each case gives the arguments, the exit status, the expected standard output and a part of
    // standard error. As the cases show, 2 is a usage error and 1 a failure during the run.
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
        {{"help", "hash"}, 0, "Usage: tarnwick-cli hash [--algo=LIST]", ""},
        {{"--bogus"}, 2, "", "tarnwick-cli: unknown option '--bogus'"},
        {{"streams", image},
         2,
         "",
         "tarnwick-cli: streams: missing PATH operand\nTry 'tarnwick-cli streams --help' for more "
         "information.\n"},
        {{"streams", image, "a", "b"}, 2, "", "tarnwick-cli: streams: extra operand 'b'"},
        {{"cat"}, 2, "", "tarnwick-cli: cat: missing SOURCE operand"},
        {{"scan", "--kind=binary", image}, 2, "", "invalid kind 'binary' for --kind"},
        {{"scan", "--min-size", "lots", image}, 2, "", "invalid size 'lots' for --min-size"},
        {{"scan", "--hash=crc", image}, 2, "", "invalid hash 'crc'"},
        // Lists read alike in every verb: the same names, an empty item refused.
        {{"scan", "-q", "--pa=\\Users", "--hash=sha-256", image},
         0,
         "~'C:\\Users\\Alice\\a.txt'\tx\t5\t",
         ""},
        {{"scan", "--hash=md5,", image}, 2, "", "invalid hash '' for --hash"},
        {{"scan", "--kind=exec,,mark", image}, 2, "", "invalid kind '' for --kind"},
        {{"hash", "--algo=md5,", image, "C:\\Docs:x"}, 2, "", "unknown hash algorithm ''"},
        {{"scan", "--json", "--csv", image}, 2, "", "exclude each other"},
        {{"scan", "--path"}, 2, "", "option '--path' needs a value"},
        {{"hash", "--algo=sha1", image, "C:\\Docs:x"},
         2,
         "",
         "tarnwick-cli: hash: unknown hash algorithm 'sha1' (use md5, sha256 or md5,sha256)\n"
         "Try 'tarnwick-cli hash --help' for more information.\n"},
        // A usage error names the verb and ends with the way to its help.
        {{"scan", "--bogus", image},
         2,
         "",
         "tarnwick-cli: scan: unknown option '--bogus'\n"
         "Try 'tarnwick-cli scan --help' for more information.\n"},
        {{"help", "scan"}, 0, "Usage: tarnwick-cli scan [OPTION]...", ""},
        {{"help", "frob"}, 2, "", "tarnwick-cli: help: unknown verb 'frob'"},
        // Long options shorten to any prefix only one of them has.
        {{"--vers"}, 0, version, ""},
        {{"streams", "--js", image, "Docs/odd.txt"}, 0, "~\"size\":4,", ""},
        {{"scan", "--qu", "--pa=\\Users", image}, 0, "'C:\\Users\\Alice\\a.txt'\tx\t5\n", ""},
        {{"scan", "--m=1", image},
         2,
         "",
         "tarnwick-cli: scan: option '--m' is ambiguous; possibilities: '--min-size' "
         "'--max-size'\n"},
        {{"scan", "-0", "--json", image}, 2, "", "--null and --json exclude each other"},
        // Malformed references are usage errors, before anything is read.
        {{"cat", image, "C:#12x:s"}, 2, "", "C:#12x:s: not a file reference"},
        {{"cat", image, "C:#1-70000:s"}, 2, "", "not a file reference"},
        {{"cat", image, "C:#99999-1:s"},
         1,
         "",
         "C:#99999-1:s: The system cannot find the file specified (no file is in record 99999)"},
        {{"streams", image, "C:#5"}, 0, "root.note\t4\n", ""},
        {{"scan", "-q", "--path=C:#5", image}, 0, "~'C:\\Users\\Alice\\a.txt'\tx\t5\n", ""},
        {{"cat", image, "c:#5:root.note:$DATA"}, 0, "root", ""},
        {{"volumes", plain},
         1,
         "",
         "tarnwick-cli: volumes: " + plain + ": not on an NTFS file system"},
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
         "tarnwick-cli: cat: 'C:\\nope.txt:x': The system cannot find the file specified"},
        {{"scan", "--path=C:\\Nope", image}, 1, "", "tarnwick-cli: scan: 'C:\\Nope': The system"},
        {{"scan", image, "C:\\Users"},
         1,
         "~",
         "tarnwick-cli: scan: C:\\Users: not a source; a folder inside a source is named with "
         "--path"},
        // The same source twice is scanned once; --path keeps full paths.
        {{"scan", "-q", "--path", "\\Users", image, image},
         0,
         "'C:\\Users\\Alice\\a.txt'\tx\t5\n",
         ""},
        {{"scan", "--name=*.identifier", "--name", "RUN", image},
         0,
         "'C:\\Docs\\notes.txt'\trun\t63\n'C:\\Docs\\setup.exe'\tZone.Identifier\t102\n",
         "Found 2 item(s)"},
        {{"scan", "-q", "--min-size=6", "--max-size=1K", image},
         0,
         "'C:\\Docs\\notes.txt'\trun\t63\n'C:\\Docs\\report.doc'\tSummaryInformation\t8\n"
         "'C:\\Docs\\setup.exe'\tZone.Identifier\t102\n",
         ""},
        {{"scan", "-q", "--kind=exec,script", "--hash=md5", image},
         0,
         "'C:\\Docs\\notes.txt'\trun\t63\t",
         ""},
        {{"scan", "-q", "--kind", "mark", "--csv", image},
         0,
         "file,stream,size,kind,mime,description,md5,sha256,zone_id,zone_name,referrer_url,"
         "host_url,name_form,reference,attribute_id,resident,allocated,sparse,compressed,"
         "encrypted,hidden,system,reparse_tag,si_created,si_modified,si_changed,si_accessed,"
         "fn_created,fn_modified,fn_changed,fn_accessed,si_before_fn,known_name,known_class,"
         "baseline,sha1,rules\r\nC:\\Docs\\setup.exe,Zone.Identifier,102,mark,text/plain,",
         ""},
        {{"scan", "-q", "--kind=mark", "--json", image},
         0,
         "~\"zone\":{\"ZoneId\":3,\"ZoneName\":\"Internet\",\"ReferrerUrl\":\"https://example.com/"
         "\",\"HostUrl\":\"https://dl.example.com/setup.exe\"}}\n",
         ""},
        // Options after operands, and "--" before an operand that looks like one.
        {{"streams", image, "--json", "--", "Docs/notes.txt"},
         0,
         "{\"file\":\"C:\\\\Docs\\\\notes.txt\",\"stream\":\"big\",\"size\":204800,\"reference\":"
         "\"67-1\"}\n{\"file\":\"C:\\\\Docs\\\\notes.txt\",\"stream\":\"run\",\"size\":63,"
         "\"reference\":\"67-1\"}\n",
         ""},
        {{"md5", "--json", image, "Docs/notes.txt:run"},
         0,
         "~{\"file\":\"C:\\\\Docs\\\\notes.txt\",\"stream\":\"run\",\"md5\":\"",
         ""},
        {{"hash", image, "C:\\Docs\\report.doc:SummaryInformation"},
         0,
         "~  'C:\\Docs\\report.doc:SummaryInformation'\n",
         ""},
        // Typed paths are literal: "\x41" is a folder's name, not an escape.
        {{"cat", image, "C:\\Data\\x41\\f.txt:s"}, 0, "x41", ""},
        {{"cat", image, "c:/Data/x41/f.txt:s"}, 0, "x41", ""},
        {{"rm", image, "C:\\DataA\\f.txt:s", "C:\\Data\\x\xff:s"}, 2, "", "not valid UTF-8"},
        {{"scan", "--path=\\Data\\x\xff", image}, 2, "", "not valid UTF-8"},
        {{"cat", image, "C:\\DataA\\f.txt:s"}, 0, "A", ""},
        // The stream type as the system lists it, and the root as the scan shows it.
        {{"cat", image, "Data/x41/f.txt:s:$DATA"}, 0, "x41", ""},
        {{"md5", image, "\\Data\\x41\\f.txt:s:$data"}, 0, "~  'C:\\Data\\x41\\f.txt:s'\n", ""},
        {{"cat", image, "C::root.note"}, 0, "root", ""},
        {{"cat", image, "\\:root.note"}, 0, "root", ""},
        {{"cat", image, "Data/x41/f.txt:s:$INDEX_ALLOCATION"}, 1, "", "not a stream path"},
        {{"cat", image, "Data/x41/f.txt::$DATA"}, 1, "", "not a stream path"},
        {{"cat", image, "Data/x41/f.txt:$DATA"},
         1,
         "",
         "'C:\\Data\\x41\\f.txt:$DATA': The system cannot find the file specified"},
        // A terminal control sequence in a name comes quoted.
        {{"streams", image, "Docs/odd.txt"}, 0, "''$'\\033''[31mred'\t4\n", ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        auto r = runCli(c.args);
        r.out = withoutRecordFacts(r.out);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Output has three match modes. A leading '~' asks only that the rest appear somewhere;
        // text not ending in a newline must be a prefix; anything else, including empty text, must
        // match exactly, so an empty out means no output at all.
        if (!c.out.empty() && c.out[0] == '~') {
            EXPECT_NE(r.out.find(c.out.substr(1)), std::string::npos) << r.out;
        } else if (c.out.size() > 0 && c.out.back() != '\n') {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        // Errors are matched as substrings, and an empty expected error always matches.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // No error may hold a bare number between colons, such as ": 2: ", so failures are
        // reported in words.
        EXPECT_FALSE(std::regex_search(r.err, std::regex(": [0-9]+: "))) << r.err;
    }

    // "--" ends the options: a source whose name starts with '-'.
    const fs::path before = fs::current_path();
    // The source is copied in under a name that starts with '-'. The working folder changes only
    // around the run and is restored before any expectation is checked.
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
    // Mounts the image read-only with ntfs-3g, with the windows streams interface so streams are
    // opened as "file:stream" names; the test is skipped when the mount fails.
    const std::string mount = "ntfs-3g -o ro,streams_interface=windows '" + vol.path().string() +
                              "' '" + mnt.string() + "' >/dev/null 2>&1";
    if (std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "FUSE is not available here";
    }
    const std::string users = (mnt / "Users").string();
    // The same subfolder is given twice and must be scanned once, keeping its full volume path
    // C:\Users.
    auto r = runCli({"scan", "-q", users, users});
    const auto streams = runCli({"streams", users, "Alice/a.txt"});
    const auto text = runCli({"cat", users, "Alice/a.txt:x"});
    // The inode is the record number; a mount shows no sequence number.
    const auto json = runCli({"streams", "--json", users, "Alice/a.txt"});
    std::smatch m;
    const bool hasReference =
        std::regex_search(json.out, m, std::regex("\"reference\":\"([0-9]+)\""));
    // With no reference found, the record falls back to "0", so the later commands still run and
    // the failure shows through hasReference.
    const std::string record = hasReference ? std::string(m[1]) : "0";
    const auto byReference = runCli({"cat", users, "C:#" + record + ":x"});
    const auto withSequence = runCli({"cat", users, "C:#" + record + "-1:x"});
    const auto volumes = runCli({"volumes", users});
    // Every command runs before the unmount, and every expectation is checked after it, so a
    // failed EXPECT never leaves the mount behind.
    std::system(("fusermount -u '" + mnt.string() + "'").c_str());
    EXPECT_TRUE(hasReference) << json.out;
    EXPECT_EQ(byReference.out, "alice") << byReference.err;
    EXPECT_EQ(withSequence.status, 1);
    EXPECT_NE(withSequence.err.find("shows no sequence numbers"), std::string::npos)
        << withSequence.err;
    // volumes reports the mounted folder as drive C, NTFS, a read-only mount, and its mount point.
    EXPECT_EQ(volumes.out, "C:\tNTFS\tread-only mount\t" + mnt.string() + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "'C:\\Users\\Alice\\a.txt'\tx\t5\n");
    EXPECT_EQ(streams.out, "x\t5\n") << streams.err;
    EXPECT_EQ(text.out, "alice") << text.err;
}

TEST(CliConventions, RealProgramsReportVersionAndWriteErrors) {
    fixtures::TempVolume vol(volume);
    const std::string image = "'" + vol.path().string() + "'";
    // Real processes under a shell, so exit status and output go through the process itself.
    auto r = runShell(windowProgram + " --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tarnwick " TARNWICK_PROJECT_VERSION "\n");
    r = runShell(cliProgram + " -V");
    EXPECT_EQ(r.out, "tarnwick-cli " TARNWICK_PROJECT_VERSION "\n");
    // The window's program: an unknown option is a usage error, and without
    // a display it says so rather than abort.
    r = runShell(windowProgram + " --bogus");
    EXPECT_EQ(r.status, 2);
    // The usage message must begin with the unknown option and then the program's usage line.
    EXPECT_EQ(r.out.rfind("tarnwick: unknown option '--bogus'\nUsage: tarnwick ", 0), 0u) << r.out;
    // With every display variable removed, the window program must exit with 1 and say so.
    r = runShell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + windowProgram);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("tarnwick: no display"), std::string::npos) << r.out;

    // Standard output that cannot be written ends the run with status 1.
    for (const std::string& verb :
         {"scan " + image, "streams " + image + " Docs/notes.txt",
          "md5 " + image + " Docs/notes.txt:run", "cat " + image + " Docs/notes.txt:big",
          std::string("--help")}) {
        // Writing to /dev/full fails for lack of space. Each verb, and --help, must then exit with
        // 1 and report the write error.
        r = runShell(cliProgram + " " + verb + " >/dev/full");
        EXPECT_EQ(r.status, 1) << verb;
        // The prefix holds the verb, the first word of the command, such as "cat"; --help is run
        // without a verb, so its prefix has none.
        const std::string prefix = verb == "--help"
                                       ? "tarnwick-cli: "
                                       : "tarnwick-cli: " + verb.substr(0, verb.find(' ')) + ": ";
        EXPECT_NE(r.out.find(prefix + "write error on standard output: No space left on device"),
                  std::string::npos)
            << verb << ": " << r.out;
    }
    // Not a terminal: no progress line, not even for a large stream.
    r = runShell(cliProgram + " cat " + image + " Docs/notes.txt:big 2>&1 >/dev/null");
    // The redirections send standard error into the pipe and standard output to /dev/null, so only
    // standard error is checked, and it must be empty.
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
    // show draws "\r\033[K" and the text. The first other output wipes the line once: print sends
    // its row to out untouched, and the error that follows needs no second wipe.
    progress.show("50% C:\\Docs");
    session.print("row\n");
    session.error("C:\\\\x: gone");
    EXPECT_EQ(out.str(), "row\n");
    EXPECT_EQ(err.str(), "\r\033[K50% C:\\Docs\r\033[Ktarnwick-cli: C:\\\\x: gone\n");
}

// Names no one types: what each output form says must lead back to the same
// stream, read by the tools users have for that form.
const char* const oddNames = R"(
stream :root.note "root"
stream "Odd/ctl\x05name.txt:s" "ctl"
stream "Odd/new\nline:s" "newline"
stream "Odd/rlo\xE2\x80\xAEtxt.exe:s" "bidi"
stream "Odd/100%:s" "percent"
stream "Odd/it's:s" "apostrophe"
stream "Odd/say \"hi\":s" "quotes"
stream "Odd/emoji\xF0\x9F\x98\x80:s" "emoji"
stream "Odd/ lead:trail " "spaces"
stream "Odd/$HOME:`id`" "dollar"
stream "Odd/x41/f.txt:\tname" "tab"
stream "Odd/a,b.txt:c\r\nd" "crlf"
)";

// Writes each UTF-16 unit as four hex digits, low byte first, to match the utf-16-le hex that
// readBack prints; 'A' (0x0041) becomes "4100". Unpaired surrogates are written like any other
// unit, so they still map to a key.
std::string utf16Hex(const std::u16string& text) {
    std::string out;
    char digits[5];
    for (const char16_t unit : text) {
        std::snprintf(digits, sizeof digits, "%02x%02x", unsigned(unit & 0xFF),
                      unsigned(unit >> 8));
        out += digits;
    }
    return out;
}

// Reads the JSON Lines and the CSV with Python's json and csv modules and
// prints each row's FILE:STREAM as UTF-16LE hex, "J ..." and "C ...".
const char* const readBack = R"(
import csv, json, sys

def name(file, stream):
    return (file + ':' + stream).encode('utf-16-le', 'surrogatepass').hex()

with open(sys.argv[1], encoding='utf-8') as lines:
    for line in lines:
        row = json.loads(line)
        print('J', name(row['file'], row['stream']))
raw = open(sys.argv[2], 'rb').read()
quoted = False
for i, byte in enumerate(raw):
    quoted ^= byte == ord('"')
    assert quoted or byte != ord('\n') or raw[i - 1] == ord('\r'), 'records end with CR LF'
assert raw.endswith(b'\r\n')
with open(sys.argv[2], encoding='utf-8', newline='') as table:
    rows = list(csv.reader(table, strict=True))
# Columns added later go after reference, so that its position stays.
assert rows[0][0:2] == ['file', 'stream'] and rows[0][13] == 'reference', rows[0]
form_column = rows[0].index('name_form')
for row in rows[1:]:
    file, stream, form = row[0], row[1], row[form_column]
    if form == 'json':
        file, stream = json.loads('"' + file + '"'), json.loads('"' + stream + '"')
    else:
        assert form == 'raw', form
    print('C', name(file, stream))
)";

TEST(CliConventions, EveryOutputFormLeadsBackToTheSameStream) {
    fixtures::TempVolume vol(oddNames);
    const fs::path image = vol.path();
    // An unpaired high surrogate in a file name and an unpaired low one in a stream name, which no
    // UTF-8 text can hold; addOddEntry adds both to the image.
    const std::u16string loneFile{u'l', u'o', u'n', u'e', char16_t(0xD800)};
    const std::u16string loneStream{u's', char16_t(0xDC00)};
    fixtures::addOddEntry(image, {u"Odd"}, loneFile, false, u"s", "lone file");
    fixtures::addOddEntry(image, {u"Odd"}, u"f", false, loneStream, "lone stream");
    // FILE:STREAM as the scan names it, and what the stream holds.
    const std::map<std::u16string, std::string> streams = {
        {u"C::root.note", "root"},
        {u"C:\\Odd\\ctl\x05name.txt:s", "ctl"},
        {u"C:\\Odd\\new\nline:s", "newline"},
        {u"C:\\Odd\\rlo\u202Etxt.exe:s", "bidi"},
        {u"C:\\Odd\\100%:s", "percent"},
        {u"C:\\Odd\\it's:s", "apostrophe"},
        {u"C:\\Odd\\say \"hi\":s", "quotes"},
        {u"C:\\Odd\\emoji\U0001F600:s", "emoji"},
        {u"C:\\Odd\\ lead:trail ", "spaces"},
        {u"C:\\Odd\\$HOME:`id`", "dollar"},
        {u"C:\\Odd\\x41\\f.txt:\tname", "tab"},
        {u"C:\\Odd\\a,b.txt:c\r\nd", "crlf"},
        {u"C:\\Odd\\" + loneFile + u":s", "lone file"},
        {u"C:\\Odd\\f:" + loneStream, "lone stream"},
    };
    // Keyed by hex, so each line Python prints leads back to its expected name, surrogates
    // included.
    std::map<std::string, std::u16string> byHex;
    for (const auto& [path, content] : streams) {
        byHex[utf16Hex(path)] = path;
    }

    // The same scan is taken in all three output forms, and every later check compares them.
    const auto plain = runCli({"scan", "-q", image.string()});
    const auto json = runCli({"scan", "-q", "--json", image.string()});
    const auto csv = runCli({"scan", "-q", "--csv", image.string()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(csv.status, 0) << csv.err;

    // JSON and CSV give the exact names, in the scan's order.
    fixtures::TempFolder work;
    // Written in binary mode, so the CSV's CR LF endings and every byte reach Python unchanged.
    std::ofstream(work / "scan.json", std::ios::binary) << json.out;
    std::ofstream(work / "scan.csv", std::ios::binary) << csv.out;
    std::ofstream(work / "read_back.py") << readBack;
    const auto read =
        runShell("python3 '" + (work / "read_back.py").string() + "' '" +
                 (work / "scan.json").string() + "' '" + (work / "scan.csv").string() + "'");
    ASSERT_EQ(read.status, 0) << read.out;
    std::vector<std::u16string> jsonOrder, csvOrder;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);) {
        // Every printed line must name a known stream; the 'J' or 'C' in front decides which list
        // it joins, in the scan's order.
        ASSERT_TRUE(byHex.count(line.substr(2))) << line;
        (line[0] == 'J' ? jsonOrder : csvOrder).push_back(byHex[line.substr(2)]);
    }
    // Same count, all names distinct, and the same order in JSON and CSV: each stream appears
    // exactly once in each form.
    EXPECT_EQ(jsonOrder.size(), streams.size());
    EXPECT_EQ(std::set<std::u16string>(jsonOrder.begin(), jsonOrder.end()).size(), streams.size());
    EXPECT_EQ(csvOrder, jsonOrder);

    // Each plain line, FILE:STREAM pasted into a shell, reads its stream,
    // and so does the path of each md5 line.
    std::vector<std::string> printed;
    std::istringstream rows(plain.out);
    // Names with a tab in them come shell-quoted, so the only raw tabs are the two around the
    // stream name. The first and last tab split the row, and FILE:STREAM is rebuilt as one shell
    // word.
    for (std::string row; std::getline(rows, row);) {
        const auto tab = row.find('\t');
        const auto size = row.rfind('\t');
        ASSERT_NE(tab, size) << row;
        printed.push_back(row.substr(0, tab) + ":" + row.substr(tab + 1, size - tab - 1));
    }
    // The plain form must list as many streams as JSON did.
    ASSERT_EQ(printed.size(), jsonOrder.size()) << plain.out;
    // cat.sh runs one cat per pasted path and prints a NUL after each, so outputs split cleanly
    // even when a stream holds newlines. md5.sh passes every path to one md5 call, with $1 as the
    // program and $2 as the image.
    std::string catScript, md5Script = "\"$1\" md5 \"$2\"";
    for (const auto& path : printed) {
        catScript += "\"$1\" cat \"$2\" " + path + "\nprintf '\\0'\n";
        md5Script += " " + path;
    }
    std::ofstream(work / "cat.sh") << catScript;
    std::ofstream(work / "md5.sh") << md5Script << "\n";
    const std::string args = " '" + cliProgram + "' '" + image.string() + "'";
    // Standard error is merged in, so a failing cat shifts the NUL-separated pieces and shows up
    // in the comparison.
    const auto cats = runShell("bash '" + (work / "cat.sh").string() + "'" + args + " 2>&1");
    ASSERT_EQ(cats.status, 0) << cats.out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const auto end = cats.out.find('\0', start);
        ASSERT_NE(end, std::string::npos) << cats.out;
        // Compared in jsonOrder, which the checks above proved to be the plain order as well.
        EXPECT_EQ(cats.out.substr(start, end - start), streams.at(jsonOrder[i])) << printed[i];
        start = end + 1;
    }

    const auto sums = runShell("bash '" + (work / "md5.sh").string() + "'" + args + " > '" +
                               (work / "sums").string() + "'");
    ASSERT_EQ(sums.status, 0) << sums.out;
    std::ifstream sumLines(work / "sums", std::ios::binary);
    std::string pathScript;
    std::vector<std::string> digests;
    for (std::string line; std::getline(sumLines, line);) {
        // Each md5 line is 32 hex digits, two spaces and the shell-quoted path. bash prints that
        // path back NUL-terminated to recover the raw name.
        ASSERT_EQ(line.substr(32, 2), "  ") << line;
        digests.push_back(line.substr(0, 32));
        pathScript += "printf '%s\\0' " + line.substr(34) + "\n";
    }
    // md5 must print one line for every stream.
    ASSERT_EQ(digests.size(), streams.size());
    std::ofstream(work / "paths.sh") << pathScript;
    const auto paths = runShell("bash '" + (work / "paths.sh").string() + "'");
    ASSERT_EQ(paths.status, 0) << paths.out;
    start = 0;
    for (std::size_t i = 0; i < digests.size(); ++i) {
        const auto end = paths.out.find('\0', start);
        ASSERT_NE(end, std::string::npos) << paths.out;
        // The bytes are read as WTF-8, so unpaired surrogates come back. An unreadable name
        // becomes empty and fails the lookup below.
        std::u16string path = fromWtf8(paths.out.substr(start, end - start)).value_or(u"");
        if (path.rfind(u"C:\\:", 0) == 0) {
            path.erase(2, 1); // md5 names the root C:\ as typed paths do
        }
        ASSERT_TRUE(streams.count(path)) << paths.out.substr(start, end - start);
        const fs::path content = work / "content";
        std::ofstream(content, std::ios::binary) << streams.at(path);
        // The digest is checked against the md5 of the expected content written to a file, so path
        // and content must both be right.
        EXPECT_EQ(digests[i], fixtures::fileMd5(content)) << wtf8(path);
        start = end + 1;
    }
}

// Every stream the scan lists is named back by its file's reference, also
// where no shell could type the name; -0 gives the exact paths, which xargs
// -0 hands on whole.
TEST(CliConventions, EveryStreamIsReachableByReferenceAndByNulSeparatedPaths) {
    fixtures::TempVolume vol(oddNames);
    const fs::path image = vol.path();
    const std::u16string loneFile{u'l', u'o', u'n', u'e', char16_t(0xD800)};
    const std::u16string loneStream{u's', char16_t(0xDC00)};
    fixtures::addOddEntry(image, {u"Odd"}, loneFile, false, u"s", "lone file");
    fixtures::addOddEntry(image, {u"Odd"}, u"f", false, loneStream, "lone stream");

    // -0 ends each exact path with NUL, so names with newlines still split correctly.
    const auto exact = runCli({"scan", "-q", "-0", image.string()});
    const auto json = runCli({"scan", "-q", "--json", image.string()});
    const auto csv = runCli({"scan", "-q", "--csv", image.string()});
    ASSERT_EQ(exact.status, 0) << exact.err;
    std::vector<std::string> records;
    for (std::size_t start = 0, end; (end = exact.out.find('\0', start)) != std::string::npos;
         start = end + 1) {
        records.push_back(exact.out.substr(start, end - start));
    }
    // A reference is record number, '-', sequence number, both decimal, such as "67-1".
    const std::regex referenceMember("\"reference\":\"([0-9]+-[0-9]+)\"");
    std::vector<std::string> references;
    std::istringstream lines(json.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, referenceMember)) << line;
        references.push_back(m[1]);
        // CSV carries the same reference (columns added since follow it).
        EXPECT_NE(csv.out.find("," + std::string(m[1]) + ","), std::string::npos) << m[1];
    }
    // Fourteen streams: the twelve in the layout plus the two with unpaired surrogates.
    ASSERT_EQ(records.size(), 14u) << exact.out;
    ASSERT_EQ(references.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i]);
        // The stream name is what follows the last colon; none of these stream names holds a
        // colon.
        const std::string name = records[i].substr(records[i].rfind(':') + 1);
        const auto byPath = runCli({"cat", image.string(), records[i]});
        const auto byReference =
            runCli({"cat", image.string(), "C:#" + references[i] + ":" + name});
        EXPECT_EQ(byPath.status, 0) << byPath.err;
        EXPECT_EQ(byReference.status, 0) << byReference.err;
        // Reading by path and by reference must give the same, non-empty contents.
        EXPECT_EQ(byReference.out, byPath.out);
        EXPECT_FALSE(byPath.out.empty());
    }

    // The whole list through xargs -0, names with newlines and quotes included.
    const auto handed =
        runShell("'" + cliProgram + "' scan -q -0 '" + image.string() + "' | xargs -0 '" +
                 cliProgram + "' md5 -0 '" + image.string() + "' | tr -cd '\\0' | wc -c");
    // scan's NUL-separated list goes through xargs -0 into md5 -0. Counting the NULs md5 writes
    // must give one record per stream, 14.
    EXPECT_EQ(handed.status, 0);
    EXPECT_EQ(handed.out, "14\n");

    // A reference whose record now holds another sequence number is refused
    // by every verb, rm first of all; the right one deletes.
    const std::string file = records[1].substr(0, records[1].rfind(':'));
    const std::string name = records[1].substr(records[1].rfind(':') + 1);
    // Splits the second stream's "R-S" reference. The stale form keeps record R and uses S+1, so
    // it points at the right record with the wrong sequence number.
    const std::string record = references[1].substr(0, references[1].find('-'));
    const int sequence = std::stoi(references[1].substr(references[1].find('-') + 1));
    const std::string stale = "C:#" + record + "-" + std::to_string(sequence + 1) + ":" + name;
    // cat, md5 and rm all refuse the stale reference with status 1 and name it. The stream still
    // reads afterwards, so rm removed nothing.
    for (const char* verb : {"cat", "md5", "rm"}) {
        const auto r = runCli({verb, image.string(), stale});
        EXPECT_EQ(r.status, 1) << verb;
        EXPECT_NE(r.err.find("not " + record + "-" + std::to_string(sequence + 1)),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(runCli({"cat", image.string(), records[1]}).status, 0);
    // With the right reference rm succeeds. The stream no longer reads, its file lists no streams,
    // and checkVolume reports nothing about the image.
    const auto removed = runCli({"rm", image.string(), "C:#" + references[1] + ":" + name});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(runCli({"cat", image.string(), records[1]}).status, 1);
    EXPECT_EQ(runCli({"streams", image.string(), file}).out, "");
    EXPECT_EQ(fixtures::checkVolume(image), "");
}

// Plain names look as ls --quoting-style=shell-escape shows them, never
// reach the terminal raw, and a shell hands back the very same UTF-16 name.
TEST(CliConventions, PlainNamesReadBackThroughAShellAsTheSameName) {
    struct Case {
        std::u16string name;
        std::string shown;
        bool asLs = true; // format characters, which ls shows raw, are quoted here
    };
    // The expected forms follow shell-escape quoting. Plain words stay bare, and a name whose only
    // special character is a single quote goes in double quotes. Anything else goes in single
    // quotes, with control and format characters as $'...' runs of named escapes or octal UTF-8
    // bytes, and unpaired surrogates as their three-byte form.
    const Case cases[] = {
        {u"plain.txt", "plain.txt"},
        {u"C:", "C:"},
        {u"C:\\Docs\\a.txt", "'C:\\Docs\\a.txt'"},
        {u"100%,x+y@z", "100%,x+y@z"},
        {u"it's", "\"it's\""},
        {u"it's $HOME", "'it'\\''s $HOME'"},
        {u"say \"hi\"", "'say \"hi\"'"},
        {u"`id`;|&*?[]!=^<>()", "'`id`;|&*?[]!=^<>()'"},
        {u"#x", "'#x'"},
        {u"a#x~", "a#x~"},
        {u"{", "'{'"},
        {u" lead", "' lead'"},
        {u"trail ", "'trail '"},
        {u"emoji\U0001F600", "emoji\xF0\x9F\x98\x80"},
        {std::u16string(u"ctl\x01\x1b[0m\x7f", 9), "'ctl'$'\\001\\033''[0m'$'\\177'"},
        {u"new\nline\ttab\r", "'new'$'\\n''line'$'\\t''tab'$'\\r'"},
        {u"a'b\x07"
         u"c",
         "'a'\\''b'$'\\a''c'"},
        {u"c1\u009b", "'c1'$'\\302\\233'"},
        {u"line\u2028sep", "'line'$'\\342\\200\\250''sep'"},
        {u"rlo\u202Etxt.exe", "'rlo'$'\\342\\200\\256''txt.exe'", false},
        {u"zero\u200Bwidth", "'zero'$'\\342\\200\\213''width'", false},
        {std::u16string{u'a', char16_t(0xD800), u'b'}, "'a'$'\\355\\240\\200''b'"},
        {std::u16string{char16_t(0xDC00)}, "''$'\\355\\260\\200'"},
    };
    fixtures::TempFolder folder;
    std::string script = "set -e\n";
    std::vector<std::string> lsExpected;
    for (const auto& c : cases) {
        const std::string shown = shellQuoted(c.name);
        EXPECT_EQ(shown, c.shown);
        // No byte of the quoted form may be a control character or DEL, so printing it cannot act
        // on the terminal.
        for (unsigned char byte : shown) {
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << shown;
        }
        // bash prints each quoted name as it reads it, NUL-terminated, and set -e stops the script
        // at the first line that fails.
        script += "printf '%s\\0' " + shown + "\n";
        const std::string bytes = wtf8(c.name);
        // Only names that ls would show the same way, and that hold no '/', are created as files
        // for the ls comparison below.
        if (c.asLs && bytes.find('/') == std::string::npos) {
            std::ofstream(folder.path() / bytes).put('x');
            lsExpected.push_back(shown);
        }
    }
    const fs::path scriptFile = folder.path() / "names.sh";
    std::ofstream(scriptFile) << script;
    const auto back = runShell("bash '" + scriptFile.string() + "'");
    ASSERT_EQ(back.status, 0) << back.out;
    std::size_t start = 0;
    for (const auto& c : cases) {
        const auto end = back.out.find('\0', start);
        ASSERT_NE(end, std::string::npos);
        const std::string bytes = back.out.substr(start, end - start);
        // Both the bytes and their WTF-8 decoding must give back the original UTF-16 name.
        EXPECT_EQ(bytes, wtf8(c.name)) << c.shown;
        EXPECT_EQ(fromWtf8(bytes), c.name) << c.shown;
        start = end + 1;
    }
    fs::remove(scriptFile);
    // ls runs in the C.UTF-8 locale with shell-escape quoting, one unsorted name per line; the
    // multiset compares the names regardless of order.
    const auto ls = runShell("cd '" + folder.path().string() +
                             "' && LC_ALL=C.UTF-8 ls --quoting-style=shell-escape -1 -U");
    std::multiset<std::string> listed;
    std::istringstream lines(ls.out);
    for (std::string line; std::getline(lines, line);) {
        listed.insert(line);
    }
    EXPECT_EQ(listed, std::multiset<std::string>(lsExpected.begin(), lsExpected.end()));

    // Bytes that are no UTF-8 name nothing; a surrogate's own form is allowed.
    for (const char* bad : {"a\xff", "\xc0\xaf", "\xe2\x80", "\x80"}) {
        EXPECT_FALSE(fromWtf8(bad)) << bad;
    }
    EXPECT_EQ(jsonString(std::u16string{u'a', char16_t(0xD800), u'b'}), "\"a\\ud800b\"");
    EXPECT_EQ(jsonString(std::u16string(u"\x01\u009b\\")), "\"\\u0001\\u009b\\\\\"");
}

} // namespace
} // namespace tarnwick::cli
