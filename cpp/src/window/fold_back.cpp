/*
 * Averages overlapping windows back into one series. Window w starts at series row w, so series
 * row i lies in window w at lag i - w, and its copies run diagonally through the table. fold_mean
 * averages the copies as they stand, while fold_mean_present leaves out NaN copies and derives the
 * series length through present_rows. Work is split by series row: chunks read the shared table
 * and write separate output rows.
 */
#include "divevi/window/fold_back.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace divevi::window::fold {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs body(first, end) over `count` series rows, in parallel when the work is large.
template <class Body>
void for_series_rows(std::int64_t count, std::int64_t work_per_row, Body&& body) {
    constexpr std::int64_t parallel_threshold = std::int64_t{1} << 16;
    const std::int64_t per_row = std::max<std::int64_t>(work_per_row, 1);
    if (count * per_row < parallel_threshold) {
        body(std::int64_t{0}, count);
        return;
    }
    // About 4096 values go into a chunk; at 40 values per series row that is 102 rows.
    const std::int64_t grain = std::max<std::int64_t>(1, parallel_threshold / 16 / per_row);
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::int64_t>& r) { body(r.begin(), r.end()); });
}

}  // namespace

void fold_mean(const Table& windows, std::int64_t series_rows, std::int64_t columns, std::int64_t order,
               double* out) {
    if (series_rows < 0 || columns < 1 || order < 1)
        throw std::invalid_argument("fold_mean: needs rows >= 0, columns >= 1 and order >= 1");
    // Dividing the width avoids an overflow in order * columns. A width of 12 with 3 columns
    // allows orders up to 4; extra values at the end of a wider window are ignored.
    if (order > windows.width / columns)
        throw std::invalid_argument("fold_mean: the windows are narrower than order * columns");
    // For a series shorter than the order this is zero or negative. The range below is then empty
    // for each row, and the output is NaN throughout.
    const std::int64_t n = series_rows - order + 1;  // windows that fit the series
    if (n > windows.rows) throw std::invalid_argument("fold_mean: the table has fewer windows than the series needs");
    const std::int64_t C = columns, width = windows.width;
    const double* X = windows.values;
    for_series_rows(series_rows, order * C, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t i = first; i < end; ++i) {
            double* row = out + i * C;
            // Row i can lie in windows i - order + 1 to i, clipped to those that exist. With 5
            // rows and order 3 there are 3 windows: row 0 uses window 0, row 2 uses windows 0 to
            // 2, and row 4 uses window 2 alone.
            const std::int64_t newest = std::min(i, n - 1), oldest = std::max<std::int64_t>(0, i - order + 1);
            if (newest < oldest) {
                std::fill(row, row + C, kNaN);
                continue;
            }
            std::fill(row, row + C, 0.0);
            // The summation order decides the rounding of the result, so keep it running from
            // newest to oldest. A NaN in one copy makes the mean of that cell NaN.
            for (std::int64_t w = newest; w >= oldest; --w) {
                const double* copy = X + w * width + (i - w) * C;
                for (std::int64_t c = 0; c < C; ++c) row[c] += copy[c];
            }
            const double count = static_cast<double>(newest - oldest + 1);
            for (std::int64_t c = 0; c < C; ++c) row[c] /= count;
        }
    });
}

std::int64_t present_rows(const Table& windows, std::int64_t columns) {
    if (columns < 1) throw std::invalid_argument("fold_mean_present: needs columns >= 1");
    if (windows.rows < 1) throw std::invalid_argument("fold_mean_present: the table has no windows");
    if (windows.width % columns != 0)
        throw std::invalid_argument("fold_mean_present: the window width is not a multiple of the columns");
    // The last window starts at row W - 1 and adds its full span: 4 windows of width 6 with 2
    // columns reach 4 - 1 + 3 = 6 rows. The output of fold_mean_present must have room for this
    // many rows.
    return windows.rows - 1 + windows.width / columns;
}

void fold_mean_present(const Table& windows, std::int64_t columns, double* out) {
    const std::int64_t R = present_rows(windows, columns);
    const std::int64_t C = columns, W = windows.rows, width = windows.width, span = width / C;
    const double* X = windows.values;
    for_series_rows(R, span * C, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t i = first; i < end; ++i) {
            // Window j holds series row i at lag i - j, for 0 <= i - j < span.
            const std::int64_t lo = std::max<std::int64_t>(0, i - span + 1), hi = std::min(i, W - 1);
            for (std::int64_t c = 0; c < C; ++c) {
                // Sums and counts are kept per cell, so a gap in one column does not discard its
                // neighbours. Copies 2, NaN, 4 average to 3; a cell with no present copy becomes
                // NaN.
                double sum = 0.0;
                std::int64_t count = 0;
                for (std::int64_t j = lo; j <= hi; ++j) {
                    const double v = X[j * width + (i - j) * C + c];
                    if (!std::isnan(v)) {
                        sum += v;
                        ++count;
                    }
                }
                out[i * C + c] = count ? sum / static_cast<double>(count) : kNaN;
            }
        }
    });
}

}  // namespace divevi::window::fold
