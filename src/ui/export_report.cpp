// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/export_report.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProgressDialog>
#include <memory>
#include <set>

#include "output_file.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/known_streams_files.h"
#include "tarnwick/engine/record_facts_text.h"
#include "tarnwick/engine/text_forms.h"
#include "tarnwick/ui/dialogs.h"
#include "tarnwick/ui/drive_description.h"
#include "tarnwick/ui/stream_commands.h"

namespace tarnwick {

namespace {

// Rows past this many bytes in all get the progress dialog at once; smaller
// exports show it only if they take longer than its usual delay.
constexpr int ProgressSteps = 1000;

QString extensionOf(ExportFormat format) {
    // Html leaves the switch and uses the return after it.
    switch (format) {
    case ExportFormat::Csv:
        return QStringLiteral(".csv");
    case ExportFormat::Json:
        return QStringLiteral(".json");
    case ExportFormat::Html:
        break;
    }
    return QStringLiteral(".html");
}

std::u16string ownerOf(const ResultRow& row) {
    // A two-character path such as "C:" names a volume; the backslash makes it "C:\", the volume's
    // root folder.
    return row.file.size() == 2 ? row.file + u"\\" : row.file;
}

std::string pathOf(const ResultRow& row) {
    // The path in UTF-8, with the escapes utf8Escaped applies.
    return utf8Escaped(row.file);
}

// A spreadsheet runs a cell that starts with one of these as a formula; the
// names and URLs come from the examined volume.
std::string inertCsv(const std::string& text) {
    // Only the first byte is checked: "=1+1" becomes "'=1+1" before it is quoted.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
        return csvField("'" + text);
    }
    return csvField(text);
}

std::string markFields(const ZoneMark& mark) {
    std::string out;
    for (const auto& [key, value] : mark.fields) {
        // Fields {a: 1, b: 2} give "a=1; b=2", in the order mark.fields holds them.
        out += (out.empty() ? "" : "; ") + key + "=" + value;
    }
    return out;
}

// The catalogue's entry name and the row's class, as the scan's output has them.
std::pair<std::string, std::string> knownOf(const ResultRow& row) {
    // A row with a protection reason is looked up as protected; with no class found both strings
    // stay empty, which CSV writes as empty cells and JSON as null.
    const KnownLookup known = lookUpKnown(row.stream, !row.protectedReason.isEmpty());
    if (!known.cls) {
        return {};
    }
    return {known.entry ? known.entry->name : std::string(),
            std::string(knownClassName(*known.cls))};
}

QByteArray csvDocument(const std::vector<ExportRecord>& records) {
    // The fixed header names follow the order of the cells array below; each line ends with CRLF.
    std::string out = "path,stream,size,kind,mime,description,sha256,md5,zone_id,zone_name,"
                      "referrer_url,host_url,mark,known_name,known_class";
    for (const auto& column : recordFactsCsvColumns()) {
        out += "," + column;
    }
    out += "\r\n";
    for (const auto& r : records) {
        const StreamFacts& f = r.facts;
        // The zone columns are filled only for a mark; otherwise the mark column holds the zone's
        // problem if a zone was read at all.
        const bool mark = f.isMark();
        const std::string cells[] = {
            pathOf(r.row),
            utf8Escaped(r.row.stream),
            std::to_string(r.row.size),
            f.error.empty() ? f.kindName() : "unreadable: " + f.error,
            f.content.mime,
            f.content.description,
            f.sha256,
            f.md5,
            mark ? std::to_string(f.zone->zoneId) : std::string(),
            mark ? f.zone->zoneName : std::string(),
            mark ? f.zone->referrerUrl : std::string(),
            mark ? f.zone->hostUrl : std::string(),
            mark ? markFields(*f.zone) : (f.zone ? "not a mark: " + f.zone->problem : ""),
            knownOf(r.row).first,
            knownOf(r.row).second,
        };
        // Every cell, the path included, goes through inertCsv.
        for (std::size_t i = 0; i < std::size(cells); ++i) {
            out += (i == 0 ? "" : ",") + inertCsv(cells[i]);
        }
        // The extra values follow the fixed cells, as the extra header names follow the fixed
        // ones.
        for (const auto& value :
             recordFactsCsvValues(r.record, streamFactsOf(r.record, r.row.stream))) {
            out += "," + inertCsv(value);
        }
        out += "\r\n";
    }
    return QByteArray::fromStdString(out);
}

std::string jsonText(const std::string& utf8) {
    return jsonString(std::string_view(utf8));
}

QByteArray jsonDocument(const std::vector<ExportRecord>& records) {
    std::string out = "[\n";
    // One object per record; every object but the last is followed by a comma.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        const StreamFacts& f = r.facts;
        out += "  {\"path\":" + jsonString(r.row.file) + ",\"stream\":" + jsonString(r.row.stream) +
               ",\"size\":" + std::to_string(r.row.size) + ",\"kind\":" + jsonText(f.kindName()) +
               ",\"mime\":" + jsonText(f.content.mime) +
               ",\"description\":" + jsonText(f.content.description);
        // A missing digest is written as null rather than as an empty string.
        out += ",\"sha256\":" + (f.sha256.empty() ? std::string("null") : jsonText(f.sha256));
        out += ",\"md5\":" + (f.md5.empty() ? std::string("null") : jsonText(f.md5));
        if (f.isMark()) {
            out += ",\"zone\":{\"ZoneId\":" + std::to_string(f.zone->zoneId) +
                   ",\"ZoneName\":" + jsonText(f.zone->zoneName);
            // ZoneId is already written as a number, so a field with that key is skipped to avoid
            // writing the member twice.
            for (const auto& [key, value] : f.zone->fields) {
                if (key != "ZoneId") {
                    out += "," + jsonText(key) + ":" + jsonText(value);
                }
            }
            out += "}";
        } else if (f.zone) {
            // A zone was read but is not a mark: zone is null and the problem is given instead.
            out += ",\"zone\":null,\"zone_problem\":" + jsonText(f.zone->problem);
        }
        if (!f.error.empty()) {
            out += ",\"error\":" + jsonText(f.error);
        }
        const auto [knownName, knownClass] = knownOf(r.row);
        out += knownClass.empty() ? std::string(",\"known\":null")
                                  : ",\"known\":{\"name\":" + jsonText(knownName) +
                                        ",\"class\":\"" + knownClass + "\"}";
        // The stream's and the file's record facts go inside the same object.
        out += streamFactsJsonMembers(streamFactsOf(r.record, r.row.stream)) +
               fileFactsJsonMembers(r.record);
        out += i + 1 < records.size() ? "},\n" : "}\n";
    }
    return QByteArray::fromStdString(out + "]\n");
}

// Every character that could start markup becomes an entity; control
// characters and unpaired surrogates are shown as escapes, never sent raw.
std::string html(std::u16string_view text) {
    // Escaping runs after utf8Escaped, so "a<b" becomes "a&lt;b", and any escapes utf8Escaped
    // wrote are escaped in the same way.
    const std::string shown = utf8Escaped(text);
    std::string out;
    for (char c : shown) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string html(const std::string& utf8) {
    // Narrow text is turned into UTF-16 first, so it gets the same escaping as paths do.
    return html(std::u16string_view(QString::fromStdString(utf8).toStdU16String()));
}

// What the report covers: its sources (the volumes of its rows), when it was
// written, and how many rows it holds.
std::string htmlHeading(const std::vector<ExportRecord>& records) {
    // The sources are the distinct first letters of the rows' paths, in std::set order: rows on D
    // and C list C before D.
    std::set<char16_t> letters;
    for (const auto& r : records) {
        if (!r.row.file.empty()) {
            letters.insert(r.row.file.front());
        }
    }
    std::string sources;
    for (const char16_t letter : letters) {
        sources += (sources.empty() ? "" : "<br>") +
                   html(std::u16string_view(DriveDescription(letter).toStdU16String()));
    }
    const std::size_t n = records.size();
    // With no letters the sources read "none"; the time is the current UTC time in ISO form.
    return "<p>Sources: " + (sources.empty() ? std::string("none") : sources) + "<br>Written " +
           QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString() + "<br>" +
           std::to_string(n) + (n == 1 ? " stream" : " streams") + "</p>\n";
}

QByteArray htmlDocument(const std::vector<ExportRecord>& records) {
    std::string out =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
        // Nothing in the report may load or run anything.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">\n"
        "<title>Tarnwick: alternate data streams</title>\n"
        // A long path wraps anywhere rather than squeezing the digests.
        "<style>body{font-family:sans-serif}table{border-collapse:collapse}"
        "td,th{border:1px solid #999;padding:2px 6px;vertical-align:top;text-align:left}"
        "td{overflow-wrap:anywhere}td.n{text-align:right}tr.run td{background:#fdd}"
        "code{word-break:break-all}</style>\n"
        "</head><body>\n<h1>Tarnwick: alternate data streams</h1>\n" +
        htmlHeading(records) +
        "<table>\n<tr><th>Path</th><th>Stream</th><th>Size</th><th>Kind</th>"
        "<th>SHA-256</th><th>MD5</th><th>Download mark</th></tr>\n";
    for (const auto& r : records) {
        const StreamFacts& f = r.facts;
        // Rows with executable or script content get the class "run", which the style shades red.
        const bool runnable = f.content.isExecutable() || f.content.isScript();
        std::string mark;
        if (f.isMark()) {
            mark = html(f.zone->zoneName + " (ZoneId " + std::to_string(f.zone->zoneId) + ")");
            for (const auto& [key, value] : f.zone->fields) {
                if (key != "ZoneId") {
                    mark += "<br>" + html(key) + ": " + html(value);
                }
            }
        } else if (f.zone) {
            mark = html("not a mark: " + f.zone->problem);
        }
        std::string kind = f.error.empty() ? html(f.kindName()) : html("unreadable: " + f.error);
        // The MIME type and description are added only when the stream was read and has a
        // description.
        if (f.error.empty() && !f.content.description.empty()) {
            kind +=
                "<br><small>" + html(f.content.mime + ", " + f.content.description) + "</small>";
        }
        out += std::string(runnable ? "<tr class=\"run\">" : "<tr>") + "<td>" + html(r.row.file) +
               "</td><td>" + html(r.row.stream) + "</td><td class=\"n\">" +
               std::to_string(r.row.size) + "</td><td>" + kind + "</td><td><code>" +
               html(f.sha256) + "</code></td><td><code>" + html(f.md5) + "</code></td><td>" + mark +
               "</td></tr>\n";
    }
    return QByteArray::fromStdString(out + "</table>\n</body></html>\n");
}

// The last path tried, and an error that stays empty on success.
struct Written {
    QString path;
    QString error;
};

// A new file in folder; a name already taken, also by a link, is passed over.
Written writeNewFile(const QString& folder, const QString& base, const QString& extension,
                     const QByteArray& bytes) {
    const QDir dir(folder);
    // The folder stays held through every attempt, so all names are made in the same folder.
    const auto pinned = std::make_shared<OutputFolder>(folder);
    Written written;
    // Names tried: base.ext, then "base (2).ext", and so on up to "base (9999).ext".
    for (int n = 1; n < 10000; ++n) {
        const QString name =
            base + (n == 1 ? QString() : QStringLiteral(" (%1)").arg(n)) + extension;
        written.path = QDir::toNativeSeparators(dir.filePath(name));
        // Created relative to the folder held for the whole write, never
        // replacing anything: a name taken meanwhile, also by a link, is
        // passed over.
        OutputFile file(pinned, name, OutputFile::Mode::NewOnly);
        if (file.open() && file.write(bytes.constData(), std::size_t(bytes.size())) &&
            file.commit()) {
            return written;
        }
        // Any failure other than a taken name stops at once, with the file's error text.
        if (!file.nameTaken()) {
            written.error = file.errorString();
            return written;
        }
    }
    // Reached only after 9999 names were all taken.
    written.error = QStringLiteral("every report name of this second is taken");
    return written;
}

} // namespace

QByteArray ExportDocument(const std::vector<ExportRecord>& records, ExportFormat format) {
    // Same dispatch as extensionOf: Html and the return after the switch share the HTML document.
    switch (format) {
    case ExportFormat::Csv:
        return csvDocument(records);
    case ExportFormat::Json:
        return jsonDocument(records);
    case ExportFormat::Html:
        break;
    }
    return htmlDocument(records);
}

void ExportCheckedItems(CommandHost& host, ExportFormat format, const ExportOptions& options) {
    ResultsModel& model = *host.model;
    model.showPending();
    // The rows are taken now: what happens to the list meanwhile changes nothing.
    std::vector<ResultRow> rows;
    // The non-negative sizes of the taken rows add up to the total that progress is measured
    // against.
    std::int64_t total = 0;
    for (const ResultRow& row : model.rows()) {
        if (row.checked) {
            rows.push_back(row);
            total += std::max<std::int64_t>(row.size, 0);
        }
    }
    if (rows.empty()) {
        host.setStatus(QStringLiteral("No items are checked: nothing to export"));
        return;
    }
    const QString folder =
        BrowseForFolder(host.window, QStringLiteral("Select the folder for the report"));
    // An empty folder means the choice was cancelled: nothing is written and the status is left as
    // it is.
    if (folder.isEmpty()) {
        return;
    }

    std::unique_ptr<QProgressDialog> dialog;
    // A progress callback in the options replaces the dialog; whichever is used, returning false
    // stops the export.
    auto progress = options.progress;
    if (!progress) {
        dialog = std::make_unique<QProgressDialog>(QStringLiteral("Reading the checked streams..."),
                                                   QStringLiteral("Stop"), 0, ProgressSteps,
                                                   host.window);
        dialog->setWindowTitle(QStringLiteral("Export"));
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setMinimumDuration(500);
        progress = [&](std::int64_t done, std::int64_t all) {
            // Bytes are scaled to 0..1000 steps, so 3 of 12 MB read gives 250; with a total of 0
            // the bar stays at 0.
            dialog->setValue(all > 0 ? int(done * ProgressSteps / all) : 0);
            QCoreApplication::processEvents();
            return !dialog->wasCanceled();
        };
    }

    std::vector<ExportRecord> records;
    std::int64_t before = 0;
    bool stopped = false;
    for (const ResultRow& row : rows) {
        StreamFacts facts = examineStream(
            ownerOf(row), row.stream, HashChoice{true, true},
            [&](std::uint64_t done) { return progress(before + std::int64_t(done), total); });
        // A stop seen while reading (the "stopped" error) or at the final call after the stream
        // ends the export, and no report is written.
        if (facts.error == "stopped" ||
            !progress(before + std::max<std::int64_t>(row.size, 0), total)) {
            stopped = true;
            break;
        }
        // before moves on by the row's listed size, not by the bytes actually read.
        before += std::max<std::int64_t>(row.size, 0);
        platform::FileRecordFacts record;
        platform::fileRecordFactsOf(ownerOf(row), record); // unknown where it cannot be read
        records.push_back({row, std::move(facts), std::move(record)});
    }
    if (dialog) {
        // Closes the dialog before the file is written and the status is set.
        dialog->reset();
    }
    if (stopped) {
        host.setStatus(QStringLiteral("Export stopped: no report was written"));
        return;
    }

    const QString stamp = LogTimeStamp(options.now);
    // The base name holds the time stamp; writeNewFile adds " (n)" only when that name is taken.
    const Written written = writeNewFile(folder, QStringLiteral("Tarnwick.Export.") + stamp,
                                         extensionOf(format), ExportDocument(records, format));
    if (!written.error.isEmpty()) {
        // On failure the status and the message both give the last path tried.
        host.setStatus(QStringLiteral("Could not write the report ") + written.path);
        ShowMessageDialog(QStringLiteral("Could not write the report\r\n") + written.path +
                              QStringLiteral("\r\n") + written.error,
                          MessageKind::Warning, MessageButtons::Ok);
        return;
    }
    host.setStatus(QStringLiteral("Exported %1 item(s) to ").arg(records.size()) + written.path);
}

QMenu* AddExportMenu(QMenu* menu, CommandHost& host) {
    QMenu* sub = menu->addMenu(QStringLiteral("Export Checked Items"));
    // The object names pmExport and miExport identify the submenu and its action.
    sub->setObjectName(QStringLiteral("pmExport"));
    sub->menuAction()->setObjectName(QStringLiteral("miExport"));
    const std::pair<const char*, ExportFormat> formats[] = {
        {"as CSV...", ExportFormat::Csv},
        {"as JSON...", ExportFormat::Json},
        {"as HTML...", ExportFormat::Html},
    };
    for (const auto& [caption, format] : formats) {
        QAction* action = sub->addAction(QString::fromLatin1(caption));
        // The format is copied into the lambda; host is taken by reference, so it must live as
        // long as the actions can fire.
        const ExportFormat chosen = format;
        // With the menu as the context object, each connection ends when the menu is destroyed.
        QObject::connect(action, &QAction::triggered, menu,
                         [&host, chosen] { ExportCheckedItems(host, chosen); });
    }
    return sub;
}

} // namespace tarnwick
