// Internal to the feature kernels: reductions and orderings computed as the
// array library computes them, to the last bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace divevi::features::batch {

// Sum in the array library's pairwise order (equal to its sums to the last bit).
double psum(std::span<const double> v);
double psum(const double* v, std::int64_t n);
// Sum of the n - 1 differences v[i + 1] - v[i] (their magnitudes when `absolute`) in the same
// order, as the array library sums the array of differences; 0 for fewer than two values.
double psum_of_differences(const double* v, std::int64_t n, bool absolute);
// Mean, and variance with `ddof` degrees of freedom taken off, as the array library computes
// them; the squared deviations are summed in `squares`, a work space kept from call to call.
double np_mean(const double* v, std::int64_t n);
double np_var(const double* v, std::int64_t n, double mean, double ddof, std::vector<double>& squares);
// Median of sorted values (mean of the two middle ones for an even count).
double median_sorted(const double* s, std::int64_t n);
// Linear-interpolation quantile of sorted values at level q (the array library's default).
double quantile_sorted(const double* s, std::int64_t n, double q);
inline double quantile_sorted(const std::vector<double>& s, double q) {
    return quantile_sorted(s.data(), static_cast<std::int64_t>(s.size()), q);
}
// Percentile p (percent) as the array library computes it: q = p / 100, then the quantile.
inline double percentile_sorted(const std::vector<double>& s, double p) { return quantile_sorted(s, p / 100.0); }
// Nearest-rank percentile (round half to even) of sorted values.
double nearest_percentile_sorted(const std::vector<double>& s, double p);
// Values up to this count are ordered by counting ranks rather than by a sort.
constexpr std::int64_t kRankOrderSize = 64;
// The place of each of n <= kRankOrderSize values (none NaN) in their order by value, equal
// values (0.0 and -0.0 among them) by position: the values below it and the equal ones before it.
void value_ranks(const double* x, std::int64_t n, std::int64_t* rank);
// Sorts n values (none NaN) in place: by counting ranks up to kRankOrderSize values, so
// that equal values keep their order, else with the standard sort.
void sort_values(double* v, std::int64_t n);
// Evenly spaced values from start to stop, both included, as the array library spaces them.
std::vector<double> linspace(double start, double stop, std::int64_t num);

}  // namespace divevi::features::batch
