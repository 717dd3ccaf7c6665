// SPDX-License-Identifier: GPL-3.0-or-later
#ifdef _WIN32

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <windows.h>

#include "output_file.h"

namespace tarnwick {

// Keeps only the path; no handle is held for the folder.
struct OutputFolder::Impl {
    QString path;
};

OutputFolder::OutputFolder(const QString& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
}

OutputFolder::~OutputFolder() = default;

bool OutputFolder::open() {
    // True when the path is a folder at the moment of the call.
    return QFileInfo(impl_->path).isDir();
}

QString OutputFolder::errorString() const {
    // Fixed text, as this open() records no system error.
    return QStringLiteral("the folder cannot be opened");
}

struct OutputFile::Impl {
    QDir folder;
    QString name;
    OutputFile::Mode mode = OutputFile::Mode::ReplacePlainFile;
    bool taken = false;
    // The temporary file; an empty file name means there is none to remove.
    QFile temporary;
    bool committed = false;
    QString error;

    void dropTemporary() {
        if (temporary.isOpen()) {
            temporary.close();
        }
        // remove() works on the file by name, and only while it never took the output name.
        if (!committed && !temporary.fileName().isEmpty()) {
            temporary.remove();
        }
    }
};

OutputFile::OutputFile(const QString& folder, const QString& name, Mode mode)
    : impl_(std::make_unique<Impl>()) {
    impl_->folder = QDir(folder);
    impl_->name = name;
    impl_->mode = mode;
}

// Only the folder's path is used; the shared OutputFolder itself is not kept.
OutputFile::OutputFile(std::shared_ptr<OutputFolder> folder, const QString& name, Mode mode)
    : OutputFile(folder->impl().path, name, mode) {}

OutputFile::~OutputFile() {
    impl_->dropTemporary();
}

bool OutputFile::open() {
    Impl& d = *impl_;
    // Up to 100 random hidden names, such as ".log.txt." plus a base-36 number and ".part".
    for (int attempt = 0; attempt < 100; ++attempt) {
        d.temporary.setFileName(d.folder.filePath(
            QLatin1Char('.') + d.name.left(200) + QLatin1Char('.') +
            QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".part")));
        // NewOnly fails on anything already at the name, a link included.
        if (d.temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return true;
        }
        // Another try follows only when something already sits at the tried name; any other
        // failure ends the loop with its error.
        if (!QFileInfo::exists(d.temporary.fileName()) &&
            !QFileInfo(d.temporary.fileName()).isSymLink()) {
            break;
        }
    }
    d.error = QStringLiteral("the file cannot be created: ") + d.temporary.errorString();
    // Cleared so dropTemporary finds nothing to remove.
    d.temporary.setFileName(QString());
    return false;
}

bool OutputFile::isOpen() const {
    return impl_->temporary.isOpen();
}

bool OutputFile::write(const void* data, std::size_t size) {
    Impl& d = *impl_;
    // Anything short of the full size counts as a failure.
    if (d.temporary.write(static_cast<const char*>(data), qint64(size)) != qint64(size)) {
        d.error = QStringLiteral("the file cannot be written: ") + d.temporary.errorString();
        return false;
    }
    return true;
}

bool OutputFile::commit() {
    Impl& d = *impl_;
    if (!d.temporary.isOpen() && !open()) {
        return false;
    }
    // A failed flush removes the temporary and leaves the output name untouched.
    if (!d.temporary.flush()) {
        d.error = QStringLiteral("the file cannot be written: ") + d.temporary.errorString();
        d.dropTemporary();
        return false;
    }
    d.temporary.close();
    const QFileInfo target(d.folder.filePath(d.name));
    // In NewOnly mode anything at the name fails with nameTaken(), a dangling link included, since
    // exists() is false for one.
    if (d.mode == Mode::NewOnly && (target.exists() || target.isSymLink())) {
        d.taken = true;
        d.error = QStringLiteral("the name is taken");
        d.dropTemporary();
        return false;
    }
    // A link, junction or folder at the name is never replaced, in either mode.
    if (target.isSymLink() || target.isJunction() || target.isDir()) {
        d.error = QStringLiteral("the name is held by a link or a folder");
        d.dropTemporary();
        return false;
    }
    const std::wstring from = QDir::toNativeSeparators(d.temporary.fileName()).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target.filePath()).toStdWString();
    // MOVEFILE_REPLACE_EXISTING lets a plain file at the name be replaced.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        d.error = QStringLiteral("the file cannot be given its name");
        d.dropTemporary();
        return false;
    }
    // Marked committed so the destructor does not remove the file now under the output name.
    d.committed = true;
    return true;
}

bool OutputFile::nameTaken() const {
    return impl_->taken;
}

QString OutputFile::errorString() const {
    return impl_->error;
}

} // namespace tarnwick

#endif
