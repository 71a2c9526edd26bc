// Engine threads: independent pieces of engine work run side by side.
#pragma once

#include <cstddef>
#include <functional>

namespace divevi::engine {

// Runs task(i) for every i in [0, n) on up to `threads` engine threads (0: one per hardware
// thread) and returns when all have finished. When a task throws, no further task starts and the
// first exception is rethrown on the caller's thread. With n or threads equal to 1 the tasks run
// on the caller's thread.
void run_on_engine_threads(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& task);

}  // namespace divevi::engine
