#include <QCoreApplication>
#include <QSaveFile>
#include <vector>

#include "safe_file_names.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/ui/dialogs.h"
#include "tarnwick/ui/stream_commands.h"

namespace tarnwick {

namespace {

const QString selectHint = QStringLiteral("Please select at least one item before proceeding");

QString failureText(int failures) {
    if (failures == 0) {
        return QStringLiteral("All selected streams were saved to disk");
    }
    if (failures == 1) {
        return QStringLiteral("1 stream could not be saved to disk");
    }
    return QString::number(failures) + QStringLiteral(" streams could not be saved to disk");
}

// Asks for the folder and saves each row's stream into it. The rows are
// copies: the list may change while messages are pumped between them.
// Returns the number saved, or -1 when no folder was given.
int saveRows(CommandHost& host, const std::vector<ResultRow>& rows) {
    host.setStatus(QStringLiteral("Waiting for destination folder"));
    const QString folder =
        BrowseForFolder(host.window, QStringLiteral("Select Destination Folder"));
    if (folder.isEmpty()) {
        host.setStatus(QStringLiteral("Process aborted"));
        return -1;
    }
    OutputNameSet names(folder);
    int saved = 0;
    for (const ResultRow& row : rows) {
        host.setStatus(QStringLiteral("Processing: ") + QString::fromStdU16String(row.file));
        QCoreApplication::processEvents();
        const std::u16string source = TFileADS::StreamOwnerPath(row.file);
        const QString path = names.pathFor(StreamOutputName(source, row.stream));
        if (SaveStreamToFile(source, u":" + row.stream, path)) {
            names.claim(path);
            ++saved;
        }
    }
    return saved;
}

void saveOne(CommandHost& host, const ResultRow& row) {
    const int saved = saveRows(host, {row});
    if (saved >= 0) {
        host.setStatus(saved == 1 ? QStringLiteral("Stream successfully saved to disk")
                                  : failureText(1));
    }
}

} // namespace

QString StreamOutputName(const std::u16string& sourcePath, const std::u16string& streamName) {
    return SafeFileName(FileNamePart(sourcePath) + u"_" + streamName);
}

bool SaveStreamToFile(const std::u16string& sourcePath, const std::u16string& streamSuffix,
                      const QString& outputFile) {
    // QSaveFile writes a temporary file and renames it over outputFile on
    // commit; left uncommitted, it removes the temporary file and the output
    // path keeps whatever it held.
    QSaveFile out(outputFile);
    try {
        bool written = true;
        const auto sink = [&](std::span<const std::uint8_t> chunk) {
            if (!out.isOpen() && !out.open(QIODevice::WriteOnly)) {
                return written = false;
            }
            const auto size = qint64(chunk.size());
            if (out.write(reinterpret_cast<const char*>(chunk.data()), size) != size) {
                return written = false;
            }
            return true;
        };
        // Nothing is created before the stream has been opened.
        if (!TFileADS(sourcePath).ReadStreamChunks(streamSuffix, sink) || !written) {
            return false;
        }
        if (!out.isOpen() && !out.open(QIODevice::WriteOnly)) {
            return false; // an empty stream delivers no chunk
        }
        return out.commit();
    } catch (...) {
        return false;
    }
}

void miSaveCheckedToDiskClick(CommandHost& host) {
    const ResultsModel& model = *host.model;
    if (model.checkedCount() == 0) {
        if (model.rowCount() > 0) {
            host.setStatus(selectHint);
        }
        return;
    }
    std::vector<ResultRow> rows;
    rows.reserve(std::size_t(model.checkedCount()));
    for (const ResultRow& row : model.rows()) {
        if (row.checked) {
            rows.push_back(row);
        }
    }
    const int saved = saveRows(host, rows);
    if (saved >= 0) {
        host.setStatus(failureText(int(rows.size()) - saved));
    }
}

void miSaveSelectedToDiskClick(CommandHost& host) {
    const ResultsModel& model = *host.model;
    const int selected = host.selectedRow ? host.selectedRow() : -1;
    if (selected < 0 || selected >= model.rowCount()) {
        if (model.rowCount() > 0) {
            host.setStatus(selectHint);
        }
        return;
    }
    saveOne(host, model.row(selected));
}

void SaveRowToDisk(CommandHost& host, const ResultRow& row) {
    saveOne(host, row);
}

} // namespace tarnwick
