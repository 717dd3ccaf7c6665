// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Memory for large arrays in 2 MiB pages where the system offers them. The
// first touch of each 4 KiB page is a fault; on a virtual machine a fault
// costs about 10 us, so filling an index of a million records page by page
// costs more than parsing them. A large page is one fault.

#include <cstddef>

namespace tarnwick::platform::posix {

// At least `bytes`, aligned to 2 MiB from 256 KiB up (the rest comes from the
// heap). Throws std::bad_alloc.
void* allocateLarge(std::size_t bytes);
void releaseLarge(void* at, std::size_t bytes) noexcept;

template <typename T> struct LargePages {
    using value_type = T;
    LargePages() = default;
    template <typename U> LargePages(const LargePages<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
    void deallocate(T* at, std::size_t n) noexcept { releaseLarge(at, n * sizeof(T)); }
    template <typename U> bool operator==(const LargePages<U>&) const noexcept { return true; }
};

} // namespace tarnwick::platform::posix
