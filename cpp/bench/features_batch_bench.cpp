/*
 * Times the batched window features and the Lomb-Scargle periodogram on normal noise that is the
 * same in each run. Both benchmarks prepare their inputs before the timed loop. The feature
 * benchmark first turns names into a plan, sizes its output from that plan and then overwrites the
 * same buffers on each iteration, so allocation of the output stays out of the measurement. The
 * periodogram returns its result by value, so building that result is part of its time.
 */
#include <benchmark/benchmark.h>

#include <complex>
#include <cstdint>
#include <vector>

#include "divevi/features/batch.hpp"
#include "divevi/features/lomb_scargle.hpp"

#include "bench_common.hpp"

namespace {

using namespace divevi::features;

std::vector<double> noise(std::int64_t n) { return divevi::bench::normal_noise(static_cast<std::size_t>(n)); }

// Windows x 64 rows x 3 columns with the union's features; argument 1: threads (0 = all).
void BM_WindowFeaturesUnion(benchmark::State& state) {
    const std::int64_t windows = state.range(0), length = 64, columns = 3;
    const auto values = noise(windows * length * columns);
    // The last three numbers are steps counted in doubles: 192 to the next window, 3 to the next
    // row and 1 to the next column, for 64 rows of 3 columns stored without gaps.
    const BatchView view{values.data(), windows, length, columns, length * columns, columns, 1};
    BatchPlan plan;
    // The lookup result is dereferenced at once, so each name must match one that batch_function
    // knows, letter for letter and with the spelling used here.
    for (const char* name : {"rate_of_change", "sum_of_change", "absoluate_sum_of_change", "trend_slop", "abs_energy",
                             "mean_abs_change", "mean_change", "mean_second_derivate_central", "count_above_mean",
                             "count_below_mean", "last_location_of_maximum", "first_location_of_maximum",
                             "corr_coefficient", "fft_coefficient_real", "quantile_25", "quantile_75",
                             "quantile_range"}) {
        plan.functions.push_back(*batch_function(name));
    }
    // The sum is listed twice, so the plan holds ten aggregations, not nine distinct ones merged.
    for (const char* name : {"mean", "max", "min", "median", "sum", "std", "var", "sum", "skew", "kurt"}) {
        plan.aggregations.push_back(*batch_aggregation(name));
    }
    // The row width depends on the plan, so the functions and aggregations must be filled in
    // before this line.
    std::vector<double> out(static_cast<std::size_t>(windows * batch_row_width(plan, length, columns)));
    std::vector<std::uint8_t> irregular(static_cast<std::size_t>(windows));
    for (auto _ : state) {
        batch_features(view, plan, out.data(), irregular.data(), static_cast<int>(state.range(1)));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * windows);
}
BENCHMARK(BM_WindowFeaturesUnion)->Args({100000, 1})->Args({100000, 0})->Unit(benchmark::kMillisecond);

void BM_LombScargle(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::int64_t ndim = state.range(1);
    auto pos = noise(n);
    // Taking the absolute value keeps the positions non-negative; they stay unsorted.
    for (auto& p : pos) p = std::abs(p) * 1000.0;
    std::vector<double> dbl(pos.size());
    for (std::size_t i = 0; i < pos.size(); ++i) dbl[i] = 2.0 * pos[i];
    const auto centred = noise(n);
    for (auto _ : state) {
        auto r = lomb_scargle(pos.data(), dbl.data(), centred.data(), n, ndim, 300 * n, 4, 1.0, 6.0);
        benchmark::DoNotOptimize(r.power.data());
    }
}
// The arguments are 100 points and 1 << 19 = 524,288 for ndim; the call then receives 300 * 100 =
// 30,000 as its next size.
BENCHMARK(BM_LombScargle)->Args({100, 1 << 19})->Unit(benchmark::kMillisecond);

}  // namespace
