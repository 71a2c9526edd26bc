// Lag matrices of a table of series, one row per table row.
//
// The table X is C-contiguous, n rows (oldest first) by m columns. A list of
// shifts s_0 .. s_{S-1} makes S copies of X moved down by s_b rows (up for a
// negative shift); a cell whose source row lies outside the table is NaN.
//
//   time-major    out[r, b*m + j] = X[r - s_b, j]   (block per shift, columns inside)
//   series-major  out[r, j*S + b] = X[r - s_b, j]   (block per column, shifts inside)
//
// A lag window of L rows uses the shifts L-1, ..., 1, 0 (oldest first); the
// next H values use -1, ..., -H.
//
// Two finishing passes turn a lag window matrix into regression rows:
//   * without targets, every missing cell takes the mean of the observed cells
//     of its column (summed as numpy sums a contiguous column), and a column
//     without any observed cell is left out;
//   * with a target table Y, the rows kept are those whose window (all columns
//     of X) and next H rows of Y are free of NaN, and the targets are the next H
//     values of every column of Y (block per Y column).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace divevi::window::lags {

struct Table {
    const double* data = nullptr;  // C order
    std::int64_t rows = 0;
    std::int64_t cols = 0;
};

enum class Layout { time_major, series_major };

// Shifts L-1, ..., 0 of a lag window (L below 1 counts as 1).
std::vector<std::int64_t> window_shifts(std::int64_t lookback);

// out: rows x (shifts.size() * cols).
void shifted(const Table& X, std::span<const std::int64_t> shifts, Layout layout, double* out);

// Columns of the lag matrix that keep at least one observed value, and the
// mean of the observed values of each kept column.
struct ColumnFill {
    std::vector<std::int64_t> columns;  // kept columns of the full lag matrix, ascending
    std::vector<double> means;          // one per kept column
    std::int64_t width = 0;             // columns of the full lag matrix
};

ColumnFill column_fill(const Table& X, std::span<const std::int64_t> shifts, Layout layout);

// out: rows x fill.columns.size(); the lag matrix with missing cells filled.
void filled(const Table& X, std::span<const std::int64_t> shifts, Layout layout, const ColumnFill& fill,
            double* out);

// Rows r whose window rows r-L+1 .. r of X and target rows r+1 .. r+H of Y hold
// no NaN (Y must have X's rows; H >= 1).
std::vector<std::int64_t> complete_rows(const Table& X, std::int64_t lookback, const Table& Y, std::int64_t horizon);

// out: rows.size() x (L * cols), the lag rows of the given table rows.
void lag_rows(const Table& X, std::int64_t lookback, Layout layout, std::span<const std::int64_t> rows,
              double* out);

// out: rows.size() x (Y.cols * H); out[q, c*H + h - 1] = Y[rows[q] + h, c].
void lead_rows(const Table& Y, std::int64_t horizon, std::span<const std::int64_t> rows, double* out);

}  // namespace divevi::window::lags
