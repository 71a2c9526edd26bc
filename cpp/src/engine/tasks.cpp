/*
 * Runs indexed tasks on the calling thread or on a short-lived pool, and returns once the work has
 * stopped. Pool workers share an atomic counter that deals out indexes, a flag that stops the
 * dealing after a failure, and one mutex-guarded exception slot. The caller joins the workers
 * before it reads that slot, then rethrows the first stored exception on its own thread.
 */
#include "divevi/engine/tasks.hpp"

#include <algorithm>
#include <atomic>
#include <cxxabi.h>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace divevi::engine {

void run_on_engine_threads(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& task) {
    if (n == 0) return;
    // hardware_concurrency may report 0 when the count is unknown, hence the floor of 1.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min(threads, n);
    if (threads == 1) {
        for (std::size_t i = 0; i < n; ++i) task(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_mutex;
    auto work = [&] {
        for (;;) {
            if (failed.load()) return;
            // Whichever worker is free takes the next index, so uneven tasks balance out.
            const std::size_t i = next.fetch_add(1);
            if (i >= n) return;
            try {
                task(i);
            } catch (const abi::__forced_unwind&) {
                throw;  // the thread is being ended (the interpreter is exiting): let it end
            } catch (...) {
                std::lock_guard<std::mutex> lock(error_mutex);
                if (!first_error) first_error = std::current_exception();
                failed.store(true);
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
    for (auto& th : pool) th.join();
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace divevi::engine
