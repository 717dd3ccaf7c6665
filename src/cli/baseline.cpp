// SPDX-License-Identifier: GPL-3.0-or-later
#include "baseline.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace tarnwick::cli {

namespace {

// No name holds NUL: it joins the two halves of a key unambiguously.
std::u16string keyOf(const std::u16string& file, const std::u16string& stream) {
    // For example, file C:\a and stream x give the key C:\a, NUL, x; compare() builds the same
    // key, so matching is exact and case-sensitive.
    return file + u'\0' + stream;
}

// Only lowercase hex is accepted: 64 characters of 0-9 and a-f, so an uppercase digest is refused.
bool isSha256(const QString& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string Baseline::add(const QJsonObject& object) {
    // "file" wins whenever the object has that key, even if its value is not a string; "path" is
    // read only when "file" is absent.
    const QJsonValue file = object.contains(QStringLiteral("file"))
                                ? object.value(QStringLiteral("file"))
                                : object.value(QStringLiteral("path"));
    const QJsonValue stream = object.value(QStringLiteral("stream"));
    const QJsonValue size = object.value(QStringLiteral("size"));
    if (!file.isString() || !stream.isString()) {
        return "a stream without \"file\" (or \"path\") and \"stream\"";
    }
    // Sizes are whole numbers well inside a double's exact range.
    const double bytes = size.toDouble(-1);
    // 9007199254740992 is 2^53. The round trip through int64 refuses fractions, so 1.5 fails, -1
    // fails the sign test, and 0 and 4096 pass.
    if (!size.isDouble() || bytes < 0 || bytes > 9007199254740992.0 ||
        bytes != double(std::int64_t(bytes))) {
        return "a stream without a valid \"size\"";
    }
    Entry entry;
    entry.size = std::int64_t(bytes);
    const QJsonValue sha = object.value(QStringLiteral("sha256"));
    // A missing or null "sha256" leaves the entry's digest empty, which compare() takes as
    // size-only.
    if (sha.isString()) {
        if (!isSha256(sha.toString())) {
            return "an invalid \"sha256\"";
        }
        entry.sha256 = sha.toString().toStdString();
    } else if (!sha.isUndefined() && !sha.isNull()) {
        return "an invalid \"sha256\"";
    }
    // A second entry for the same file and stream replaces the first.
    entries_[keyOf(file.toString().toStdU16String(), stream.toString().toStdU16String())] = entry;
    return {};
}

std::string Baseline::load(const std::string& path) {
    QFile in(QString::fromStdString(path));
    if (!in.open(QIODevice::ReadOnly)) {
        return in.errorString().toStdString();
    }
    const QByteArray text = in.readAll();
    // The map is cleared only after the open succeeds, so a file that cannot be opened leaves
    // earlier entries as they were.
    entries_.clear();
    QJsonParseError error{};
    // The window's export: one array.
    if (text.trimmed().startsWith('[')) {
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            return "not a JSON report (" + error.errorString().toStdString() + ")";
        }
        // Entries are counted from 1, as the error message names them.
        int index = 0;
        for (const QJsonValue& value : document.array()) {
            ++index;
            const std::string problem = value.isObject() ? add(value.toObject()) : "not an object";
            if (!problem.empty()) {
                // Every failure empties the map, so a half-read report never serves as a baseline.
                entries_.clear();
                return "entry " + std::to_string(index) + ": " + problem;
            }
        }
        return {};
    }
    // scan --json: one object a line.
    int number = 0;
    for (const QByteArray& line : text.split('\n')) {
        // Blank lines are counted too, so the number given matches the file's own line number.
        ++number;
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        std::string problem;
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            problem = "not a JSON object";
        } else {
            problem = add(document.object());
        }
        if (!problem.empty()) {
            entries_.clear();
            return "line " + std::to_string(number) + ": " + problem;
        }
    }
    return {};
}

Baseline::Change Baseline::compare(const std::u16string& file, const std::u16string& stream,
                                   std::int64_t size, const std::string& sha256) {
    const auto found = entries_.find(keyOf(file, stream));
    if (found == entries_.end()) {
        return Change::New;
    }
    Entry& entry = found->second;
    // A stream is marked seen even when it changed, so unseen() counts only streams the scan never
    // met.
    entry.seen = true;
    // The digest is compared only when the report has one. Then the caller's sha256 must equal it
    // exactly, and an empty argument counts as a difference.
    if (entry.size != size || (!entry.sha256.empty() && entry.sha256 != sha256)) {
        return Change::Changed;
    }
    return Change::Same;
}

std::size_t Baseline::unseen() const {
    std::size_t count = 0;
    // Each file and stream counts once, since add() merged duplicates.
    for (const auto& [key, entry] : entries_) {
        count += entry.seen ? 0 : 1;
    }
    return count;
}

} // namespace tarnwick::cli
