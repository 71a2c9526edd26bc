// Post-processing of anomaly score columns and window means.
//
// The score statistics read a column of anomaly scores in time order; the
// statistic of row t uses rows up to t only, so scoring a longer series never
// changes the statistics of its earlier rows. A NaN score (the leading rows
// that end no window) gives NaN and stays out of every reference. Each
// statistic comes with a threshold per row; a statistic above its threshold
// is an anomaly.
//
// - Standardised scores: z_t = (s_t - mean) / deviation over the finite scores
//   of the rows before t (population deviation, at least two of them; a zero
//   deviation gives 0 for a score equal to the mean, else an infinite z).
// - Chi-square: the mean of z^2 over the finite z of the last `window` rows
//   (k of them); its threshold is the chi-square (k degrees of freedom)
//   critical value over k at the tail probability that `level` has for one
//   degree of freedom, so `level` reads as a squared deviation of one score
//   (10: about 0.16 %) whatever the window.
// - Q-score: -log10 of the upper normal tail of sqrt(k) times the mean z over
//   the last `window` rows; the threshold is -log10(tail probability).
// - Sliding window: the score standardised against the last `window` finite
//   scores before it; the threshold is a number of deviations.
// - Adaptive sliding window: as the sliding window, but a score enters the
//   reference clipped to mean +- deviations * deviation of the reference it
//   met, so a spike barely moves the reference while a lasting change is
//   followed within a few windows.
// - Contextual segments: the mean z over the last `window` rows (the largest
//   over columns); maximal runs of rows whose mean lies above `deviations`
//   become segments (first row, last row, largest mean of the run).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace divevi::anomaly {

// Score tables are `rows` x `cols`, row-major; each column is scored on its
// own and the outputs (same shape) are written to `scores_out` and
// `thresholds_out`. `window` >= 1.
void chi_square_scores(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t window,
                       double level, std::span<double> scores_out, std::span<double> thresholds_out);
void q_scores(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t window,
              double tail_probability, std::span<double> scores_out, std::span<double> thresholds_out);
void sliding_window_scores(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t window,
                           double deviations, std::span<double> scores_out, std::span<double> thresholds_out);
void adaptive_window_scores(std::span<const double> scores, std::size_t rows, std::size_t cols, std::size_t window,
                            double deviations, std::span<double> scores_out, std::span<double> thresholds_out);

struct Segment {
    std::int64_t first;
    std::int64_t last;
    double score;
};
std::vector<Segment> contextual_segments(std::span<const double> scores, std::size_t rows, std::size_t cols,
                                         std::size_t window, double deviations);

// -log10 of the upper tail of the standard normal law at x, accurate far into
// the tail (no underflow to infinity before x does).
double normal_upper_tail_log10(double x);

// Forward window means: out[i, c] is the mean of the non-NaN values among rows
// i .. i + window - 1 of column c (fewer near the end), NaN where there are
// none; +inf and -inf count as such (both: NaN). O(rows * cols) for any window.
void forward_window_means(std::span<const double> values, std::size_t rows, std::size_t cols, std::size_t window,
                          std::span<double> out);

}  // namespace divevi::anomaly
