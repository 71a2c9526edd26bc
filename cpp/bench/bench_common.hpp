// Inputs and timing shared by the native benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace divevi::bench {

// n standard normal values, the same for the same seed.
inline std::vector<double> normal_noise(std::size_t n, std::uint64_t seed = 42) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> v(n);
    for (auto& value : v) value = normal(rng);
    return v;
}

// The running sums of n standard normal steps, the same for the same seed.
inline std::vector<double> random_walk(std::size_t n, std::uint64_t seed = 1) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> t(n);
    double v = 0;
    for (auto& x : t) x = (v += normal(rng));
    return t;
}

// Runs `engine` then `reference` once per benchmark iteration (the iteration's time covers both)
// and reports the engine's total time over the reference's as the counter "ratio_vs_reference".
template <class Engine, class Reference>
void time_against_reference(benchmark::State& state, Engine&& engine, Reference&& reference) {
    using Clock = std::chrono::steady_clock;
    double engine_seconds = 0, reference_seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        engine();
        const auto t1 = Clock::now();
        reference();
        const auto t2 = Clock::now();
        engine_seconds += std::chrono::duration<double>(t1 - t0).count();
        reference_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio_vs_reference"] = engine_seconds / reference_seconds;
}

}  // namespace divevi::bench
