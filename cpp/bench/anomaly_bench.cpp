#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <cstddef>
#include <vector>

#include "divevi/anomaly/forest.hpp"
#include "divevi/anomaly/lof_grid.hpp"

#include "bench_common.hpp"

namespace {

using namespace divevi::anomaly;

constexpr std::size_t kColumns = 8;

// The settings of the forests as the estimators grow them by default: 100 trees of 256 rows, the
// isolation forest's depth limit ceil(log2(256)) for the hyperplane rule, twice that for the range rule.
ForestSettings forest_settings(SplitRule rule, std::size_t level) {
    ForestSettings s;
    s.rule = rule;
    s.n_trees = 100;
    s.sample_size = 256;
    s.extension_level = level;
    s.max_depth = rule == SplitRule::Hyperplane ? 8 : 16;
    s.seed = 5;
    return s;
}

// Arguments: the split rule (0 hyperplane, 1 range-weighted axis), the extension level, the rows.
ForestSettings forest_settings(const benchmark::State& state) {
    return forest_settings(state.range(0) == 0 ? SplitRule::Hyperplane : SplitRule::RangeWeightedAxis,
                           static_cast<std::size_t>(state.range(1)));
}

void BM_ForestGrow(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(2));
    const auto data = divevi::bench::normal_noise(rows * kColumns);
    const auto settings = forest_settings(state);
    for (auto _ : state) benchmark::DoNotOptimize(PartitionForest::grow(data, rows, kColumns, settings));
}
BENCHMARK(BM_ForestGrow)
    ->ArgNames({"rule", "level", "rows"})
    ->Args({0, 0, 100000})
    ->Args({0, 7, 100000})
    ->Args({1, 0, 100000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Argument 4: the threads (0: every core; 1: one, the walk's own speed, undisturbed by how busy
// the other cores are).
void BM_ForestScore(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(2));
    const auto data = divevi::bench::normal_noise(rows * kColumns);
    const auto forest = PartitionForest::grow(data, rows, kColumns, forest_settings(state));
    tbb::task_arena arena(state.range(3) == 0 ? tbb::task_arena::automatic : static_cast<int>(state.range(3)));
    for (auto _ : state) arena.execute([&] { benchmark::DoNotOptimize(forest.scores(data, rows)); });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
}
BENCHMARK(BM_ForestScore)
    ->ArgNames({"rule", "level", "rows", "threads"})
    ->Args({0, 0, 100000, 0})
    ->Args({0, 3, 100000, 0})
    ->Args({0, 7, 100000, 0})
    ->Args({1, 0, 100000, 0})
    ->Args({0, 0, 20000, 1})
    ->Args({0, 7, 20000, 1})
    ->Args({1, 0, 20000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The exact neighbour graph of k = 20 over rows x 8 columns by each search, then the factors.
void BM_NearestNeighbours(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const auto data = divevi::bench::normal_noise(rows * kColumns);
    const auto search = state.range(1) == 0 ? NeighbourSearch::kd_tree : NeighbourSearch::brute_force;
    for (auto _ : state) benchmark::DoNotOptimize(nearest_neighbours(data, rows, kColumns, 20, search));
}
BENCHMARK(BM_NearestNeighbours)
    ->ArgNames({"rows", "brute"})
    ->Args({20000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OutlierFactors(benchmark::State& state) {
    const std::size_t rows = 20000;
    const auto data = divevi::bench::normal_noise(rows * kColumns);
    const auto graph = nearest_neighbours(data, rows, kColumns, 50);
    for (auto _ : state)
        for (const std::size_t k : {5, 10, 20, 50}) benchmark::DoNotOptimize(negative_outlier_factors(graph, k));
}
BENCHMARK(BM_OutlierFactors)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
