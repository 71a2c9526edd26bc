// Window gathers beyond the plain forecasting windows:
//
// * pick_cells: one flat row per window from chosen (row, column) cells of
//   each window, used when every feature column has its own lookback or lags;
// * grouped_windows: windows of consecutive rows that never cross from one
//   group (entity) of a table to the next, used by the classification windows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "divevi/window/forecasting_windows.hpp"

namespace divevi::window {

// windows: W x L x F values, C order. For each window w and each k,
// out[w * K + k] = windows[w, rows[k], cols[k]] (K = rows.size()).
// Throws std::out_of_range when a cell lies outside an L x F window.
void pick_cells(const double* windows, std::int64_t W, std::int64_t L, std::int64_t F,
                std::span<const std::int64_t> rows, std::span<const std::int64_t> cols, double* out);

// The windows of `lookback` consecutive rows inside each group.
//
// `order` lists table rows group by group (within a group in table order) and
// `offsets` (G + 1 ascending entries) delimits the groups within `order`. For
// each group g with m rows and each end i = lookback .. m, one window holds the
// group's rows i - lookback .. i - 1 of the columns `columns`.
struct GroupedWindows {
    std::int64_t count = 0;                // N
    std::vector<std::int64_t> last_rows;   // table row of each window's last row
};

// Counts the windows and their last rows; validates order/offsets/columns
// against the table (std::out_of_range, std::invalid_argument).
GroupedWindows plan_grouped_windows(const TableView& table, std::span<const std::int64_t> order,
                                    std::span<const std::int64_t> offsets,
                                    std::span<const std::int64_t> columns, std::int64_t lookback);

// Writes the N x lookback x |columns| windows (C order, the table's element
// size) planned by plan_grouped_windows.
void gather_grouped_windows(const TableView& table, std::span<const std::int64_t> order,
                            std::span<const std::int64_t> offsets, std::span<const std::int64_t> columns,
                            std::int64_t lookback, std::byte* out);

}  // namespace divevi::window
