// Kernels of dominant-period detection: the running median that removes a slow
// trend, and the leave-one-out scores of the phase-mean model of a period.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace divevi::series {

// Medians of every complete window of 2*half+1 consecutive values: element j is the
// median of x[j .. j+2*half], so the result has max(0, n - 2*half) elements. A window
// holding a NaN has the median NaN. Runs in O(n log n) whatever the width, in parallel
// over blocks of windows.
std::vector<double> running_median(std::span<const double> x, std::size_t half);

// Sum of a[0 .. n-1] in numpy's pairwise order (blocks of eight partial sums,
// halves of at most 128 values), so that it equals numpy's sum bit for bit.
double pairwise_sum(const double* a, std::size_t n);

// The phase-mean model of `period` (>= 1): phase i holds the values at positions
// i, i + period, ...; `means[i]` is their mean and `score` the mean over all values of the
// squared error of predicting each value by the mean of the other values of its phase:
// sum over phases of (c/(c-1))^2 * (sum y^2 - (sum y)^2 / c), divided by n. A phase with
// fewer than two values makes the score NaN.
struct PhaseMeanFit {
    double score;
    std::vector<double> means;
};
PhaseMeanFit phase_mean_fit(std::span<const double> x, std::size_t period);

// phase_mean_fit(x, p).score for every p of `periods` (each >= 1), in parallel.
std::vector<double> phase_mean_scores(std::span<const double> x, std::span<const std::int64_t> periods);

}  // namespace divevi::series
