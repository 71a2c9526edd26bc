// Large buffers backed by huge pages where the kernel allows it.
//
// A fresh buffer of many megabytes costs one page fault per 4 KiB page when first written.
// Asking for transparent huge pages (a hint the kernel may ignore) before the first write turns
// thousands of faults into a few, one per 2 MiB, as numpy does for its large arrays.
#pragma once

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

namespace divevi::memory {

// Asks for huge pages on the whole 2 MiB pages inside [data, data + bytes); buffers under 4 MiB
// are left alone. Where the system refuses, the buffer simply keeps small pages.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (data == nullptr || bytes < 2 * kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// An empty vector with room for `n` elements, its buffer advised as above.
template <class T>
std::vector<T> large_buffer(std::size_t n) {
    std::vector<T> out;
    out.reserve(n);
    advise_huge_pages(out.data(), n * sizeof(T));
    return out;
}

// A copy of the `n` elements at `data`, in huge pages where it is large.
template <class T>
std::vector<T> large_copy(const T* data, std::size_t n) {
    auto out = large_buffer<T>(n);
    out.insert(out.end(), data, data + n);
    return out;
}

}  // namespace divevi::memory
