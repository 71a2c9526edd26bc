#include "divevi/series/unit_root.hpp"

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace divevi::series {

namespace {

struct Fit {
    Eigen::VectorXd tail_squares;  // tail_squares[k]: residual sum of squares of the first k columns
    double last_coefficient = 0.0;
    double last_diagonal = 0.0;
    bool full_rank = false;
};

// Least squares of y on the leading columns of `design`, every column count at once.
Fit nested_fits(const Eigen::MatrixXd& design, const Eigen::VectorXd& y) {
    const auto rows = design.rows();
    const auto cols = design.cols();
    Fit fit;
    const Eigen::VectorXd norms = design.colwise().norm();
    const double frobenius = design.norm();
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(design);
    const Eigen::VectorXd z = qr.householderQ().adjoint() * y;
    const auto& r = qr.matrixQR();
    // A column is accepted only far from the span of the ones before it: its own scale
    // and the design's (the tolerance of a rank-revealing solve) both bound the pivot.
    const double eps = std::numeric_limits<double>::epsilon();
    const double floor = 1e4 * frobenius * static_cast<double>(rows) * eps;
    fit.full_rank = std::isfinite(frobenius);
    for (Eigen::Index k = 0; k < cols && fit.full_rank; ++k) {
        const double pivot = std::abs(r(k, k));
        fit.full_rank = pivot > 1e-7 * norms[k] && pivot > floor;
    }
    fit.tail_squares.resize(cols + 1);
    double tail = 0.0;
    for (Eigen::Index i = rows - 1; i >= cols; --i) tail += z[i] * z[i];
    fit.tail_squares[cols] = tail;
    for (Eigen::Index k = cols - 1; k >= 0; --k) {
        tail += z[k] * z[k];
        fit.tail_squares[k] = tail;
    }
    if (cols > 0) {
        fit.last_diagonal = r(cols - 1, cols - 1);
        fit.last_coefficient = z[cols - 1] / fit.last_diagonal;
    }
    return fit;
}

struct Regression {
    Eigen::MatrixXd design;
    Eigen::VectorXd response;
};

// The ADF regression of order `lag` on the rows t = first .. n-2 (first >= lag):
// response d[t] = x[t+1] - x[t]; columns 1, s, s^2 of `trend_order` (s = 1, 2, ..
// down the rows), then the level x[t] and lags d[t-1] .. d[t-lag], or with
// `level_last` the lags and then the level.
Regression adf_design(const double* x, std::int64_t n, int trend_order, std::int64_t lag, std::int64_t first,
                      bool level_last) {
    const std::int64_t rows = n - 1 - first;
    const Eigen::Index trend = trend_order;
    const Eigen::Index level = level_last ? trend + lag : trend;
    const Eigen::Index lags = level_last ? trend - 1 : trend;  // column of lag j: lags + j
    Regression r{Eigen::MatrixXd(rows, trend + 1 + lag), Eigen::VectorXd(rows)};
    auto diff = [x](std::int64_t t) { return x[t + 1] - x[t]; };
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::int64_t t = first + i;
        const double s = static_cast<double>(i + 1);
        if (trend_order >= 1) r.design(i, 0) = 1.0;
        if (trend_order >= 2) r.design(i, 1) = s;
        if (trend_order >= 3) r.design(i, 2) = s * s;
        r.response[i] = diff(t);
        r.design(i, level) = x[t];
        for (std::int64_t j = 1; j <= lag; ++j) r.design(i, lags + j) = diff(t - j);
    }
    return r;
}

}  // namespace

std::int64_t adf_default_max_lag(std::int64_t n, int trend_order) {
    const auto schwert = static_cast<std::int64_t>(std::ceil(12.0 * std::pow(static_cast<double>(n) / 100.0, 0.25)));
    const std::int64_t bound = n / 2 - trend_order - 1;
    return schwert < bound ? schwert : bound;
}

AdfRegression adf_aic_regression(const double* x, std::int64_t n, int trend_order, std::int64_t max_lag) {
    if (trend_order < 0 || trend_order > 3) throw std::invalid_argument("adf: trend_order must be 0 .. 3");
    if (max_lag < 0 || max_lag > n / 2 - trend_order - 1)
        throw std::invalid_argument("adf: max_lag must be 0 .. n / 2 - trend_order - 1");
    for (std::int64_t t = 0; t < n; ++t) {
        if (!std::isfinite(x[t])) throw std::invalid_argument("adf: the series must hold finite values only");
    }
    const Eigen::Index trend = trend_order;

    // Common rows of the order comparison: the level, then lags 1 .. max_lag.
    AdfRegression out;
    const std::int64_t rows = n - 1 - max_lag;
    const Regression largest = adf_design(x, n, trend_order, max_lag, max_lag, false);
    const Fit common = nested_fits(largest.design, largest.response);
    if (!common.full_rank) return out;
    const double nobs = static_cast<double>(rows);
    const double log_two_pi = std::log(2.0 * std::numbers::pi);
    double best = std::numeric_limits<double>::infinity();
    std::int64_t best_lag = 0;
    for (std::int64_t lag = 0; lag <= max_lag; ++lag) {
        const Eigen::Index used = trend + 1 + lag;
        const double ssr = common.tail_squares[used];
        if (!(ssr > 0.0) || !std::isfinite(ssr)) return out;
        const double aic = nobs * (log_two_pi + std::log(ssr / nobs) + 1.0) + 2.0 * static_cast<double>(used);
        if (aic < best) {
            best = aic;
            best_lag = lag;
        }
    }

    // The chosen order on every row it can use, the level last: its t value comes
    // from the last pivot alone.
    const std::int64_t final_rows = n - 1 - best_lag;
    const Eigen::Index final_cols = trend + best_lag + 1;
    const Regression chosen = adf_design(x, n, trend_order, best_lag, best_lag, true);
    const Fit refit = nested_fits(chosen.design, chosen.response);
    const double ssr = refit.tail_squares[final_cols];
    const double dof = static_cast<double>(final_rows - final_cols);
    if (!refit.full_rank || !(ssr > 0.0) || !std::isfinite(ssr) || !(dof > 0.0)) return out;
    const double scale = std::sqrt(ssr / dof);
    out.statistic = refit.last_coefficient * std::abs(refit.last_diagonal) / scale;
    out.used_lag = best_lag;
    out.nobs = final_rows;
    out.aic = best;
    out.full_rank = true;
    return out;
}

}  // namespace divevi::series
