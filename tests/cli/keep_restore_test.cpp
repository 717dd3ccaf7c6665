// SPDX-License-Identifier: GPL-3.0-or-later
// rm --keep-in and restore: a stream is deleted only after its copy is kept
// and checked, and goes back only into the file it came from, through the
// write session, byte for byte.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "disk_images.h"
#include "image_damage.h"
#include "ntfs_fixture.h"
#include "run_cli.h"
#include "sources/testing.h"
#include "tarnwick/engine/kept_streams.h"
#include "volume_checks.h"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;

// The quoted name holds markup, an escape byte and CR LF, so every place that prints or stores a
// stream name is exercised. The empty stream and the 2 MiB stream cover both ends of the size
// range.
const char* const volume = R"(
file a.txt "main"
stream a.txt:one "1111"
stream a.txt:two "22"
stream "a.txt:<i>x&amp;\x1b[31m\r\n" "markup and controls"
stream a.txt:empty ""
stream big.bin:payload size=2M random seed=5
file b.txt "b"
stream b.txt:note "b's note"
)";

// Reads in binary mode, so CR LF and zero bytes come back unchanged for byte-exact comparisons.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates first, so a shorter text fully replaces a longer one.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A line that fails to parse fails the test with its reason and is left out of the result, so
// later size checks also see it. A missing manifest yields an empty list.
std::vector<KeptStream> manifest(const fs::path& folder) {
    std::vector<KeptStream> out;
    std::ifstream in(folder / keptManifestName);
    std::string line, why;
    while (std::getline(in, line)) {
        const auto kept = parseManifestLine(line, why);
        EXPECT_TRUE(kept) << why << "\n" << line;
        if (kept) {
            out.push_back(*kept);
        }
    }
    return out;
}

// The same name as in the volume text, given as a full path for cat and rm.
const std::string odd = "C:\\a.txt:<i>x&amp;\x1b[31m\r\n";

TEST(KeepAndRestore, AKeptStreamComesBackByteForByte) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    const fs::path q = vol.directory() / "q";
    const std::vector<std::string> paths = {"C:\\a.txt:one", odd, "C:\\a.txt:empty",
                                            "C:\\big.bin:payload"};
    // The contents are captured before rm, so the restored bytes are compared with what the image
    // really held, not with the fixture text.
    std::vector<std::string> before;
    for (const auto& p : paths) {
        before.push_back(runCli({"cat", image, p}).out);
    }
    std::vector<std::string> rm = {"rm", "--keep-in", q.string(), image};
    rm.insert(rm.end(), paths.begin(), paths.end());
    Result r = runCli(rm);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& p : paths) {
        EXPECT_NE(runCli({"cat", image, p}).status, 0) << p << " was not deleted";
    }
    // The copies are named by reference alone: no stream name reaches the host.
    const auto kept = manifest(q);
    // There is one manifest entry per deleted stream, the empty stream included.
    ASSERT_EQ(kept.size(), paths.size());
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(q)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == keptManifestName || isKeptCopyName(name)) << name;
        ++files;
    }
    // The folder holds exactly the manifest plus one copy per stream, with no other file left
    // behind.
    EXPECT_EQ(files, paths.size() + 1);
    // Entries follow the order of the paths on the command line: index 1 is the odd name and index
    // 3 the large stream.
    EXPECT_EQ(kept[1].stream, u"<i>x&amp;\x1b[31m\r\n");
    // 2u << 20 is 2097152, the size=2M stream.
    EXPECT_EQ(kept[3].size, 2u << 20);
    EXPECT_EQ(contents(q / kept[3].copy), before[3]);

    r = runCli({"restore", image, (q / keptManifestName).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The name is quoted shell style: plain runs go in single quotes, while the escape byte (as
    // \033) and CR LF (as \r\n) go inside $'...'. No raw control byte reaches the output.
    EXPECT_NE(r.out.find("restored\t'C:\\a.txt:<i>x&amp;'$'\\033''[31m'$'\\r\\n'\n"),
              std::string::npos)
        << r.out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Result now = runCli({"cat", image, paths[i]});
        EXPECT_EQ(now.status, 0) << now.err;
        EXPECT_EQ(now.out, before[i]) << paths[i];
    }
    // A stream that was never deleted is unchanged by the restore.
    EXPECT_EQ(runCli({"cat", image, "C:\\a.txt:two"}).out, "22");
    // An empty report from the volume check means the image is consistent after both the delete
    // and the restore.
    EXPECT_EQ(fixtures::checkVolume(vol.path()), "");
}

TEST(KeepAndRestore, NothingIsDeletedWithoutACopyAndNoLinkIsFollowed) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    const fs::path outside = vol.directory() / "outside";
    fs::create_directory(outside);
    // A snapshot of the whole image, compared after the refusals to show that no byte changed.
    const std::string before = contents(vol.path());

    // The folder named is a link: refused before anything is written.
    fs::create_directory_symlink(outside, vol.directory() / "link");
    Result r =
        runCli({"rm", "--keep-in", (vol.directory() / "link").string(), image, "C:\\a.txt:one"});
    // Status 1 is a refusal; the message must also say that nothing was deleted.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(it is a link); nothing was deleted"), std::string::npos) << r.err;
    // The manifest is a link: no copy is counted as kept, nothing deleted.
    const fs::path q = vol.directory() / "q";
    fs::create_directory(q);
    // The link points at a file that does not exist yet. Writing through it would create
    // outside/m, which is checked below.
    fs::create_symlink(outside / "m", q / keptManifestName);
    r = runCli({"rm", "--keep-in", q.string(), image, "C:\\a.txt:one"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'C:\\a.txt:one': not deleted: "), std::string::npos) << r.err;
    EXPECT_EQ(contents(vol.path()), before);
    EXPECT_FALSE(fs::exists(outside / "m"));
    // A copy's name taken by a link is passed over, never written through.
    fs::remove(q / keptManifestName);
    // Copy names are the file reference with a counter added. 64-1.1 is the first name this stream
    // would get, so the link occupies it and the next name, 64-1.2, must be used instead.
    fs::create_symlink(outside / "c", q / "64-1.1");
    r = runCli({"rm", "--keep-in", q.string(), image, "C:\\a.txt:one"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(outside / "c"));
    ASSERT_EQ(manifest(q).size(), 1u);
    EXPECT_EQ(manifest(q)[0].copy, "64-1.2");
    EXPECT_EQ(contents(q / "64-1.2"), "1111");
}

// Each refusal leaves the image as it was.
TEST(KeepAndRestore, ARestoreIsRefusedForEachReason) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    const fs::path q = vol.directory() / "q";
    ASSERT_EQ(
        runCli({"rm", "--keep-in", q.string(), image, "C:\\a.txt:one", "C:\\b.txt:note"}).status,
        0);
    const auto kept = manifest(q);
    ASSERT_EQ(kept.size(), 2u);
    const std::string good = contents(q / keptManifestName);
    // The first manifest line, newline included, which describes a.txt:one.
    const std::string one = good.substr(0, good.find('\n') + 1);
    // Replaces the first occurrence of from in that line and leaves the rest as rm wrote it.
    const auto edited = [&](const std::string& from, const std::string& to) {
        std::string line = one;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    // Removes b.txt behind the program's back, so the second manifest line refers to a file that
    // no longer exists.
    fixtures::deleteFile(vol.path(), {}, u"b.txt");
    // The one that goes back, so that a second is refused as existing.
    ASSERT_EQ(runCli({"restore", image, (q / keptManifestName).string(), kept[0].copy}).status, 0);

    const fs::path crafted = q / "crafted.jsonl";
    // "other volume" puts an extra digit into the serial, so the line no longer parses. "other
    // serial" replaces 34 characters: the 17 of "volume_serial":", the 16 digits and the closing
    // quote. The new serial is well formed, so the line parses and only the volume match refuses
    // it.
    struct Case {
        const char* what;
        std::string manifest;
        std::string reason;
    } cases[] = {
        {"existing", one, "The file exists (the file has a stream named 'one' already)"},
        {"case twin", edited("\"stream\":\"one\"", "\"stream\":\"ONE\""),
         "the file has a stream named 'one' already"},
        {"gone", good.substr(good.find('\n') + 1), "the file is gone"},
        {"reused record", edited("\"reference\":\"64-1\"", "\"reference\":\"64-2\""),
         "record 64 now holds file 64-1, not 64-2"},
        {"other volume", edited("\"volume_serial\":\"", "\"volume_serial\":\"1"),
         "not a line of a manifest"},
        {"other serial",
         edited(one.substr(one.find("\"volume_serial\":\""), 34),
                "\"volume_serial\":\"0123456789ABCDEF\""),
         "kept from another volume"},
        {"bad name", edited("\"stream\":\"one\"", "\"stream\":\"x:y\""),
         "The filename, directory name, or volume label syntax is incorrect"},
        {"copy outside", edited("\"copy\":\"" + kept[0].copy, "\"copy\":\"../" + kept[0].copy),
         "no valid \"copy\""},
    };
    // Taken after the successful restore, so each case is compared with the state it starts from.
    const std::string before = contents(vol.path());
    for (const auto& c : cases) {
        write(crafted, c.manifest);
        const Result r = runCli({"restore", image, crafted.string()});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(contents(vol.path()), before) << c.what;
    }
    // A kept copy altered since.
    runCli({"rm", image, "C:\\a.txt:one"});
    const std::string altered = contents(vol.path());
    // "1112" has the same length as "1111", so a size check alone cannot tell the copy has
    // changed; the contents must be compared.
    write(q / kept[0].copy, "1112");
    const Result r = runCli({"restore", image, (q / keptManifestName).string(), kept[0].copy});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the copy was altered since it was kept"), std::string::npos) << r.err;
    EXPECT_EQ(contents(vol.path()), altered);
}

TEST(KeepAndRestore, AVolumeInUseFaultyOrReadOnlyIsNeverWrittenHalfway) {
    fixtures::TempFolder folder;
    fixtures::TempVolume vol(volume);
    const fs::path disk = folder / "disk.img";
    // A 48 MiB GPT disk with one partition that starts at sector 2048 and is 65536 sectors long
    // (32 MiB at 512 bytes a sector). The volume image is placed at that start, so rm has to find
    // the volume through the partition table.
    fixtures::makeDisk(disk, 48 << 20,
                       "label: gpt\nstart=2048, size=65536, "
                       "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
                       {{2048, vol.path()}});
    const fs::path q = folder / "q";
    ASSERT_EQ(runCli({"rm", "--keep-in", q.string(), disk.string(), "C:\\a.txt:one"}).status, 0);
    const std::string manifestPath = (q / keptManifestName).string();

    // A read-only container of the same volume.
    const fs::path vhdx = fixtures::convertDisk(disk, fixtures::ImageFormat::Vhdx, folder.path());
    // A digest of the whole container, so that even a partial write would show.
    const std::string vhdxDigest = fixtures::fileMd5(vhdx);
    Result r = runCli({"restore", vhdx.string(), manifestPath});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;
    EXPECT_EQ(fixtures::fileMd5(vhdx), vhdxDigest);

    // Another process holding the image open for writing.
    const std::string digest = fixtures::fileMd5(disk);
    // The pipe only orders the two processes. The child writes one byte after its open, and the
    // parent waits for it before running restore, so the image is already held open when restore
    // checks.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(disk.c_str(), O_RDWR);
        (void)!::write(ready[1], &fd, 1);
        ::pause();
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // The holder is killed only after restore has returned, then reaped so no zombie is left.
    r = runCli({"restore", disk.string(), manifestPath});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("process " + std::to_string(holder)), std::string::npos) << r.err;
    EXPECT_EQ(fixtures::fileMd5(disk), digest);

    // A write that fails in the middle: the volume is marked for a check
    // and never written again.
    const std::string image = vol.path().string();
    // This uses the bare image again, keeping into the same folder, so the manifest now has two
    // entries and kept[1] belongs to this stream.
    ASSERT_EQ(runCli({"rm", "--keep-in", q.string(), image, "C:\\b.txt:note"}).status, 0);
    const auto kept = manifest(q);
    ASSERT_EQ(kept.size(), 2u);
    // The low 48 bits of an NTFS file reference are the record number. Writes to the 1024 bytes at
    // that record's offset fail, so the restore fails partway through.
    sources::testing::failVolumeWrites(
        fixtures::mftRecordOffset(vol.path(), kept[1].reference & 0xFFFFFFFFFFFFull), 1024, false);
    r = runCli({"restore", image, manifestPath, kept[1].copy});
    // Turns off the injected failure so that it does not affect later runs in this process.
    sources::testing::failVolumeWrites(0, 0, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("needs that check"), std::string::npos) << r.err;
    EXPECT_TRUE(fixtures::markedDirty(vol.path()));
    // Writes work again, yet this restore must still refuse because the volume is marked for a
    // check.
    r = runCli({"restore", image, manifestPath, kept[1].copy});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not written until Windows has checked it"), std::string::npos) << r.err;
}

} // namespace
} // namespace tarnwick::cli
