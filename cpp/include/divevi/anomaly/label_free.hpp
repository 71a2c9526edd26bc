// Label-free rating of anomaly scores and conformal score levels.
//
// The curves below are computed from sorted copies of the scores, so each
// distinct value costs a pointer step or a binary search instead of a pass
// over all scores, while every value of a curve is the same arithmetic, in
// the same order, as the plain per-threshold formulation:
//
//   excess mass  EM[k] = max(EM[k], (1.0 / n) * count(x > u) - ((t[k] * count(unif > u)) / m) * V)
//                for every distinct data value u in ascending order, EM[0] starting at 1.0;
//   mass volume  mv[i] = (count(unif >= u_i) / m) * V, u_i the value at which the share of data
//                values at or above it first reaches mass[i] in a descending walk.
//
// Comparisons follow IEEE rules: a NaN score is never above or below
// anything, and the maximum keeps a NaN once one appears (as numpy's maximum).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace divevi::anomaly {

// The excess-mass curve over the level grid `levels`. `n_samples` and `n_generated` are the
// divisors of the two shares (the numbers of data and uniform rows). Levels are updated in
// parallel; each level sees the distinct data values in ascending order.
std::vector<double> excess_mass_curve(std::span<const double> data_scores,
                                      std::span<const double> uniform_scores,
                                      std::span<const double> levels, std::size_t n_samples,
                                      std::size_t n_generated, double volume);

// The mass-volume curve over the ascending grid `masses`. The walk down the sorted data values
// raises std::out_of_range when a mass is never reached (a mass of 1 or more), and so does an
// empty data set.
std::vector<double> mass_volume_curve(std::span<const double> data_scores,
                                      std::span<const double> uniform_scores,
                                      std::span<const double> masses, std::size_t n_samples,
                                      std::size_t n_generated, double volume);

// The conformal threshold of every outlier level alpha: the sample value at sorted position
// ceil((count - 1) * q) with q = min(ceil((n_rows + 1) * ((100 * (1 - alpha)) / 100)) / n_rows, 1),
// count being the number of scores. NaN among the scores makes every threshold NaN.
// std::domain_error for a q outside [0, 1]; std::invalid_argument for no scores.
std::vector<double> conformal_thresholds(std::span<const double> scores, std::size_t n_rows,
                                         std::span<const double> levels);

// For every score, the position of the smallest level among those whose threshold the score
// strictly exceeds, the last level always counting as exceeded (a NaN level is the smallest).
// `thresholds` and `levels` have equal lengths; std::out_of_range when they are empty and a
// score is given.
std::vector<std::int64_t> conformal_level_positions(std::span<const double> thresholds,
                                                    std::span<const double> levels,
                                                    std::span<const double> scores);

}  // namespace divevi::anomaly
