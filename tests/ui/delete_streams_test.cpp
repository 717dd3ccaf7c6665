// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>

#include "attached_volume.h"
#include "command_host_support.h"
#include "disk_images.h"
#include "scripted_dialogs.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/volume_sources.h"
#include "volume_checks.h"

namespace tarnwick {
namespace {

using uitest::HostUnderTest;
using uitest::onDrive;

// The lines are separated by a bare CR, and the count lines that follow are added the same way.
const QString confirmation =
    QStringLiteral("This operation will delete the ADS from the selected items!\r"
                   "Proceed with operation?");

// Every named stream of the image with its bytes, and the main data of path.
std::vector<std::string> tskStreams(const std::filesystem::path& image, const std::string& path) {
    // Keeps every entry that has a stream name, plus the unnamed data of path, each as
    // path:stream=bytes; sorting makes the comparison independent of listing order.
    std::vector<std::string> found;
    for (const auto& e : fixtures::tskListing(image)) {
        if (!e.stream.empty() || e.path == path) {
            found.push_back(e.path + ":" + e.stream + "=" + fixtures::icatStream(image, e.address));
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Six of the eight rows are ticked. Rows are visited last to first (two, root, no such file, Docs,
// gone, one), and each ticked row posts a Processing status. Deleted rows leave the list, failed
// ones stay ticked, and the closing status counts the failures but names only the first one met.
TEST(DeleteStreams, RemovesOnlyTheConfirmedStreamsAndTheirRowsFromLastToFirst) {
    fixtures::AttachedVolume vol(R"(
        file a.txt "main data"
        stream a.txt:one "1"
        stream a.txt:two "22"
        stream a.txt:keep "kept"
        stream b.txt:t "t"
        stream Docs:d "on a folder"
        stream :r "on the root"
    )");
    const char16_t d = vol.letter();
    HostUnderTest h;
    h.add(onDrive(d, u"\\a.txt"), u"one", 1, true);
    h.add(onDrive(d, u"\\a.txt"), u"keep", 4, false);
    // No stream called gone exists on the volume, so deleting it fails.
    h.add(onDrive(d, u"\\a.txt"), u"gone", 3, true); // deleted behind the list's back
    h.add(onDrive(d, u"\\Docs"), u"d", 11, true);
    h.add(onDrive(d, u"\\no such file"), u"x", 1, true);
    // An empty rest gives the bare "X:" path, so this is the stream on the root folder.
    h.add(onDrive(d, u""), u"r", 11, true);
    h.add(onDrive(d, u"\\a.txt"), u"two", 2, true);
    h.add(onDrive(d, u"\\b.txt"), u"t", 1, false);

    ScriptedDialogResponder dialogs;
    dialogs.answerMessage(ModalResult::Yes);
    miDeleteClick(h.host);

    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.requests()[0].text,
              confirmation + QStringLiteral("\r\r6 streams on 1 volume will be deleted."));
    EXPECT_EQ(dialogs.requests()[0].kind, MessageKind::Confirmation);
    EXPECT_EQ(dialogs.requests()[0].buttons, MessageButtons::YesNo);

    const auto path = [&](std::u16string_view rest) {
        return QStringLiteral("Processing: ") + QString::fromStdU16String(onDrive(d, rest));
    };
    EXPECT_EQ(h.statuses,
              (QStringList{path(u"\\a.txt"), path(u""), path(u"\\no such file"), path(u"\\Docs"),
                           path(u"\\a.txt"), path(u"\\a.txt"),
                           "2 streams could not be deleted (" +
                               QString::fromStdU16String(onDrive(d, u"\\no such file:x")) +
                               ": The system cannot find the file specified)"}));
    std::vector<std::u16string> left;
    for (const ResultRow& row : h.model.rows()) {
        left.push_back(row.stream + (row.checked ? u"+" : u"-"));
    }
    EXPECT_EQ(left, (std::vector<std::u16string>{u"keep-", u"gone+", u"x+", u"t-"}))
        << "failing rows stay ticked, in their old order";
    // The columns are refitted once after the whole run, not once per row.
    EXPECT_EQ(h.refits, 1);

    // Only the main data, the unticked keep stream and b.txt's stream are left; the folder and
    // root streams are gone as well.
    EXPECT_EQ(tskStreams(vol.image(), "a.txt"),
              (std::vector<std::string>{"a.txt:=main data", "a.txt:keep=kept", "b.txt:t=t"}));
    // An empty text from the volume check means the deletes left the file system consistent.
    EXPECT_EQ(fixtures::checkVolume(vol.image()), "");
}

// No, Cancel and a closed box (None) are all treated as refusal: the status is "Process aborted",
// the row and stream remain, and the columns are still refitted once.
TEST(DeleteStreams, AnyAnswerButYesTouchesNothing) {
    fixtures::AttachedVolume vol("stream a.txt:s \"abc\"");
    const ModalResult answers[] = {ModalResult::No, ModalResult::Cancel, ModalResult::None};
    for (const ModalResult answer : answers) {
        HostUnderTest h;
        h.add(onDrive(vol.letter(), u"\\a.txt"), u"s", 3, true);
        ScriptedDialogResponder dialogs;
        dialogs.answerMessage(answer);
        miDeleteClick(h.host);
        EXPECT_EQ(h.statuses, QStringList{"Process aborted"});
        EXPECT_EQ(h.refits, 1);
        EXPECT_EQ(h.model.rowCount(), 1);
        TADSObjectArray streams;
        TFileADS(onDrive(vol.letter(), u"\\a.txt")).EnumStreams(streams);
        EXPECT_EQ(streams.size(), 1u);
    }
}

// With an empty list, and again with one unticked row, no dialog is asked; across both calls only
// the one status is recorded.
TEST(DeleteStreams, OutcomeTextsAndNothingTicked) {
    fixtures::AttachedVolume vol("stream a.txt:s \"abc\"");
    const std::u16string file = onDrive(vol.letter(), u"\\a.txt");
    {
        HostUnderTest h;
        ScriptedDialogResponder dialogs;
        miDeleteClick(h.host); // empty list
        h.add(file, u"s", 3);
        miDeleteClick(h.host);
        EXPECT_EQ(h.statuses, QStringList{"Please select at least one item before proceeding"});
        EXPECT_TRUE(dialogs.requests().empty());
    }
    struct Case {
        std::vector<std::u16string> streams;
        QString status;
    };
    // One stream takes the singular wording; a failure names file:stream and the system's text in
    // brackets.
    const Case cases[] = {
        {{u"s"}, QStringLiteral("All selected streams were deleted")},
        {{u"gone"},
         QStringLiteral("1 stream could not be deleted (") + QString::fromStdU16String(file) +
             QStringLiteral(":gone: The system cannot find the file specified)")},
    };
    for (const Case& c : cases) {
        HostUnderTest h;
        for (const auto& s : c.streams) {
            h.add(file, s, 3, true);
        }
        ScriptedDialogResponder dialogs;
        dialogs.answerMessage(ModalResult::Yes);
        miDeleteClick(h.host);
        EXPECT_EQ(h.status(), c.status);
    }
}

// The first status comes after the confirmation, so the list is replaced before any delete. The
// new row at the old position is not the confirmed stream, so nothing is deleted, and the failure
// carries no reason text.
TEST(DeleteStreams, AStreamThatTookAConfirmedRowsPlaceIsNotDeleted) {
    fixtures::AttachedVolume vol("stream a.txt:s \"abc\"\nstream b.txt:t \"t\"");
    HostUnderTest h;
    h.add(onDrive(vol.letter(), u"\\a.txt"), u"s", 3, true);
    // A new scan replaces the list while messages are pumped before the delete.
    h.host.setStatus = [&](const QString& text) {
        h.statuses << text;
        if (h.statuses.size() == 1) {
            h.model.clear();
            h.add(onDrive(vol.letter(), u"\\b.txt"), u"t", 1, true);
        }
    };
    ScriptedDialogResponder dialogs;
    dialogs.answerMessage(ModalResult::Yes);
    miDeleteClick(h.host);
    EXPECT_EQ(h.status(), QStringLiteral("1 stream could not be deleted"));
    EXPECT_EQ(h.model.rowCount(), 1);
    for (const auto* file : {u"\\a.txt", u"\\b.txt"}) {
        TADSObjectArray streams;
        TFileADS(onDrive(vol.letter(), file)).EnumStreams(streams);
        EXPECT_EQ(streams.size(), 1u);
    }
}

// Visiting last to first, the first status belongs to b.txt's row; unticking row 0 at that moment
// keeps a.txt's row and stream, and the row is counted as not deleted.
TEST(DeleteStreams, ARowUntickedWhileTheDeleteRunsIsKeptAndCountedAsNotDeleted) {
    fixtures::AttachedVolume vol("stream a.txt:s \"abc\"\nstream b.txt:t \"t\"");
    HostUnderTest h;
    h.add(onDrive(vol.letter(), u"\\a.txt"), u"s", 3, true);
    h.add(onDrive(vol.letter(), u"\\b.txt"), u"t", 1, true);
    // Rows are visited last to first: the tick of the first row goes while
    // the second is being deleted.
    h.host.setStatus = [&](const QString& text) {
        h.statuses << text;
        if (h.statuses.size() == 1) {
            h.model.setChecked(0, false);
        }
    };
    ScriptedDialogResponder dialogs;
    dialogs.answerMessage(ModalResult::Yes);
    miDeleteClick(h.host);
    EXPECT_EQ(h.status(), QStringLiteral("1 stream could not be deleted"));
    ASSERT_EQ(h.model.rowCount(), 1);
    EXPECT_EQ(h.model.row(0).stream, u"s");
    TADSObjectArray streams;
    TFileADS(onDrive(vol.letter(), u"\\a.txt")).EnumStreams(streams);
    EXPECT_EQ(streams.size(), 1u);
}

TEST(DeleteStreams, ProtectedStreamsAreMarkedListedAsSkippedAndKept) {
    fixtures::TempVolume vol(R"(
        stream sys.dll:WofCompressedData size=5000 random
        stream sys.dll:Zone.Identifier "[ZoneTransfer]"
    )");
    // Marks the file as WOF-compressed, so its WofCompressedData stream is reported as protected.
    fixtures::markWofCompressed(vol.path(), "sys.dll");
    platform::detachAll();
    const auto attached = platform::attachSource(vol.path().string());
    ASSERT_TRUE(attached.ok);
    const std::u16string file = onDrive(attached.letter, u"\\sys.dll");
    // Marked as the scan marks it.
    const QString reason =
        QString::fromStdString(platform::protectedStreamReasonOf(file, u"WofCompressedData"));
    ASSERT_EQ(reason, QStringLiteral("holds the file's compressed contents"));
    HostUnderTest h;
    // The reason from the platform is stored on the row, as the scan would store it.
    h.model.append({file, u"WofCompressedData", 5000, true, 0, reason});
    h.add(file, u"Zone.Identifier", 14, true);
    EXPECT_TRUE(platform::protectedStreamReasonOf(file, u"Zone.Identifier").empty());
    EXPECT_TRUE(h.model.data(h.model.index(0, 0), Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("Protected: the stream holds")));
    // The protected row shows a tooltip that begins with "Protected:" and an icon in its second
    // column.
    EXPECT_TRUE(h.model.data(h.model.index(0, 1), Qt::DecorationRole).isValid());

    ScriptedDialogResponder dialogs;
    dialogs.answerMessage(ModalResult::Yes);
    miDeleteClick(h.host);
    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_TRUE(dialogs.requests()[0].text.startsWith(confirmation));
    // The protected stream is listed as skipped with its reason and is left out of the count of
    // streams to delete.
    EXPECT_TRUE(dialogs.requests()[0].text.contains(
        QStringLiteral("1 stream on 1 volume will be deleted.\r1 stream will be skipped:\r") +
        QString::fromStdU16String(file) +
        QStringLiteral(":WofCompressedData (holds the file's compressed contents)")));
    // The download mark that goes is named as one.
    EXPECT_TRUE(dialogs.requests()[0].text.endsWith(
        QStringLiteral("\r1 stream is a mark (a download mark and the like): Windows treats the "
                       "file differently once it is deleted:\r") +
        QString::fromStdU16String(file) + QStringLiteral(":Zone.Identifier")))
        << dialogs.requests()[0].text.toStdString();
    // The skipped stream is reported as not deleted, with its protection reason as the text.
    EXPECT_EQ(h.status(), QStringLiteral("1 stream could not be deleted (") +
                              QString::fromStdU16String(file) +
                              QStringLiteral(":WofCompressedData (holds the file's compressed "
                                             "contents))"));
    ASSERT_EQ(h.model.rowCount(), 1);
    EXPECT_EQ(h.model.row(0).stream, u"WofCompressedData");
    TADSObjectArray streams;
    TFileADS(file).EnumStreams(streams);
    // Only the protected stream is left, still at 5000 bytes; the download mark was deleted.
    EXPECT_EQ(streams, (TADSObjectArray{{u"WofCompressedData", 5000}}));
    platform::detachAll();
}

TEST(DeleteStreams, StreamsOnALetterThatIsNeverWrittenAreSkippedWithTheReason) {
    fixtures::TempVolume vol("stream a.txt:s \"abc\"");
    // The volume is converted to a qcow2 disk and attached from that file.
    const auto qcow =
        fixtures::convertDisk(vol.path(), fixtures::ImageFormat::Qcow2, vol.directory());
    platform::detachAll();
    const auto attached = platform::attachSource(qcow.string());
    ASSERT_TRUE(attached.ok) << attached.error;
    const std::u16string file = onDrive(attached.letter, u"\\a.txt");
    HostUnderTest h;
    h.add(file, u"s", 3, true);
    ScriptedDialogResponder dialogs;
    dialogs.answerMessage(ModalResult::Yes);
    miDeleteClick(h.host);
    ASSERT_EQ(dialogs.requests().size(), 1u);
    const QString question = dialogs.requests()[0].text;
    // With the one stream skipped, nothing is left to delete, so the count reads zero streams on
    // zero volumes.
    EXPECT_TRUE(question.contains(QStringLiteral("0 streams on 0 volumes will be deleted.\r"
                                                 "1 stream will be skipped:\r")))
        << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral(":s (on a read-only volume: ")))
        << question.toStdString();
    EXPECT_TRUE(h.status().startsWith(QStringLiteral("1 stream could not be deleted (")))
        << h.status().toStdString();
    // A skipped row is not removed, and it stays ticked.
    EXPECT_TRUE(h.model.isChecked(0)) << "the tick stays for saving";
    platform::detachAll();
}

} // namespace
} // namespace tarnwick
