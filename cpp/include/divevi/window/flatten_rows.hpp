// Per-window rows of the flatten variants.
//
// The input is a block of forecasting windows laid out C-contiguous as
// (N windows, L time steps oldest first, F columns). Every kernel makes one
// row per window and column, window-major (row k*F + j is column j of window
// k), in a single pass over the block, and records the per-row statistics
// that the inverse needs:
//
//   normalized_rows             the L values standardised by their own mean and
//                               population deviation (a deviation of exactly 0 counts as 1)
//   difference_rows             the L - 1 first differences; `last` = newest value
//   difference_normalized_rows  the differences standardised as above
//   ratio_rows                  the L - 1 ratios of consecutive values; `last` = newest value
//
// Means are computed relative to the row's first value, so a row of equal
// values has a mean equal to that value and a deviation of exactly 0.
#pragma once

#include <cstdint>

namespace divevi::window::flatten {

struct Block {
    std::int64_t windows = 0;   // N
    std::int64_t lookback = 0;  // L
    std::int64_t columns = 0;   // F
};

// rows: (N*F, L); mean, scale: N*F values each.
void normalized_rows(const double* windows, const Block& block, double* rows, double* mean, double* scale);

// rows: (N*F, L-1); last: N*F values. Integer blocks keep integer differences.
void difference_rows(const double* windows, const Block& block, double* rows, double* last);
void difference_rows(const std::int64_t* windows, const Block& block, std::int64_t* rows, std::int64_t* last);

// rows: (N*F, L-1); last, mean, scale: N*F values each. With L = 1 the mean and
// scale are not-a-number (there is no difference to describe).
void difference_normalized_rows(const double* windows, const Block& block, double* rows, double* last,
                                double* mean, double* scale);

// rows: (N*F, L-1) ratios w[i+1] / w[i] (IEEE division, no guard); last: N*F values.
void ratio_rows(const double* windows, const Block& block, double* rows, double* last);

// Affine restore of prediction rows: out[r, p] = y[r_y, p] * scale[r_s] + shift[r_s]
// where `y` has `y_rows` rows of `width` values and the statistics `stat_rows`
// rows; equal counts pair row by row, a single row on either side is used with
// every row of the other, and the result has max(y_rows, stat_rows) rows.
// `scale` or `shift` may be null (1 and 0). Throws std::invalid_argument when
// the counts cannot be paired.
std::int64_t restored_rows(std::int64_t y_rows, std::int64_t stat_rows);
void restore_rows(const double* y, std::int64_t y_rows, std::int64_t width, const double* scale,
                  const double* shift, std::int64_t stat_rows, double* out);

}  // namespace divevi::window::flatten
