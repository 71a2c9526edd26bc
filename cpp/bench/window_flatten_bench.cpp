// Per-window-column rows of the flatten variants against the straightforward
// loop that standardises each row with a separate mean and deviation pass.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "divevi/window/flatten_rows.hpp"

namespace {

using divevi::window::flatten::Block;

// The values lie window by window, then step by step, with the columns next to each other. The
// sine keeps them between -10 and 10 and gives the same block in each run.
std::vector<double> block_values(const Block& b) {
    std::vector<double> w(static_cast<std::size_t>(b.windows * b.lookback * b.columns));
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::sin(static_cast<double>(i) * 0.37) * 10.0;
    return w;
}

void BM_NormalizedRows(benchmark::State& state) {
    const Block b{state.range(0), state.range(1), 4};
    const auto w = block_values(b);
    const auto rows = static_cast<std::size_t>(b.windows * b.columns);
    // There is one output row per window and column: 1000 windows of 4 columns give 4000 rows,
    // each with its own mean and scale.
    std::vector<double> out(rows * static_cast<std::size_t>(b.lookback)), mean(rows), scale(rows);
    for (auto _ : state) {
        divevi::window::flatten::normalized_rows(w.data(), b, out.data(), mean.data(), scale.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.size()));
}

// Reference: transpose, then mean, deviation and standardisation as three passes.
void BM_NormalizedRowsThreePasses(benchmark::State& state) {
    const Block b{state.range(0), state.range(1), 4};
    const auto w = block_values(b);
    const auto rows = static_cast<std::size_t>(b.windows * b.columns);
    const auto L = static_cast<std::size_t>(b.lookback), F = static_cast<std::size_t>(b.columns);
    std::vector<double> out(rows * L), mean(rows), scale(rows);
    for (auto _ : state) {
        // Row r belongs to window r / F and column r % F. With F = 4 and L = 24, row 6 is column 2
        // of window 1, and its step 2 is read from w[(1 * 24 + 2) * 4 + 2] = w[106]. Refilling out
        // from w on each iteration also undoes the standardisation of the last one.
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t t = 0; t < L; ++t) out[r * L + t] = w[((r / F) * L + t) * F + r % F];
        for (std::size_t r = 0; r < rows; ++r) {
            double m = 0;
            for (std::size_t t = 0; t < L; ++t) m += out[r * L + t];
            mean[r] = m / static_cast<double>(L);
        }
        for (std::size_t r = 0; r < rows; ++r) {
            double s = 0;
            for (std::size_t t = 0; t < L; ++t) s += (out[r * L + t] - mean[r]) * (out[r * L + t] - mean[r]);
            // A constant row has no spread, so its scale becomes 1 and its standardised values 0
            // instead of 0 / 0. The deviation divides by L, not L - 1.
            scale[r] = s == 0 ? 1.0 : std::sqrt(s / static_cast<double>(L));
        }
        // This overwrites out in place, so it must follow both passes that read the raw values. i
        // / L is the row of entry i.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = (out[i] - mean[i / L]) / scale[i / L];
        benchmark::DoNotOptimize(out.data());
    }
    // Items are input values, counted the same way in all three benchmarks, so their rates can be
    // compared directly.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.size()));
}

void BM_DifferenceNormalizedRows(benchmark::State& state) {
    const Block b{state.range(0), state.range(1), 4};
    const auto w = block_values(b);
    const auto rows = static_cast<std::size_t>(b.windows * b.columns);
    // A row of L steps has L - 1 differences, so a lookback of 24 gives 23 entries per row, with
    // one last value, mean and scale kept beside them.
    std::vector<double> out(rows * static_cast<std::size_t>(b.lookback - 1)), last(rows), mean(rows), scale(rows);
    for (auto _ : state) {
        divevi::window::flatten::difference_normalized_rows(w.data(), b, out.data(), last.data(), mean.data(),
                                                            scale.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.size()));
}

}  // namespace

BENCHMARK(BM_NormalizedRows)->Args({1000, 24})->Args({20000, 48});
BENCHMARK(BM_NormalizedRowsThreePasses)->Args({1000, 24})->Args({20000, 48});
BENCHMARK(BM_DifferenceNormalizedRows)->Args({1000, 24})->Args({20000, 48});
