// Fold-back of a table of lagged windows into the series it was cut from.
//
// A window table has one row per window of `order` consecutive series rows,
// laid end to end: cell (w, k * C + c) is series cell (w + k, c). Every series
// cell therefore has a copy in each window that holds its row, and folding
// back gives each cell one value made from its copies:
//
//   fold_mean         the plain mean of the copies of windows 0 .. n - 1, where
//                     n = R - order + 1 (R series rows); a NaN copy gives NaN.
//   fold_mean_present the mean of the copies that are not NaN, over every row
//                     of the window table; NaN when all copies are NaN.
//
// Both make one pass over the output, gather each cell's copies from the
// windows that hold it and use memory proportional to the output only.
#pragma once

#include <cstdint>

namespace divevi::window::fold {

struct Table {
    const double* values = nullptr;  // C order, rows x width
    std::int64_t rows = 0;
    std::int64_t width = 0;
};

// out: R x C. Reads windows 0 .. R - order; the table must have at least that
// many rows and order * C <= width (std::invalid_argument otherwise). Series
// rows without a window (R < order) are NaN. Copies are added newest window first.
void fold_mean(const Table& windows, std::int64_t series_rows, std::int64_t columns, std::int64_t order,
               double* out);

// Number of series rows of fold_mean_present: (rows - 1) + width / C;
// width must be a multiple of C (std::invalid_argument otherwise), rows >= 1.
std::int64_t present_rows(const Table& windows, std::int64_t columns);

// out: present_rows(windows, C) x C; window row j holds series rows j .. j + width / C - 1.
void fold_mean_present(const Table& windows, std::int64_t columns, double* out);

}  // namespace divevi::window::fold
