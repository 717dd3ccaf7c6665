// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/keep_folder.h"

#include <QCryptographicHash>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"

namespace tarnwick {

namespace {

// Turns an errno value into the C library's message for it; every reason this file gives uses it.
std::string systemText(int err) {
    return std::strerror(err);
}

// The current time in UTC to the second, as year-month-dayThour:minute:secondZ; its 20 characters
// fit the 32-byte buffer.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Writes all `size` bytes, looping over partial writes and retrying on EINTR; a write of zero
// bytes counts as failure so the loop cannot spin. On false, errno is the failing write's.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

// The SHA-256 of a whole file from its start; empty when it cannot be read.
std::string sha256Of(int fd) {
    // Reads with pread from offset 0 upward, so the descriptor's own position does not matter; the
    // empty answer on error never equals a stored 64-digit hash, so commit treats it as a
    // mismatch.
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // Not zeroed first: most copies are small, and a fresh zeroed buffer per
    // copy cost more than reading it.
    constexpr std::size_t bufferSize = 1 << 16;
    // One buffer per thread, made once and reused by every call on that thread.
    thread_local const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.get(), bufferSize, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {};
        }
        // End of file: the digest covers every byte read.
        if (n == 0) {
            return sha.result().toHex().toStdString();
        }
        sha.addData(QByteArrayView(buffer.get(), n));
        at += n;
    }
}

// Streams up to this size are restored in one piece.
constexpr std::uint64_t largestRestored = std::uint64_t(1) << 30;

} // namespace

// toHex gives lower-case digits, the only form parseManifestLine accepts for "sha256", so read can
// compare the two as strings.
std::string sha256Hex(const std::vector<std::uint8_t>& bytes) {
    return QCryptographicHash::hash(
               QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::unique_ptr<KeepFolder> KeepFolder::open(const std::string& path, bool forReading,
                                             std::string& why) {
    // Only a keeping open makes the folder; EEXIST passes so an existing folder is reused, and
    // anything else already at the path is left to the O_DIRECTORY open below to refuse.
    if (!forReading && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = path + ": cannot be made (" + systemText(errno) + ")";
        return nullptr;
    }
    // The last component is never a link: the folder kept in is the one named.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved before lstat, which can replace it; lstat then tells a link, which
        // O_NOFOLLOW refuses, from other failures so the reason can name it.
        const int err = errno;
        struct stat st {};
        const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        why = path + ": cannot be opened as a folder (" +
              (link ? std::string("it is a link") : systemText(err)) + ")";
        return nullptr;
    }
    // The constructor is private, hence new rather than make_unique; from here the object owns fd
    // and the destructor closes it.
    return std::unique_ptr<KeepFolder>(new KeepFolder(path, fd));
}

KeepFolder::~KeepFolder() {
    // The manifest descriptor exists only once a commit has opened it.
    if (manifest_ >= 0) {
        ::close(manifest_);
    }
    ::close(folder_);
}

bool KeepFolder::copy(const std::u16string& file, const std::u16string& stream,
                      std::uint64_t reference, std::uint64_t volumeSerial, std::string& why) {
    KeptStream entry;
    entry.volumeSerial = volumeSerial;
    entry.reference = reference;
    entry.file = file;
    entry.stream = stream;
    entry.time = utcNow();
    // Copy names start "RECORD-SEQUENCE." from the reference's low 48 and high 16 bits: reference
    // 64 | 1 << 48 gives "64-", and the first free number then gives "64-1.1".
    const std::string stem =
        std::to_string(reference & 0xFFFFFFFFFFFFull) + "-" + std::to_string(reference >> 48) + ".";
    int fd = -1;
    // Named by the file's reference only: a stream's own name never reaches
    // the host file system.
    for (unsigned n = 1; fd < 0 && n < 1000000000u; ++n) {
        entry.copy = stem + std::to_string(n);
        // O_EXCL makes each try take only a name nothing holds yet; EEXIST moves to the next
        // number, and any other error ends the copy before a file exists.
        fd = ::openat(folder_, entry.copy.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            why = path_ + ": a copy cannot be made (" + systemText(errno) + ")";
            return false;
        }
    }
    QCryptographicHash sha(QCryptographicHash::Sha256);
    bool written = true;
    bool opened = false;
    std::string readError;
    try {
        // The stream is read as the file plus ":" and its name. Each chunk is hashed and counted
        // before it is written, so hash and size describe the bytes read, and the callback returns
        // false once a write fails.
        opened = TFileADS(file).ReadStreamChunks(
            u":" + stream, [&](std::span<const std::uint8_t> chunk) {
                sha.addData(QByteArrayView(reinterpret_cast<const char*>(chunk.data()),
                                           qsizetype(chunk.size())));
                entry.size += chunk.size();
                written = writeAll(fd, chunk.data(), chunk.size());
                return written;
            });
        // A stream that cannot be opened is reported with the platform's last error, as a read
        // failure.
        if (!opened) {
            auto& p = platform::currentPlatform();
            readError = platform::toUtf8(p.systemErrorMessage(p.lastError()));
        }
    } catch (const StreamReadError& e) {
        readError = e.what();
    }
    // errno is taken here, before close can change it, so a failed write keeps its reason.
    const int writeErrno = errno;
    // A failing close also marks the copy unwritten, since write errors can first show up there.
    if (::close(fd) != 0 && written) {
        written = false;
    }
    if (!readError.empty() || !written) {
        ::unlinkat(folder_, entry.copy.c_str(), 0); // ours, made with O_EXCL above
        // When both reading and writing failed, the read's message is the one given.
        why = !readError.empty() ? "the stream cannot be read (" + readError + ")"
                                 : path_ + "/" + entry.copy + ": writing the copy failed (" +
                                       systemText(writeErrno) + ")";
        return false;
    }
    // The entry now has its size, hash and copy name, but it is only pending: it counts as kept
    // after commit.
    entry.sha256 = sha.result().toHex().toStdString();
    pending_.push_back({std::move(entry), {}});
    return true;
}

std::vector<std::string> KeepFolder::commit() {
    std::vector<std::string> results;
    std::vector<Pending> pending;
    // The batch leaves pending_ first, so after any return the next commit starts empty, and the
    // results line up, in order, with the copies made since the last commit.
    pending.swap(pending_);
    // A copy without its manifest line is nobody's: it goes (ours, made
    // with O_EXCL).
    const auto failAll = [&](const std::string& why) {
        for (const auto& p : pending) {
            ::unlinkat(folder_, p.entry.copy.c_str(), 0);
        }
        // Every copy of the batch is removed and every entry gets the same reason.
        results.assign(pending.size(), why);
        return results;
    };
    // An empty batch returns no entries and never opens the manifest.
    if (pending.empty()) {
        return results;
    }
    if (manifest_ < 0) {
        // The manifest is appended to rather than made exclusively, so earlier lines stay;
        // O_NOFOLLOW and the S_ISREG check refuse a link or anything but a plain file in its
        // place.
        manifest_ = ::openat(folder_, keptManifestName,
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        if (manifest_ < 0 || ::fstat(manifest_, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int err = errno;
            return failAll(path_ + "/" + keptManifestName + ": cannot be opened (" +
                           systemText(err) + ")");
        }
    }
    // One flush of the file system for the whole batch: a flush per copy
    // would cost more than the deletes themselves.
    if (::syncfs(folder_) != 0) {
        return failAll(path_ + ": flushing the copies failed (" + systemText(errno) + ")");
    }
    std::string lines;
    // Each copy is reopened by name and hashed again; a failed open or a mismatch gives only that
    // entry an error and removes its file, and only copies that read back get a manifest line.
    for (auto& p : pending) {
        const int fd = ::openat(folder_, p.entry.copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // Read back after the flush, through the kernel's cache as the
        // delete's own proof reads the image: dropping the cache per copy
        // to force a disk read cost more than the deletes.
        if (fd < 0 || sha256Of(fd) != p.entry.sha256) {
            p.error = path_ + "/" + p.entry.copy + ": the copy did not read back as written";
            ::unlinkat(folder_, p.entry.copy.c_str(), 0);
        } else {
            lines += manifestLine(p.entry);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // All lines of the batch go in one append followed by fdatasync; if either fails, every copy
    // is removed and given the same reason, including those that had read back.
    if (!writeAll(manifest_, lines.data(), lines.size()) || ::fdatasync(manifest_) != 0) {
        return failAll(path_ + "/" + keptManifestName + ": writing failed (" + systemText(errno) +
                       ")");
    }
    // One result per copy in copy order: empty when kept, its own reason otherwise.
    for (const auto& p : pending) {
        results.push_back(p.error);
    }
    return results;
}

bool KeepFolder::read(const KeptStream& entry, std::vector<std::uint8_t>& bytes,
                      std::string& why) const {
    // Cleared first, so every failure leaves `bytes` empty.
    bytes.clear();
    // The name comes from a manifest that may have been edited; requiring the RECORD-SEQUENCE.N
    // form keeps any path, "..", or separator out of the openat below.
    if (!isKeptCopyName(entry.copy)) {
        why = "\"" + entry.copy + "\" is not the name of a kept copy";
        return false;
    }
    // The limit, 1 << 30 bytes, is checked on the manifest's size before any memory is taken for
    // the copy.
    if (entry.size > largestRestored) {
        why = "streams over 1 GiB are not read back in one piece";
        return false;
    }
    // Opened relative to the held folder descriptor, not by path, and a link in the copy's place
    // is refused.
    const int fd = ::openat(folder_, entry.copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path_ + "/" + entry.copy + ": " +
              (fd < 0 ? systemText(errno) : std::string("not a plain file"));
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    // The size on disk must equal the entry's before anything is read; a read ending early also
    // leaves ok false.
    bool ok = std::uint64_t(st.st_size) == entry.size;
    if (ok) {
        bytes.resize(entry.size);
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += std::size_t(n);
        }
        ok = got == bytes.size();
    }
    ::close(fd);
    // A size difference and a hash difference are both reported as an altered copy.
    if (!ok || sha256Hex(bytes) != entry.sha256) {
        why = path_ + "/" + entry.copy +
              ": the copy was altered since it was kept (its size or SHA-256 differs)";
        bytes.clear();
        return false;
    }
    return true;
}

} // namespace tarnwick
