/*
 * Replaces missing cells of the chosen columns in place with the last present value above them, or
 * with the column's default while there is none. fill_previous checks the arguments and picks a
 * serial or a parallel run, and fill_block walks the rows for one contiguous range of the chosen
 * list.
 */
#include "divevi/impute/fill.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace divevi::impute {

namespace {

// Fills the chosen columns first .. end - 1 in one pass down the rows, so that a
// row-major table is read row by row.
void fill_block(const Table& t, std::span<const std::int64_t> chosen, std::span<const double> defaults,
                Marker marker, std::size_t first, std::size_t end) {
    // Begins as the defaults and then carries the latest present value of each column: with
    // default 0, the column NaN, 5, NaN becomes 0, 5, 5.
    std::vector<double> last(defaults.begin() + static_cast<std::ptrdiff_t>(first),
                             defaults.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<std::int64_t> offset(end - first);
    for (std::size_t k = first; k < end; ++k) offset[k - first] = chosen[k] * t.column_stride;
    const std::size_t width = end - first;
    for (std::int64_t r = 0; r < t.rows; ++r) {
        double* row = t.values + r * t.row_stride;
        for (std::size_t k = 0; k < width; ++k) {
            double& cell = row[offset[k]];
            if (std::isnan(cell) || (!marker.is_nan && cell == marker.value))
                cell = last[k];
            else
                last[k] = cell;
        }
    }
}

}  // namespace

void fill_previous(const Table& table, std::span<const std::int64_t> chosen, std::span<const double> defaults,
                   Marker marker) {
    if (chosen.size() != defaults.size())
        throw std::invalid_argument("fill_previous: one default is needed per chosen column");
    // Checked before the first write, so a bad position leaves the table as it was.
    for (const std::int64_t c : chosen)
        if (c < 0 || c >= table.columns) throw std::invalid_argument("fill_previous: column position outside the table");
    if (table.rows <= 0 || chosen.empty()) return;
    // Columns are independent: large tables fill groups of columns in parallel.
    constexpr std::int64_t parallel_threshold = std::int64_t{1} << 18;
    const auto n = chosen.size();
    if (table.rows * static_cast<std::int64_t>(n) < parallel_threshold || n < 2) {
        fill_block(table, chosen, defaults, marker, 0, n);
        return;
    }
    // Tasks split the columns and not the rows, because a cell depends on the values above it;
    // each task keeps its own carried values.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4), [&](const tbb::blocked_range<std::size_t>& r) {
        fill_block(table, chosen, defaults, marker, r.begin(), r.end());
    });
}

}  // namespace divevi::impute
