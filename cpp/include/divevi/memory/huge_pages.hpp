// Large buffers backed by huge pages where the kernel allows it.
//
// A fresh buffer of many megabytes costs one page fault per 4 KiB page when first written.
// Asking for huge pages (a hint the kernel may ignore) before the first write turns thousands of
// faults into a few, as numpy does for its large arrays.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace divevi::memory {

// Asks for huge pages on the whole 2 MiB pages inside [data, data + bytes); small buffers are left alone.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (bytes < 2 * kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint: failure is harmless
}

// An empty vector whose reserved room for `n` elements is advised as above.
template <class T>
std::vector<T> reserved(std::size_t n) {
    std::vector<T> out;
    out.reserve(n);
    advise_huge_pages(out.data(), n * sizeof(T));
    return out;
}

}  // namespace divevi::memory
