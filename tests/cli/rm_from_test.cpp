// SPDX-License-Identifier: GPL-3.0-or-later
// rm --from REPORT and --dry-run: a report is untrusted and may be old, so
// each row is deleted only while its reference still leads to its path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ntfs_fixture.h"
#include "run_cli.h"

namespace tarnwick::cli {
namespace {

// Checks that rm --from deletes only the report rows whose file reference still leads to the same
// path, and that --dry-run lists a verdict for each row without writing to the image. Each test
// builds a fresh volume from this script, which holds six named streams: two on a.txt, two on
// Docs/b.txt, one on the root and one on c.txt. Every rm run goes through runCli.
// reportWithHostileRows starts from a real scan --json of the same image, so the good rows carry
// the references the volume really has.
const char* const volume = R"(
file a.txt "main"
stream a.txt:one "1111"
stream a.txt:two "22"
stream "Docs/b.txt:Zone.Identifier" "[ZoneTransfer]\r\nZoneId=3\r\n"
stream "Docs/b.txt:\x1b[31mred" "esc"
stream :root "r"
file c.txt "other file"
stream c.txt:keep "stays"
)";

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The scan's report, with rows a stale or crafted report would carry added.
std::string reportWithHostileRows(const std::string& image) {
    const Result scan = runCli({"scan", "--json", image});
    EXPECT_EQ(scan.status, 0) << scan.err;
    std::string report = scan.out;
    // c.txt's stream, but under a.txt's reference: a path alone never decides.
    std::string c = report.substr(report.find("{\"file\":\"C:\\\\c.txt\""));
    c = c.substr(0, c.find('\n'));
    const std::string aReference = "\"reference\":\"64-1\"";
    std::string moved = c;
    // Overwrites the reference member in place with a.txt's, so the row still names c.txt:keep but
    // points at another file.
    moved.replace(moved.find("\"reference\":"), aReference.size(), aReference);
    // Removes the true c.txt row and its newline, so c.txt:keep appears only under the wrong
    // reference and must be refused.
    report.erase(report.find(c), c.size() + 1);
    report += moved + "\n";
    // a.txt's path under a reference the volume no longer gives it; expected to be refused as
    // changed since the scan.
    report += R"({"file":"C:\\a.txt","stream":"one","reference":"64-7"})"
              "\n"; // reused record
    report += R"({"file":"C:\\a.txt","stream":"two"})"
              "\n"; // no reference
    report += R"({"file":"Q:\\a.txt","stream":"two","reference":"64-1"})"
              "\n"; // another source
    // A metadata stream that must come out as protected, not as refused or deleted.
    report += R"({"file":"C:\\$Secure","stream":"$SDS","reference":"9-9"})"
              "\n";
    return report;
}

TEST(RmFromReport, DryRunTellsEveryRowAndChangesNothing) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    const auto report = vol.directory() / "plan";
    write(report, reportWithHostileRows(image));
    const std::string before = contents(vol.path());

    const Result r = runCli({"rm", "--dry-run", "--from", report.string(), image});
    // Status 1 because some rows are refused, even though a dry run deletes nothing.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(contents(vol.path()), before) << "a dry run wrote to the image";
    for (const char* line : {
             "delete\t'C:\\:root'\t1\n",
             "delete\t'C:\\a.txt:one'\t4\n",
             "delete\t'C:\\a.txt:two'\t2\n",
             "delete\t'C:\\Docs\\b.txt:Zone.Identifier'\t26\n",
             "delete\t'C:\\Docs\\b.txt:'$'\\033''[31mred'\t3\n",
             "refused\t'C:\\c.txt:keep'\tfile reference 64-1 is now 'C:\\a.txt', not the "
             "report's file\n",
             "refused\t'C:\\a.txt:one'\tfile reference 64-7: The file changed since the scan",
             "refused\t'C:\\a.txt:two'\tthe report gives no file reference",
             "refused\t'Q:\\a.txt:two'\tnot a path on this source's volumes\n",
             "protected\t'C:\\$Secure:$SDS'\tbelongs to the file system's own metadata\n",
         }) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
    }
    // Ten rows are counted: the six rows of the scan (c.txt's now moved) plus the four added ones.
    // Only the five valid deletes are counted as would-be deletions.
    EXPECT_NE(r.err.find("dry run, nothing was changed: 5 of 10"), std::string::npos) << r.err;
}

TEST(RmFromReport, DeletesTheRowsStillTrueAndRefusesTheRest) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    const auto report = vol.directory() / "plan";
    write(report, reportWithHostileRows(image));

    // The command line names a.txt:one again, and the report also lists it, so the same stream is
    // asked for twice.
    const Result r = runCli({"rm", "--from", report.string(), image, "C:\\a.txt:one"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("'C:\\c.txt:keep': refused: file reference 64-1 is now"),
              std::string::npos)
        << r.err;
    // A second deletion of the same stream would fail with system text, so that text must not
    // appear.
    EXPECT_EQ(r.err.find("a.txt:one': The system"), std::string::npos)
        << "a stream named twice was deleted twice:\n"
        << r.err;
    const Result left = runCli({"scan", image});
    // Every stream except the refused c.txt:keep is gone, so the scan lists only that one.
    EXPECT_EQ(left.out, "'C:\\c.txt'\tkeep\t5\n") << left.out;
    // An empty result from the fixture's volume check means the image is still consistent after
    // the deletions.
    EXPECT_EQ(fixtures::checkVolume(vol.path()), "");
}

TEST(RmFromReport, AReportThatIsNotJsonLinesDeletesNothing) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    const std::string before = contents(vol.path());
    const auto report = vol.directory() / "plan";
    const std::string good = R"({"file":"C:\\a.txt","stream":"one","reference":"64-1"})";
    // Each report has a valid first line and a broken second line. The broken lines are: an
    // unclosed object, a tab-separated text row, a duplicate "stream" key, and an object with no
    // file member.
    for (const std::string& bad : {
             good + "\n" + R"({"file":"C:\\a.txt","stream":"two","reference":"64-1")",
             good + "\nC:\\a.txt\ttwo\t2\n",
             good + "\n" + R"({"file":"C:\\a.txt","stream":"two","stream":"one"})",
             good + "\n" + R"({"path":"C:\\a.txt"})",
         }) {
        write(report, bad);
        const Result r = runCli({"rm", "--from", report.string(), image});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("plan:2: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was deleted"), std::string::npos) << r.err;
    }
    EXPECT_EQ(contents(vol.path()), before);
}

} // namespace
} // namespace tarnwick::cli
