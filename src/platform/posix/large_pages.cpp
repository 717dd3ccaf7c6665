// SPDX-License-Identifier: GPL-3.0-or-later
#include "large_pages.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace tarnwick::platform::posix {

namespace {

constexpr std::size_t largePage = std::size_t(2) << 20;
constexpr std::size_t fromHeapBelow = 256 * 1024;

// Rounds up to whole 2 MiB pages, so 3 MiB gives 4 MiB; the mask works because largePage is a
// power of two.
std::size_t mapped(std::size_t bytes) {
    return (bytes + largePage - 1) & ~(largePage - 1);
}

} // namespace

void* allocateLarge(std::size_t bytes) {
    if (bytes < fromHeapBelow) {
        return ::operator new(bytes);
    }
    const std::size_t size = mapped(bytes);
    // Rounding wraps for sizes near the top of size_t, giving less than was asked, which is
    // reported as bad_alloc.
    if (size < bytes) {
        throw std::bad_alloc();
    }
    // Mapped one large page over and trimmed to an aligned start.
    void* whole = ::mmap(nullptr, size + largePage, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (whole == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(whole);
    const auto aligned = (start + largePage - 1) & ~std::uintptr_t(largePage - 1);
    if (aligned > start) {
        ::munmap(whole, aligned - start);
    }
    // If the mapping starts 0.5 MiB past a 2 MiB boundary, 1.5 MiB is cut from the head and 0.5
    // MiB from the tail, leaving exactly size bytes, aligned.
    const std::size_t tail = largePage - (aligned - start);
    if (tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void releaseLarge(void* at, std::size_t bytes) noexcept {
    if (!at) {
        return;
    }
    // Takes the byte count given to allocateLarge, which decides both heap versus mapping and the
    // length to unmap.
    if (bytes < fromHeapBelow) {
        ::operator delete(at);
        return;
    }
    ::munmap(at, mapped(bytes));
}

} // namespace tarnwick::platform::posix
