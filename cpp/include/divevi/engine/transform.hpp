// Unary transforms of numeric series: each takes the ticks and values of a series (ticks sorted)
// and returns the ticks and values of a new series.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace divevi::engine::transforms {

struct Numeric {
    std::vector<std::int64_t> ticks;
    std::vector<double> values;
};

// Rows of vector values (width values per row, row-major).
struct Rows {
    std::vector<std::int64_t> ticks;
    std::size_t width = 0;
    std::vector<double> values;
};

// A series the caller keeps: n ticks (sorted) and n values, read in place.
struct NumericView {
    const std::int64_t* ticks = nullptr;
    const double* values = nullptr;
    std::size_t size = 0;
};

// Mean and sample standard deviation (n - 1) of the values that are not NaN.
double mean_of(const std::vector<double>& x);
double sd_of(const std::vector<double>& x);
double mean_of(const double* x, std::size_t n);
double sd_of(const double* x, std::size_t n);

// (x - mean) / sd; a NaN mean or sd is replaced by the series' own.
Numeric zscore(const Numeric& s, double mean, double sd);
Numeric zscore(NumericView s, double mean, double sd);
// The values alone, for a caller that keeps the ticks.
std::vector<double> zscore_values(NumericView s, double mean, double sd);
// (values[i] - mean) / sd into out[i] for the n values, with the mean and sd given: each value on its own,
// so the order of the values does not matter.
void zscore_into(const double* values, std::size_t n, double mean, double sd, double* out);
// z-score, mean and sd used, per observation.
Rows zscore_annotated(const Numeric& s);
// x[i] - x[i - 1] at tick i, from the second observation on.
Numeric difference(const Numeric& s);
Numeric difference(NumericView s);
// The values alone, for a caller that keeps the ticks from the second on.
std::vector<double> difference_values(NumericView s);
// x + N(mean, sd); NaN stands for the series' own mean or sd.
Numeric awgn(const Numeric& s, double mean, double sd, std::uint64_t seed);
// x * (1 + N(0, sd)); NaN stands for the series' own sd.
Numeric mwgn(const Numeric& s, double sd, std::uint64_t seed);
// Piecewise aggregate approximation: m buckets of near-equal length, bucket j holding the
// observations [floor(j n / m), floor((j + 1) n / m)), each the mean of its values at its first tick.
Numeric paa(const Numeric& s, std::int64_t m);
// Bin index (0 .. num_bins - 1) of each value over num_bins uniform bins of [min_value, max_value];
// values outside fall in the first or last bin; NaN stays NaN.
Numeric sax(const Numeric& s, double min_value, double max_value, std::int64_t num_bins);
// y0 = x0, y(t) = y(t-1) + (x(t) - y(t-1)) (1 - c).
Numeric ema(const Numeric& s, double smoothing_constant);
Numeric ema(NumericView s, double smoothing_constant);
std::vector<double> ema_values(NumericView s, double smoothing_constant);
// Classical decomposition: centred moving-average trend, seasonal means per phase (normalised to sum
// 0, or to mean 1 when multiplicative), residual. Rows are (residual, trend, seasonal).
Rows decompose(const Numeric& s, std::int64_t samples_per_season, bool multiplicative);
// Orthonormal discrete cosine transform (type II); coefficient k at the k-th tick.
Numeric discrete_cosine(const Numeric& s);
// Least-squares fit of a + b t + c sin(2 pi t / p) + d cos(2 pi t / p) (the harmonic terms only for
// p > 0) over the ticks; the fitted values.
Numeric fit_regression(const Numeric& s, double periodicity);
// Values scaled linearly from [min x, max x] onto [min_value, max_value]; a constant series maps
// onto min_value.
Numeric min_max_scale(const Numeric& s, double min_value, double max_value);
// Values scaled onto [0, 1], with the series' minimum and maximum: rows (scaled, min, max).
Rows min_max_scale_annotated(const Numeric& s);
// Peaks (1) and troughs (-1) by a moving z-score over `window` observations; 0 elsewhere and over
// the first `window` observations. which: 1 peaks, -1 troughs, 0 both.
Numeric moving_avg_peak_trough(const Numeric& s, std::int64_t window, double threshold, double influence, int which);
// Ljung-Box test over windows of `window` observations every `step` observations, with the lags
// period, 2 period, ..., num_lags period; rows (statistic, p-value) at the last tick of each window.
Rows ljung_box(const Numeric& s, std::int64_t window, std::int64_t step, std::int64_t num_lags, std::int64_t period);

// Upper tail of the chi-squared distribution with k degrees of freedom.
double chi2_sf(double x, double k);

}  // namespace divevi::engine::transforms
