// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "command_support.h"
#include "output_file.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/md5.h"
#include "tarnwick/ui/dialogs.h"
#include "tarnwick/ui/stream_commands.h"

namespace tarnwick {

namespace {

// The path is that of the last name tried, also on failure, so the status and the warning can name
// it.
struct LogOutcome {
    QString path;
    QString error; // empty when written
};

// Creates a log file that did not exist before: a name already taken (an
// earlier log of the same second) gets " (2)", " (3)", ... so no log is lost.
LogOutcome writeNewLog(const QString& folder, const QString& stamp, const QByteArray& bytes) {
    const QDir dir(folder);
    // Every candidate below is created relative to this one folder object, shared by each
    // OutputFile for the whole loop.
    const auto pinned = std::make_shared<OutputFolder>(folder);
    const QString base = QStringLiteral("Tarnwick.Log.") + stamp;
    LogOutcome outcome;
    // With n = 1 the name is "Tarnwick.Log.<stamp>.txt" and with n = 2 "Tarnwick.Log.<stamp>
    // (2).txt"; at most 9999 names are tried.
    for (int n = 1; n < 10000; ++n) {
        const QString name =
            base + (n == 1 ? QString() : QStringLiteral(" (%1)").arg(n)) + QStringLiteral(".txt");
        outcome.path = QDir::toNativeSeparators(dir.filePath(name));
        // Created relative to the folder held for the whole write, never
        // replacing anything: a name taken meanwhile, also by a link, is
        // passed over.
        OutputFile file(pinned, name, OutputFile::Mode::NewOnly);
        if (file.open() && file.write(bytes.constData(), std::size_t(bytes.size())) &&
            file.commit()) {
            return outcome;
        }
        // Only a taken name moves on to the next number; a failure of any other kind ends the loop
        // with that file's error text.
        if (!file.nameTaken()) {
            outcome.error = file.errorString();
            return outcome;
        }
    }
    // All 9999 names were taken.
    outcome.error = QStringLiteral("every log name of this second is taken");
    return outcome;
}

// Each line, the last one too, is UTF-8 followed by CR LF; the empty strings placed between
// records become blank lines.
QByteArray crlfLines(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

} // namespace

// The fields are joined without zero padding, in the order day, month, year, hour, minute, second;
// hour 9, minute 7, second 3 end the stamp in "973".
QString LogTimeStamp(const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    return QString::number(d.day()) + QString::number(d.month()) + QString::number(d.year()) +
           QString::number(t.hour()) + QString::number(t.minute()) + QString::number(t.second());
}

// C0 controls, DEL and the C1 range, the line and paragraph separators, and '%' itself become %XX
// for each UTF-8 byte in upper case, so a field stays on one line and a literal '%' cannot be read
// as an escape: a tab gives "%09", '%' gives "%25".
QString LogField(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool escaped =
            u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 || u == u'%';
        if (!escaped) {
            out += c;
            continue;
        }
        // A character from the C1 range is two UTF-8 bytes, so U+0085 gives "%C2%85".
        for (const char byte : QString(c).toUtf8()) {
            out += QStringLiteral("%%1")
                       .arg(uint(std::uint8_t(byte)), 2, 16, QLatin1Char('0'))
                       .toUpper();
        }
    }
    return out;
}

StreamDigest StreamMD5(const std::u16string& sourcePath, const std::u16string& streamName,
                       bool upperCase, CommandProgress* progress) {
    MD5Context context;
    MD5Init(context);
    bool stopped = false;
    try {
        const bool opened =
            TFileADS(sourcePath)
                .ReadStreamChunks(u":" + streamName, [&](std::span<const std::uint8_t> chunk) {
                    // The stop request is checked before each chunk is hashed; returning false
                    // ends the read, and the flag keeps a stop apart from a read that failed.
                    if (progress && progress->stopRequested()) {
                        stopped = true;
                        return false;
                    }
                    MD5Update(context, chunk);
                    if (progress) {
                        progress->advance(chunk.size());
                    }
                    return true;
                });
        if (!opened) {
            return {false, QStringLiteral("the stream could not be opened")};
        }
    } catch (...) {
        return {false, QStringLiteral("read error: ") +
                           ErrorText(std::current_exception(), QStringLiteral("(unknown)"))};
    }
    // A stopped read has hashed only part of the stream, so no digest is given.
    if (stopped) {
        return {false, QStringLiteral("stopped")};
    }
    MD5Digest digest;
    MD5Final(context, digest);
    const QString hex = QString::fromLatin1(MD5DigestToHex(digest));
    return {true, upperCase ? hex.toUpper() : hex};
}

QString MD5LineText(const StreamDigest& digest) {
    // A failed digest keeps its reason in parentheses, for example "not computed (stopped)".
    return digest.ok ? digest.text : QStringLiteral("not computed (") + digest.text + u')';
}

void SaveLog(CommandHost& host, bool complete) {
    SaveLog(host, complete, QDateTime());
}

// A valid now fixes the time in the file name; the two-argument overload passes an invalid one, so
// the clock is read just before the write.
void SaveLog(CommandHost& host, bool complete, const QDateTime& now) {
    if (!mayStart(host) || !AnyTicked(host)) {
        return;
    }
    const ResultsModel& model = *host.model;
    QStringList lines;
    // The complete log lists every row of the model with its size and reads no stream; otherwise
    // only the ticked rows are hashed.
    if (complete) {
        for (int i = 0; i < model.rowCount(); ++i) {
            lines << QStringLiteral("File:\t") +
                         LogField(QString::fromStdU16String(model.ownerPath(i)))
                  << QStringLiteral("ADS:\t") +
                         LogField(QString::fromStdU16String(model.row(i).stream))
                  << QStringLiteral("Size:\t") + model.sizeText(i) << QString();
        }
    } else {
        const std::vector<ResultRow> rows = TickedRows(model);
        CommandProgress progress;
        // The total is the sum of the streams' bytes, which StreamMD5 advances chunk by chunk.
        progress.setTotal(StreamBytes(rows));
        const CommandRunScope run(host, progress);
        int hashed = 0;
        for (const ResultRow& row : rows) {
            const std::u16string source = TFileADS::StreamOwnerPath(row.file);
            host.setStatus(QStringLiteral("Processing: ") + QString::fromStdU16String(row.stream) +
                           QStringLiteral(" from ") + QString::fromStdU16String(source));
            StreamDigest digest;
            runInBackground([&] { digest = StreamMD5(source, row.stream, true, &progress); });
            // Checked after each stream, so a stop during any hash ends the whole command without
            // asking for a folder.
            if (progress.stopRequested()) {
                // A report that leaves rows out would pass for a whole one.
                host.setStatus(QStringLiteral("Stopped: %1 of %2 streams were hashed; no report "
                                              "was written")
                                   .arg(hashed)
                                   .arg(rows.size()));
                return;
            }
            ++hashed;
            lines << QStringLiteral("File:\t") + LogField(QString::fromStdU16String(row.file))
                  << QStringLiteral("ADS:\t") + LogField(QString::fromStdU16String(row.stream))
                  << QStringLiteral("MD5:\t") + LogField(MD5LineText(digest)) << QString();
        }
    }
    host.setStatus(QStringLiteral("Waiting for destionation folder"));
    const QString folder =
        BrowseForFolder(host.window, QStringLiteral("Select Destination Folder"));
    if (folder.isEmpty()) {
        host.setStatus(QStringLiteral("Process aborted"));
        return;
    }
    const QDateTime time = now.isValid() ? now : QDateTime::currentDateTime();
    const LogOutcome outcome = writeNewLog(folder, LogTimeStamp(time), crlfLines(lines));
    if (outcome.error.isEmpty()) {
        host.setStatus(QStringLiteral("Log saved as ") + outcome.path);
        return;
    }
    host.setStatus(QStringLiteral("Log could not be saved as ") + outcome.path +
                   QStringLiteral(": ") + outcome.error);
    ShowMessageDialog(QStringLiteral("The log could not be saved as ") + outcome.path +
                          QStringLiteral("\r\n\r\n") + outcome.error,
                      MessageKind::Warning, MessageButtons::Ok);
}

// Tag 1 saves the MD5 log of the ticked rows and tag 2 the complete log with sizes; any other tag
// does nothing.
void DoSaveLog(CommandHost& host, int tag) {
    if (tag == 1) {
        SaveLog(host, false);
    } else if (tag == 2) {
        SaveLog(host, true);
    }
}

} // namespace tarnwick
