// Grubbs outlier removal: the adaptive-contamination threshold.
//
// The removal loop takes the value farthest from the mean of the values that
// remain, G = |v - mean| / population standard deviation, and removes it while
// G is strictly greater than the two-sided critical value at significance
// alpha, at most `max_outliers` times; the threshold is the largest value that
// remains. On equal deviations the value at the earliest input position goes
// first; a NaN statistic or critical value ends the loop.
//
// The value farthest from the mean is always the smallest or the largest
// remaining one, so the values are sorted once and the remaining ones are a
// range [lo, hi] of the sorted order. The mean and the deviation come from
// compensated sums of the values shifted by a centre; a removal subtracts one
// term, and the sums are taken again around the new mean when it has moved far
// enough for the shift to cost precision. Each removal is O(1) besides the
// critical value, instead of passes over the whole series.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "divevi/anomaly/compensated.hpp"

namespace divevi::anomaly {

// Two-sided Grubbs critical value for n values at significance alpha:
// (n - 1) * sqrt(t^2) / (sqrt(n) * sqrt(n - 2 + t^2)), t the quantile of
// Student's t distribution with n - 2 degrees of freedom at 1 - alpha / (2n).
// NaN when n - 2 is not positive or that probability is not strictly between
// 0 and 1 (the quantile is then infinite or undefined).
double grubbs_critical_value(double n, double alpha);

// Critical values at one significance, computed once per count: a caller that
// runs the removal loop over many overlapping sets of values (the thresholds of
// growing prefixes) pays for each quantile once.
class GrubbsCriticalValues {
public:
    explicit GrubbsCriticalValues(double alpha) : alpha_(alpha) {}
    double alpha() const { return alpha_; }
    double operator()(std::size_t n);

private:
    double alpha_;
    std::vector<double> by_count_;  // NaN-free sentinel: -1 means not computed
};

struct GrubbsOutcome {
    // Input position of the threshold, the largest remaining value (of its
    // equal copies, the one at the earliest position).
    std::int64_t threshold_position = -1;
    // Input positions of the removed values, in the order of removal.
    std::vector<std::int64_t> removed;
};

// The removal loop on `values` in input order. Throws std::invalid_argument
// for no values or a NaN value.
GrubbsOutcome grubbs_threshold(std::span<const double> values, double alpha, std::int64_t max_outliers);

// The same loop on values sorted ascending. `positions[i]` is the input
// position of `sorted[i]`, equal values in ascending position; empty
// `positions` means position i for sorted[i]. Positions only break ties and
// name the outcome, so a caller that keeps a sorted window can reuse it.
// Throws std::invalid_argument for no values, a NaN value, values that are not
// ascending, positions of another length, or `critical` values at another alpha.
// `critical`, when given, supplies (and keeps) the critical values; `moments`,
// when given, are the moments of exactly these values, kept by the caller.
GrubbsOutcome grubbs_threshold_sorted(std::span<const double> sorted, std::span<const std::int64_t> positions,
                                      double alpha, std::int64_t max_outliers,
                                      GrubbsCriticalValues* critical = nullptr,
                                      const ShiftedMoments* moments = nullptr);

}  // namespace divevi::anomaly
