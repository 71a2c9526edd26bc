// Recursions of the trend-residual forecaster for its own component models.
//
// The forecast of a step is a trend value at the step's time plus a residual predicted
// from the latest trend residuals (newest first) and, optionally, exogenous values of the
// step; each predicted residual becomes the newest lag of the next step. The component
// models are given by their fitted coefficients:
//  - trend: an affine line (intercept + slope * t), a polynomial (coefficients highest
//    power first, evaluated by Horner's rule from 0) or a constant;
//  - residual: a linear regression on the input row, on the differences of adjacent
//    inputs plus the newest input, or on the inputs followed by their mean.
// Every regression input must be finite: a call that would hand one a value that is not
// returns nothing (std::nullopt), so that the caller can take its general path, which
// reports the fault.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace divevi::forecast::trend_residual {

enum class TrendKind { Affine = 0, Polynomial = 1, Constant = 2 };
enum class ResidualKind { Linear = 0, Difference = 1, Mean = 2 };

struct Trend {
    TrendKind kind;
    std::vector<double> coef;  // Affine: {slope}; Polynomial: highest power first; Constant: {value}
    double intercept = 0.0;    // Affine only
    double at(double t) const;
};

struct Residual {
    ResidualKind kind;
    std::vector<double> coef;  // Linear: width; Difference: width-1; Mean: width+1
    double intercept = 0.0;
    std::size_t width = 0;     // number of inputs of one row (lags then exogenous values)

    // Checks that the coefficient count fits the kind and the width.
    void validate() const;
    // The predicted residual of one input row of `width` values; nullopt when a regression
    // input is not finite.
    std::optional<double> predict(const double* row) const;
};

// Per-step residual and trend predictions of a forecast.
struct Rollout {
    std::vector<double> residual;
    std::vector<double> trend;
};

// The forecast of `horizon` steps after time `t_last` from the lag vector `lags` (newest
// first, Residual::width - exo_cols values). `exo` holds horizon rows of exo_cols values
// (row-major), the exogenous inputs of each step; it may be empty when exo_cols is 0.
std::optional<Rollout> forecast(const Trend& trend, const Residual& residual, std::span<const double> lags,
                                double t_last, std::size_t horizon, std::span<const double> exo,
                                std::size_t exo_cols);

// Trend values at every time of `times`.
std::vector<double> trend_values(const Trend& trend, std::span<const double> times);

// Predicted residuals of every row of `rows` (row-major, Residual::width values a row).
std::optional<std::vector<double>> residual_values(const Residual& residual, std::span<const double> rows);

// Multi-step predictions along a table of rows. Row r holds its one-step prediction
// `predicted[r]`, the trend value `trend_values[r]` and time `time[r]` of its own position,
// its lags `lags` (row-major, lag_cols values: the trend residuals 1 .. lag_cols rows before
// it) and its exogenous inputs `exo` (row-major, exo_cols values); Residual::width is
// 1 + lag_cols + exo_cols.
// Column 0 of the result (row-major, rows x horizon) is `predicted`; column i is the
// prediction i steps further, made by feeding the predictions back as residuals.
std::optional<std::vector<double>> passes(const Trend& trend, const Residual& residual,
                                          std::span<const double> predicted, std::span<const double> trend_values,
                                          std::span<const double> time, std::span<const double> lags,
                                          std::size_t lag_cols, std::span<const double> exo, std::size_t exo_cols,
                                          std::size_t horizon);

}  // namespace divevi::forecast::trend_residual
