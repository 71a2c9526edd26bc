// Parallel loops of the feature kernels over independent items (episodes, series).
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstdint>

namespace divevi::features {

// Calls body(range) over [0, count) in ranges of at least `grain` items,
// on every core when `threads` is below 1, else on that many threads.
template <typename Body>
void for_ranges(std::int64_t count, std::int64_t grain, int threads, const Body& body) {
    const tbb::blocked_range<std::int64_t> all(0, count, grain);
    if (threads < 1) {
        tbb::parallel_for(all, body);
    } else {
        tbb::task_arena arena(threads);
        arena.execute([&] { tbb::parallel_for(all, body); });
    }
}

}  // namespace divevi::features
