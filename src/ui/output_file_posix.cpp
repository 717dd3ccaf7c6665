// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef _WIN32

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output_file.h"

namespace tarnwick {

namespace {

// Joins the failed step with the system text for the code, for example "the file cannot be
// created: " followed by the strerror text for EACCES.
QString failure(const QString& what, int code) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

// dir stays -1 until open() succeeds; the descriptor lives as long as the OutputFolder, which
// every OutputFile of the run shares by shared_ptr.
struct OutputFolder::Impl {
    QByteArray path;
    int dir = -1;
    QString error;
};

OutputFolder::OutputFolder(const QString& path) : impl_(std::make_unique<Impl>()) {
    // Encoded once into the file system's byte form that the system calls take.
    impl_->path = QFile::encodeName(path);
}

OutputFolder::~OutputFolder() {
    if (impl_->dir >= 0) {
        ::close(impl_->dir);
    }
}

bool OutputFolder::open() {
    Impl& d = *impl_;
    // Opened once only: later calls, from every file of the run, reuse the same handle.
    if (d.dir >= 0) {
        return true;
    }
    // The folder is the one the user chose, a link to it included; what is
    // inside it is reached relative to this handle from now on.
    d.dir = ::open(d.path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.dir < 0) {
        d.error = failure(QStringLiteral("the folder cannot be opened"), errno);
        return false;
    }
    return true;
}

QString OutputFolder::errorString() const {
    return impl_->error;
}

struct OutputFile::Impl {
    std::shared_ptr<OutputFolder> folder;
    QByteArray name;
    Mode mode = Mode::ReplacePlainFile;
    // Name of the temporary file inside the folder; empty when there is none to remove.
    QByteArray temporary;
    int fd = -1;
    // Set once the temporary took the output name, after which the temporary must not be unlinked.
    bool committed = false;
    bool taken = false;
    // The plain file that held the name when the file was opened, if any.
    bool existed = false;
    // Device and inode identify the plain file seen at opening; commit replaces only that same
    // file.
    dev_t existingDev = 0;
    ino_t existingIno = 0;
    QString error;

    // Every name below is resolved relative to this one folder handle.
    int dir() const { return folder->impl().dir; }
    bool fail(const QString& what, int code) {
        error = failure(what, code);
        return false;
    }
    void dropTemporary() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        // Unlinked only before commit and through the folder handle, so a renamed folder still
        // loses its own temporary.
        if (dir() >= 0 && !temporary.isEmpty() && !committed) {
            ::unlinkat(dir(), temporary.constData(), 0);
        }
        temporary.clear();
    }
};

OutputFile::OutputFile(const QString& folder, const QString& name, Mode mode)
    : OutputFile(std::make_shared<OutputFolder>(folder), name, mode) {}

OutputFile::OutputFile(std::shared_ptr<OutputFolder> folder, const QString& name, Mode mode)
    : impl_(std::make_unique<Impl>()) {
    impl_->folder = std::move(folder);
    impl_->name = QFile::encodeName(name);
    impl_->mode = mode;
}

OutputFile::~OutputFile() {
    impl_->dropTemporary();
}

bool OutputFile::open() {
    Impl& d = *impl_;
    // Names that would leave the folder or name it, such as "a/b", "." or "..", fail before
    // anything is opened.
    if (d.name.isEmpty() || d.name.contains('/') || d.name == "." || d.name == "..") {
        d.error = QStringLiteral("not a plain file name");
        return false;
    }
    if (!d.folder->open()) {
        d.error = d.folder->errorString();
        return false;
    }
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW sees a link at the name as a link, so existed is true only for a plain
    // file.
    d.existed = ::fstatat(d.dir(), d.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode);
    // Copied even when fstatat failed; st is zeroed then and existed is false, so commit never
    // compares them.
    d.existingDev = st.st_dev;
    d.existingIno = st.st_ino;
    // Up to 100 random names; only a clash (EEXIST) tries again, and any other error ends at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A hidden name from at most 200 bytes of the output name: "log.txt" gives ".log.txt."
        // plus a random base-36 number and ".part".
        d.temporary = "." + d.name.left(200) + "." +
                      QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".part";
        d.fd = ::openat(d.dir(), d.temporary.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (d.fd >= 0) {
            return true;
        }
        if (errno != EEXIST) {
            // errno is saved before clear() and fail() can change it.
            const int code = errno;
            d.temporary.clear();
            return d.fail(QStringLiteral("the file cannot be created"), code);
        }
    }
    d.temporary.clear();
    return d.fail(QStringLiteral("the file cannot be created"), EEXIST);
}

bool OutputFile::isOpen() const {
    return impl_->fd >= 0;
}

bool OutputFile::write(const void* data, std::size_t size) {
    Impl& d = *impl_;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // A short write goes on from where it stopped; EINTR retries the same call.
        const ssize_t n = ::write(d.fd, at, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return d.fail(QStringLiteral("the file cannot be written"), errno);
        }
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

bool OutputFile::commit() {
    Impl& d = *impl_;
    d.taken = false;
    // A commit without a prior open() opens first, so an empty output can still be committed.
    if (d.fd < 0 && !open()) {
        return false;
    }
    // On the disk before it has a name: a crash never leaves a short file
    // under the output name.
    if (::fsync(d.fd) != 0 || ::close(d.fd) != 0) {
        d.fd = -1;
        const int code = errno;
        d.dropTemporary();
        return d.fail(QStringLiteral("the file cannot be written"), code);
    }
    d.fd = -1;
    // Replaced only where the plain file seen at opening still holds the
    // name; a link, a folder or a file that came meanwhile is left alone.
    struct stat st {};
    // Checked again just before renaming, because the name may have changed hands since open().
    const bool held = ::fstatat(d.dir(), d.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Replace only when all hold: ReplacePlainFile mode, a plain file existed at opening, and the
    // same device and inode still hold the name.
    const bool replace = held && d.mode == Mode::ReplacePlainFile && d.existed &&
                         S_ISREG(st.st_mode) && st.st_dev == d.existingDev &&
                         st.st_ino == d.existingIno;
    if (held && !replace) {
        const char* what = S_ISLNK(st.st_mode)    ? "a symbolic link"
                           : S_ISDIR(st.st_mode)  ? "a folder"
                           : !S_ISREG(st.st_mode) ? "a special file"
                                                  : "a file that appeared meanwhile";
        d.dropTemporary();
        d.taken = true;
        d.error = QStringLiteral("the name is held by ") + QLatin1String(what);
        if (d.mode == Mode::NewOnly) {
            // NewOnly callers get this fixed text and can tell the case by nameTaken().
            d.error = QStringLiteral("the name is taken");
        }
        return false;
    }
    // Where nothing is to be replaced, RENAME_NOREPLACE makes the rename fail with EEXIST if
    // something took the name after the check.
    const int rc = replace
                       ? ::renameat(d.dir(), d.temporary.constData(), d.dir(), d.name.constData())
                       : ::renameat2(d.dir(), d.temporary.constData(), d.dir(), d.name.constData(),
                                     RENAME_NOREPLACE);
    if (rc != 0) {
        const int code = errno;
        d.dropTemporary();
        // Only EEXIST counts as a taken name.
        d.taken = code == EEXIST;
        return d.fail(QStringLiteral("the file cannot be given its name"), code);
    }
    // Marked committed before the folder is flushed, so a failed flush still leaves the output in
    // place and the destructor removes nothing.
    d.committed = true;
    d.temporary.clear();
    // The name itself is in the folder, which is flushed too.
    if (::fsync(d.dir()) != 0) {
        return d.fail(QStringLiteral("the folder cannot be written"), errno);
    }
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
