/*
 * Times matrix profile computation on random walks and k-shape clustering on pieces of one walk.
 * The full profile is measured with the library's default threading and again on one thread at the
 * same length of 30,000, so the two can be set side by side. Input generation and normalisation
 * happen before the timed loops.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "divevi/cluster/kshape.hpp"
#include "divevi/profile/matrix_profile.hpp"

#include "bench_common.hpp"

namespace {

using divevi::bench::random_walk;

void BM_Stomp(benchmark::State& state) {
    const auto t = random_walk(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(divevi::profile::stomp(t.data(), t.size(), 100));
}
BENCHMARK(BM_Stomp)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

// The same on one thread: the kernel's own speed, and with BM_Stomp how it spreads over the cores.
void BM_StompOneThread(benchmark::State& state) {
    const auto t = random_walk(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(divevi::profile::stomp(t.data(), t.size(), 100, 1));
}
BENCHMARK(BM_StompOneThread)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_ScrimpBudget(benchmark::State& state) {
    const auto t = random_walk(30000);
    for (auto _ : state) benchmark::DoNotOptimize(divevi::profile::scrimp_plus_plus(t.data(), t.size(), 100, 0.25, 0.05));
}
BENCHMARK(BM_ScrimpBudget)->Unit(benchmark::kMillisecond);

void BM_KShape(benchmark::State& state) {
    // One walk of 25,600 steps is cut into 200 consecutive rows of 128, so row 1 starts at step
    // 128.
    const auto t = random_walk(200 * 128);
    divevi::cluster::Matrix rows(200, 128);
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 128; ++c) rows(r, c) = t[static_cast<std::size_t>(r * 128 + c)];
    // Each row is standardised by itself, which removes the level and spread it inherited from its
    // place in the walk. The two transposes turn the row into a column for znormalise and the
    // result back into a row.
    for (int r = 0; r < 200; ++r) rows.row(r) = divevi::cluster::znormalise(rows.row(r).transpose()).transpose();
    for (auto _ : state)
        benchmark::DoNotOptimize(divevi::cluster::kshape(rows, 4, 1, true, divevi::cluster::Init::PlusPlus, 0, 20));
}
BENCHMARK(BM_KShape)->Unit(benchmark::kMillisecond);

}  // namespace
