#ifndef _WIN32

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output_file.h"

namespace tarnwick {

struct OutputFile::Impl {
    QByteArray folder;
    QByteArray name;
    QByteArray temporary;
    int dir = -1;
    int fd = -1;
    bool committed = false;
    QString error;

    bool fail(const QString& what, int code) {
        error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
        return false;
    }
    void dropTemporary() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        if (dir >= 0 && !temporary.isEmpty() && !committed) {
            ::unlinkat(dir, temporary.constData(), 0);
        }
        temporary.clear();
    }
};

OutputFile::OutputFile(const QString& folder, const QString& name)
    : impl_(std::make_unique<Impl>()) {
    impl_->folder = QFile::encodeName(folder);
    impl_->name = QFile::encodeName(name);
}

OutputFile::~OutputFile() {
    impl_->dropTemporary();
    if (impl_->dir >= 0) {
        ::close(impl_->dir);
    }
}

bool OutputFile::open() {
    Impl& d = *impl_;
    if (d.name.isEmpty() || d.name.contains('/') || d.name == "." || d.name == "..") {
        d.error = QStringLiteral("not a plain file name");
        return false;
    }
    // The folder is the one the user chose, a link to it included; everything
    // inside it is reached relative to this handle, so no later change of the
    // path can send the file elsewhere.
    if (d.dir < 0) {
        d.dir = ::open(d.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d.dir < 0) {
            return d.fail(QStringLiteral("the folder cannot be opened"), errno);
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        d.temporary = "." + d.name.left(200) + "." +
                      QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".part";
        d.fd = ::openat(d.dir, d.temporary.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (d.fd >= 0) {
            return true;
        }
        if (errno != EEXIST) {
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
    if (d.fd < 0 && !open()) {
        return false;
    }
    if (::close(d.fd) != 0) {
        d.fd = -1;
        const int code = errno;
        d.dropTemporary();
        return d.fail(QStringLiteral("the file cannot be written"), code);
    }
    d.fd = -1;
    // A link or a folder at the name is left alone and the row fails; a rename
    // over a link would not write through it, but would silently destroy it.
    struct stat st {};
    if (::fstatat(d.dir, d.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const char* held = S_ISLNK(st.st_mode)    ? "a symbolic link"
                           : S_ISDIR(st.st_mode)  ? "a folder"
                           : !S_ISREG(st.st_mode) ? "a special file"
                                                  : nullptr;
        if (held != nullptr) {
            d.dropTemporary();
            d.error = QStringLiteral("the name is held by ") + QLatin1String(held);
            return false;
        }
    }
    if (::renameat(d.dir, d.temporary.constData(), d.dir, d.name.constData()) != 0) {
        const int code = errno;
        d.dropTemporary();
        return d.fail(QStringLiteral("the file cannot be given its name"), code);
    }
    d.committed = true;
    d.temporary.clear();
    return true;
}

QString OutputFile::errorString() const {
    return impl_->error;
}

} // namespace tarnwick

#endif
