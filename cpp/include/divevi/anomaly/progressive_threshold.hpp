// Progressive thresholds: one threshold per new score, each drawn from the
// reference scores known up to that score.
//
// The anomaly pipelines label new scores against a threshold taken from a
// growing prefix of a reference table (the training scores followed by the
// new ones): the score of row i is compared with the threshold of the first
// `first_prefix + i` reference rows, every value of those rows pooled and NaN
// left out. Recomputing each threshold from its prefix costs a pass (or a
// sort) per row; here the reference is ranked once, the present values live in
// a Fenwick tree over their ranks (order statistics, counts below a value) and
// in running moments, and a row joins the structures once. A flagged row can
// leave them again before the next row (its score then stays out of later
// references), which undoes the latest insertion only.
//
// Every rule reproduces the array formulation it stands for to the last few
// units of rounding: numpy's maximum, mean and population deviation, its
// linear percentile (including the rounding of its interpolation), the median
// and the median absolute deviation, Otsu's split of a 256-bin histogram with
// numpy's edges, and the Grubbs removal loop of grubbs.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace divevi::anomaly {

enum class ThresholdRule : std::int8_t {
    Largest,                // the largest value
    ScaledMax,              // the largest value times `parameter`
    MeanDeviations,         // mean + parameter * population standard deviation
    Percentile,             // linear percentile at the fraction `parameter` (0..1) of the sorted values
    GrubbsRemoval,          // largest value left by Grubbs removal at 0.05, int(n * parameter) rounds at most
    MedianAbsoluteDeviation,  // median + (parameter * median absolute deviation) / 0.6745
    Otsu,                   // Otsu's threshold over 256 equal bins of the value range
};

struct ProgressiveOptions {
    ThresholdRule rule = ThresholdRule::Largest;
    double parameter = 0.0;
    // A compared value is flagged when threshold <= value (inclusive) or threshold < value.
    bool inclusive = true;
    // A flagged row leaves the reference of the rows after it.
    bool drop_flagged = false;
};

struct ProgressiveResult {
    std::vector<double> thresholds;      // one per compared value, up to `empty_row`
    std::vector<std::uint8_t> flagged;   // 1 where the compared value is flagged
    // The first compared row whose reference held no value (no threshold
    // exists there); -1 when every row had one. Results stop before it.
    std::int64_t empty_row = -1;
};

// The rule's threshold over `values` (any order, no NaN): the plain form of
// one progressive step, for references and tests.
double threshold_of(std::span<const double> values, const ProgressiveOptions& options);

// `reference` holds `rows` rows of `cols` values, row-major; NaN values are no
// reference values, infinite ones are refused. Compared value i (NaN is never
// flagged) meets the threshold of reference rows [0, first_prefix + i) without
// the rows flagged before it when `drop_flagged` is set; the row that joins
// for value i is reference row first_prefix - 1 + i, the row that leaves when
// value i is flagged. Throws std::invalid_argument for a reference of the wrong
// size, an infinite reference value, first_prefix 0, or more compared values
// than reference rows beyond first_prefix - 1.
ProgressiveResult progressive_thresholds(std::span<const double> reference, std::size_t rows, std::size_t cols,
                                         std::span<const double> compared, std::size_t first_prefix,
                                         const ProgressiveOptions& options);

}  // namespace divevi::anomaly
