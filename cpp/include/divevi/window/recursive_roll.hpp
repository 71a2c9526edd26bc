// Recursive multi-step forecasts of many windows in lockstep.
//
// Every window of a table (window w: rows w .. w+L-1) is rolled forward k steps with a one-step model:
// at step s the model sees each window's last L rows, the newest s of them
// being the predictions of the earlier steps written back as rows (zeros in
// every column but the targets). Instead of one model call per window and
// step, all windows advance together: `rows(s)` gives the model input of every
// window for step s, the caller asks the model once for all of them, and
// `feed(s, predictions)` maps the predictions back to the scale of the series
// and writes them as each window's newest row.
//
// Before the rows are built, each window (its L rows) is rescaled column by
// column by a scheme: element-wise (signed log, square root, reciprocal of
// x + 1, Anscombe, Fisher) or by the window's own column means (division, a
// mean of 0 counting as 1, or subtraction, optionally followed by the signed
// log). The rows are then laid out by kind:
//
//   flat                   one row per window, its L x F values row-major (oldest row first)
//   normalized             one row per window and column (window-major), standardised by
//                          its own mean and population deviation
//   difference             the L - 1 first differences per window and column; targets
//                          are restored by adding the newest value
//   difference_normalized  the differences standardised; restored by deviation, mean, newest value
//   localized              the L plain values per window and column
//   division               the L plain values; restored by multiplying by the newest value
//
// The per-row kinds use the flatten kernels of flatten_rows.hpp.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace divevi::window::roll {

enum class Scheme {
    none, log, sqrt, reciprocal, anscombe, fisher,
    mean_division, mean_substraction, mean_division_log, mean_substraction_log
};
enum class Rows { flat, normalized, difference, difference_normalized, localized, division };

// Parses the names above ("" or "none" for no scheme); throws std::invalid_argument otherwise.
Scheme scheme_from_name(const std::string& name);
Rows rows_from_name(const std::string& name);

class RecursiveRoll {
public:
    // table: (windows + lookback - 1, columns) C-contiguous, copied: window w starts at row w.
    // scheme_columns: one flag per column
    // (rescaled or not). target_positions: the column of each target (the per-row kinds need the
    // targets to be the columns in order). Throws std::invalid_argument for inconsistent settings.
    RecursiveRoll(const double* table, std::int64_t windows, std::int64_t lookback, std::int64_t columns,
                  std::int64_t steps, Rows rows, Scheme scheme, std::vector<bool> scheme_columns,
                  std::vector<std::int64_t> target_positions);

    std::int64_t windows() const { return windows_; }
    std::int64_t targets() const { return static_cast<std::int64_t>(targets_.size()); }
    // Shape of the model input of one step.
    std::int64_t row_count() const;
    std::int64_t row_width() const;

    // Model input of step s (0 <= s < steps) into `out` (row_count x row_width). Returns whether
    // every rescaled window value is finite (a window transformer would refuse the others).
    bool rows(std::int64_t step, double* out);
    // predictions: windows * targets values (window-major); out: the same count, restored to the
    // scale of the series (infinities become NaN) and written as each window's row `step`.
    // `rows(step)` must have been called for this step.
    void feed(std::int64_t step, const double* predictions, double* out);

private:
    // Copies the L rows window w sees at step s into `window` (L x F).
    void gather(std::int64_t w, std::int64_t s, double* window) const;
    double restore(std::int64_t w, std::int64_t t, double p) const;

    std::int64_t windows_, lookback_, columns_, steps_;
    Rows kind_;
    Scheme scheme_;
    std::vector<bool> scheme_columns_;
    std::vector<std::int64_t> targets_;
    std::vector<double> table_;    // (W + L - 1) x F
    std::vector<double> fed_;      // W x steps x F
    std::vector<double> work_;     // W x L x F, the rescaled windows of the current step
    std::vector<double> level_;    // W x F, column means of the mean schemes
    std::vector<double> mean_, scale_, last_;  // W x F, statistics of the per-row kinds
    std::int64_t prepared_step_ = -1;
    std::mutex mutex_;
};

}  // namespace divevi::window::roll
