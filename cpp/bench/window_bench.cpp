/*
 * Times the gathering of lookback windows from a table and, beside it, a plain memcpy of as many
 * bytes as the windows hold. Both report bytes per second, so the copy serves as a yardstick for
 * the gather. Buffers are allocated before the loop and reused on each iteration.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "divevi/window/forecasting_windows.hpp"

namespace {

void BM_ForecastingWindows(benchmark::State& state) {
    const std::int64_t rows = state.range(0), cols = 8, lookback = state.range(1);
    std::vector<double> table(static_cast<std::size_t>(rows * cols));
    std::iota(table.begin(), table.end(), 0.0);
    divevi::window::WindowSpec spec{{0, 1, 2, 3, 4, 5, 6, 7}, {0}, {}, lookback, 1, 0};
    // The specification is resolved against the column count before it is used to count or gather
    // windows; keep this order.
    divevi::window::resolve(spec, cols);
    // The steps are in bytes, not elements: 64 to the next row of eight doubles and 8 to the next
    // column.
    const divevi::window::TableView view{reinterpret_cast<const std::byte*>(table.data()), rows, cols,
                                         cols * 8, 8, 8};
    const auto W = divevi::window::window_count(spec, rows);
    std::vector<double> windows(static_cast<std::size_t>(W * lookback * cols));
    std::vector<double> targets(static_cast<std::size_t>(W));
    for (auto _ : state) {
        divevi::window::gather(view, spec, reinterpret_cast<std::byte*>(windows.data()),
                               reinterpret_cast<std::byte*>(targets.data()), nullptr);
        benchmark::DoNotOptimize(windows.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(windows.size() * sizeof(double)));
}

void BM_Memcpy(benchmark::State& state) {
    const std::int64_t rows = state.range(0), cols = 8, lookback = state.range(1);
    // Takes rows - lookback windows: 100,000 rows with a lookback of 32 give 99,968 windows of 32
    // x 8 doubles, or 204,734,464 bytes.
    const auto bytes = static_cast<std::size_t>((rows - lookback) * lookback * cols) * sizeof(double);
    std::vector<char> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_ForecastingWindows)->Args({100000, 32})->UseRealTime();
BENCHMARK(BM_Memcpy)->Args({100000, 32})->UseRealTime();
