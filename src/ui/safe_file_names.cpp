// SPDX-License-Identifier: GPL-3.0-or-later
#include "safe_file_names.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace tarnwick {

namespace {

// Leaves room for " (nnn)" below the 255 bytes of the common host file systems.
constexpr qsizetype maxNameBytes = 240;

// Turns names read from a volume into host file names, and gives each output file of a run its own
// path in one folder. SafeFileName replaces characters through forbidden, trims to maxNameBytes of
// UTF-8, replaces trailing dots and blanks, and guards device names through deviceName.
// OutputNameSet compares case-folded file names through fileKey. After pathFor, claim must be
// called once a file is written, so that later names avoid that path.
bool forbidden(char16_t c) {
    if (c < 0x20 || c == 0x7F) {
        return true;
    }
    switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'/':
    case u'\\':
    case u'|':
    case u'?':
    case u'*':
        return true;
    default:
        return false;
    }
}

// Windows opens the device, not a file, for these names with any extension.
bool deviceName(const QString& base) {
    static const QStringList devices = {
        QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
        QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$"),
    };
    QString b = base;
    // Trailing blanks are ignored, so "CON " also counts as a device name.
    while (b.endsWith(u' ')) {
        b.chop(1);
    }
    if (devices.contains(b, Qt::CaseInsensitive)) {
        return true;
    }
    // COM and LPT take one digit or a superscript one, two or three, e.g. "lpt²" matches but
    // "COM10" does not.
    if (b.size() == 4 && (b.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ||
                          b.startsWith(QLatin1String("LPT"), Qt::CaseInsensitive))) {
        const char16_t d = b[3].unicode();
        return (d >= u'0' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
    }
    return false;
}

QString fileKey(const QString& path) {
    // Only the file name is folded, so "Out.TXT" and "out.txt" give one key.
    return QFileInfo(path).fileName().toCaseFolded();
}

} // namespace

std::u16string FileNamePart(std::u16string_view path) {
    // A colon also cuts, e.g. "C:" gives an empty part and "C:\d\f" gives "f".
    const auto cut = path.find_last_of(u"\\:");
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

QString SafeFileName(std::u16string_view name) {
    QString out;
    out.reserve(qsizetype(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        // Only a well-formed surrogate pair is copied. A lone half becomes '_'.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() &&
            QChar::isLowSurrogate(name[i + 1])) {
            out.append(QChar(c));
            out.append(QChar(name[++i]));
        } else if (QChar::isSurrogate(c) || forbidden(c)) {
            out.append(u'_');
        } else {
            out.append(QChar(c));
        }
    }
    // Chops whole characters from the end, removing both halves of a pair at once, until the UTF-8
    // form fits.
    while (out.toUtf8().size() > maxNameBytes) {
        out.chop(out.size() >= 2 && out.back().isLowSurrogate() ? 2 : 1);
    }
    // Windows drops trailing dots and blanks, which would write another name.
    for (qsizetype i = out.size() - 1; i >= 0 && (out[i] == u'.' || out[i] == u' '); --i) {
        out[i] = u'_';
    }
    if (out.isEmpty()) {
        out = QStringLiteral("_");
    }
    // Only the part before the first dot is checked, e.g. "nul.txt" becomes "_nul.txt".
    if (deviceName(out.section(u'.', 0, 0))) {
        out.prepend(u'_');
    }
    return out;
}

OutputNameSet::OutputNameSet(QString folder) : folder_(std::move(folder)) {}

QString OutputNameSet::pathFor(const QString& safeName) const {
    const QDir dir(folder_);
    QString path = dir.filePath(safeName);
    // Counting starts at 2: if "a" and "a (2)" are claimed, the next one gets "a (3)".
    for (int n = 2; claimed_.contains(fileKey(path)); ++n) {
        path = dir.filePath(safeName + QStringLiteral(" (%1)").arg(n));
    }
    return path;
}

void OutputNameSet::claim(const QString& path) {
    claimed_.insert(fileKey(path));
}

} // namespace tarnwick
