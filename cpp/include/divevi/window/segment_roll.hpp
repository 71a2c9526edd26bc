// History segments of a rolling one-step forecast.
//
// A forecast from every row of a table keeps one segment per row: a
// C-contiguous block of `length` rows by `cols` feature values (n segments in
// all). The segment's present row sits at `present`; with a look-ahead of one
// row the row after it carries the exogenous values known in advance.
//
// present_rows builds the model input of every segment at once, the way a
// lag-window step, a mean imputer and an affine scaler fitted before would:
// the time-major lag window of `lookback` rows ending at the present row
// (rows before the segment are missing), then the chosen look-ahead columns of
// the row after it; missing cells take the imputer's column statistics; then
// every column is scaled.
//
// roll moves every segment one row forward after a step: the rows shift up by
// one (the last row stays and so repeats), the step's predictions go to the
// target positions of the present row, and the exogenous positions of the last
// row take those of the next segment's last row as it stood before this roll
// (the last segment takes the given future row).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace divevi::window::segments {

struct Segments {
    double* data = nullptr;
    std::int64_t count = 0;   // n
    std::int64_t length = 0;  // rows per segment
    std::int64_t cols = 0;    // feature values per row
};

enum class Scale { none, standard, min_max };

struct RowModel {
    std::int64_t lookback = 1;                  // rows of the lag window (>= 1)
    std::int64_t present = 0;                   // index of the present row in a segment
    std::vector<std::int64_t> ahead_columns;    // look-ahead columns (0 <= c < cols)
    std::vector<double> fill;                   // per output column, or empty for no imputer
    Scale scale = Scale::none;
    std::vector<double> a, b;                   // standard: (x - a) / b; min_max: x * a + b (either may be empty)
    bool clip = false;                          // min_max: clip to [low, high]
    double low = 0.0, high = 1.0;

    std::int64_t width(std::int64_t cols) const {
        return lookback * cols + static_cast<std::int64_t>(ahead_columns.size());
    }
};

// out: count x model.width(cols).
void present_rows(const Segments& seg, const RowModel& model, double* out);

// predictions: count x targets values (C order); a single value per row is
// spread over every target position. future_row: one value per exogenous
// position, or null when there are none.
void roll(const Segments& seg, std::int64_t present, std::span<const std::int64_t> target_positions,
          const double* predictions, std::int64_t targets, std::span<const std::int64_t> exogenous_positions,
          const double* future_row);

}  // namespace divevi::window::segments
