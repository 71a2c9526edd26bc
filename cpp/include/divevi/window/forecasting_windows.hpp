// Forecasting windows: for every window end i, the lookback rows i-L..i-1 of
// the feature columns, the prediction rows of the target columns and the
// look-ahead rows of the exogenous columns, gathered from a strided table.
// With a prediction window of 0 every window is paired with the target values
// of its own last row and has no look-ahead rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace divevi::window {

// A read-only view of a two-dimensional table of fixed-size elements.
// Strides are in bytes and may be negative or zero (numpy views).
struct TableView {
    const std::byte* data = nullptr;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::int64_t row_stride = 0;  // bytes between consecutive rows
    std::int64_t col_stride = 0;  // bytes between consecutive columns
    std::size_t item_size = 0;    // bytes per element
};

struct WindowSpec {
    std::vector<std::int64_t> feature_columns;
    std::vector<std::int64_t> target_columns;
    std::vector<std::int64_t> look_ahead_columns;
    std::int64_t lookback = 1;     // L, rows per window (> 0)
    std::int64_t pred_win = 1;     // P, rows predicted (>= 0; 0 pairs a window with its own last row)
    std::int64_t skip = 0;         // S, leading rows skipped (>= 0)
};

// Shapes of the three outputs for a table of `rows` rows.
struct WindowShapes {
    std::int64_t windows = 0;                  // W
    std::vector<std::int64_t> window_shape;    // (W, L, F)
    std::vector<std::int64_t> target_shape;    // (W, P, T) or (W, T)
    std::vector<std::int64_t> look_ahead_shape;  // (W, P, A)
};

// Checks the window settings against a table of `rows` rows and `cols` columns
// and resolves negative column positions in place (-1 is the last column).
// Throws std::invalid_argument for a bad lookback / pred_win / skip and
// std::out_of_range for a column position outside the table.
void resolve(WindowSpec& spec, std::int64_t cols);

// Number of windows W = rows - P + 1 - (L + S), never below 0 (0 also when L + P + S overflows).
std::int64_t window_count(const WindowSpec& spec, std::int64_t rows);

WindowShapes shapes(const WindowSpec& spec, std::int64_t rows);

// Gathers the windows into three contiguous (C-order) buffers sized by
// `shapes`. `spec` must have been resolved. `look_ahead_out` may be null when
// there are no look-ahead columns. Runs in parallel for large outputs.
void gather(const TableView& table, const WindowSpec& spec, std::byte* windows_out,
            std::byte* targets_out, std::byte* look_ahead_out);

}  // namespace divevi::window
