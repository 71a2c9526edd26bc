/*
 * Times three feature kernels on matrices or vectors of reproducible normal noise. Inputs are
 * generated before the loop and passed as raw pointers, so the vectors that own them must outlive
 * the views. Throughput is counted in matrix cells for the delay embedding, in rows for the
 * ordinal patterns and in values for the band statistics, so the three rates are not directly
 * comparable.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "divevi/features/band_statistics.hpp"
#include "divevi/features/delay_embedding.hpp"
#include "divevi/features/ordinal_patterns.hpp"

#include "bench_common.hpp"

namespace {

std::vector<double> noise(std::int64_t n) { return divevi::bench::normal_noise(static_cast<std::size_t>(n)); }

void BM_ReverseDelayEmbed(benchmark::State& state) {
    const std::int64_t rows = state.range(0), order = state.range(1);
    const auto m = noise(rows * order);
    // The matrix is stored row by row: order doubles lead to the next row and one to the next
    // column.
    const divevi::features::MatrixView view{m.data(), rows, order, order, 1};
    // Consecutive rows of a delay embedding overlap in all but one value, so the series is order -
    // 1 longer than the row count: 1000 rows of order 3 come from 1002 values.
    std::vector<double> out(static_cast<std::size_t>(rows + order - 1));
    for (auto _ : state) {
        divevi::features::reverse_delay_embed(view, static_cast<std::int64_t>(out.size()), order, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * rows * order);
}

void BM_OrdinalPatternCounts(benchmark::State& state) {
    const std::int64_t rows = state.range(0), order = state.range(1);
    const auto m = noise(rows * order);
    const divevi::features::MatrixView view{m.data(), rows, order, order, 1};
    for (auto _ : state) benchmark::DoNotOptimize(divevi::features::ordinal_pattern_counts(view));
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_BandStatistics(benchmark::State& state) {
    const auto v = noise(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(divevi::features::band_statistics(v.data(), state.range(0), 1));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_ReverseDelayEmbed)->Args({1000, 3})->Args({10000, 8});
BENCHMARK(BM_OrdinalPatternCounts)->Args({1000, 3})->Args({10000, 5});
BENCHMARK(BM_BandStatistics)->Arg(64)->Arg(4096);
