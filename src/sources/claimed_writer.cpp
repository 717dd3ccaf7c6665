// SPDX-License-Identifier: GPL-3.0-or-later
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "readers.h"
#include "testing.h"

namespace tarnwick::sources {

namespace {

// A fault the tests ask for: writes that touch [offset, offset + length) of
// the volume fail with EIO, or the flush does.
struct WriteFault {
    std::uint64_t offset = 0, length = 0;
    bool failSync = false;
};
WriteFault plannedFault;

class FaultyWriter final : public Reader {
public:
    FaultyWriter(std::unique_ptr<Reader> inner, WriteFault fault)
        : inner_(std::move(inner)), fault_(fault) {}
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        return inner_->read(buffer, count, offset);
    }
    std::int64_t write(const void* buffer, std::size_t count, std::uint64_t offset) override {
        if (fault_.length > 0 && offset < fault_.offset + fault_.length &&
            fault_.offset < offset + count) {
            errno = EIO;
            return -1;
        }
        return inner_->write(buffer, count, offset);
    }
    int sync() override {
        if (fault_.failSync) {
            errno = EIO;
            return -1;
        }
        return inner_->sync();
    }
    std::uint64_t size() const override { return inner_->size(); }
    bool writable() const override { return true; }
    std::string description() const override { return inner_->description(); }

private:
    std::unique_ptr<Reader> inner_;
    WriteFault fault_;
};

} // namespace

std::unique_ptr<Reader> openClaimed(const SourceSpec& spec, std::string& error) {
    if (spec.claimedDescriptor < 0) {
        error = spec.where() + ": written only inside a write session";
        return nullptr;
    }
    const int fd = ::fcntl(spec.claimedDescriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = spec.where() + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<Reader> reader = openRawForWriting(spec.hostPath, fd, error);
    if (!reader) {
        return nullptr;
    }
    if (spec.partition > 0 || spec.offset > 0 || spec.length > 0) {
        const std::uint64_t size = reader->size();
        if (spec.offset > size || spec.length > size - spec.offset) {
            error = spec.where() + ": the partition lies past the end of the disk";
            return nullptr;
        }
        reader = openWindow(std::move(reader), spec.offset, spec.length, spec.label());
    }
    if (plannedFault.length > 0 || plannedFault.failSync) {
        reader = std::make_unique<FaultyWriter>(std::move(reader), plannedFault);
    }
    return reader;
}

} // namespace tarnwick::sources

namespace tarnwick::sources::testing {

// Writes through the next write sessions fail where they touch the volume's
// bytes [offset, offset + length), or their flush fails. Both off: (0, 0,
// false). Declared for the tests in testing.h.
void failVolumeWrites(std::uint64_t offset, std::uint64_t length, bool failFlush) {
    sources::plannedFault = {offset, length, failFlush};
}

} // namespace tarnwick::sources::testing
