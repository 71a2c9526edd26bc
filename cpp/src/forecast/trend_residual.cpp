/*
 * Splits a series into a trend, evaluated at a time, and a residual, predicted from a row of
 * inputs, and rolls both forward. The functions that predict residuals first run validate, because
 * predict indexes the coefficients unchecked. A rollout feeds each predicted residual back as the
 * newest lag, so its steps must run in order; separate table rows are independent and may run in
 * parallel. Misfitting shapes throw, whereas a non-finite input makes the whole call return
 * nullopt.
 */
#include "divevi/forecast/trend_residual.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "divevi/series/period.hpp"

namespace divevi::forecast::trend_residual {

double Trend::at(double t) const {
    switch (kind) {
        case TrendKind::Affine:
            return t * coef.at(0) + intercept;
        case TrendKind::Polynomial: {
            double y = 0.0;
            // Horner's rule, highest power first: coefficients {2, 3, 5} at t = 2 give 2, then 7,
            // then 19. The constant term is the last coefficient; intercept is not added here.
            for (const double c : coef) y = y * t + c;
            return y;
        }
        case TrendKind::Constant:
            return coef.at(0);
    }
    throw std::invalid_argument("unknown trend kind");
}

void Residual::validate() const {
    std::size_t expected = width;
    switch (kind) {
        case ResidualKind::Linear:
            break;
        case ResidualKind::Difference:
            if (width < 2) throw std::invalid_argument("the difference residual needs at least two inputs");
            // One coefficient per neighbouring pair, so four inputs need three.
            expected = width - 1;
            break;
        case ResidualKind::Mean:
            if (width < 1) throw std::invalid_argument("the mean residual needs at least one input");
            // The extra coefficient, stored last, weighs the mean of the row.
            expected = width + 1;
            break;
        default:
            throw std::invalid_argument("unknown residual kind");
    }
    if (coef.size() != expected) throw std::invalid_argument("coefficient count does not fit the residual inputs");
}

std::optional<double> Residual::predict(const double* row) const {
    double s = 0.0;
    switch (kind) {
        case ResidualKind::Linear:
            for (std::size_t j = 0; j < width; ++j) {
                if (!std::isfinite(row[j])) return std::nullopt;
                s += coef[j] * row[j];
            }
            return s + intercept;
        case ResidualKind::Difference:
            for (std::size_t j = 0; j + 1 < width; ++j) {
                const double d = row[j] - row[j + 1];
                // Testing the difference covers both of its inputs, and also refuses two finite
                // values whose difference overflows.
                if (!std::isfinite(d)) return std::nullopt;
                s += coef[j] * d;
            }
            // The weighted differences give a change, which is added to the first input. Row {10,
            // 8, 4} with coefficients {0.5, 0.25} and intercept 1 gives 1 + 1 + 1 + 10 = 13.
            return (s + intercept) + row[0];
        case ResidualKind::Mean: {
            const double mean = series::pairwise_sum(row, width) / static_cast<double>(width);
            if (!std::isfinite(mean)) return std::nullopt;
            for (std::size_t j = 0; j < width; ++j) {
                if (!std::isfinite(row[j])) return std::nullopt;
                s += coef[j] * row[j];
            }
            s += coef[width] * mean;
            return s + intercept;
        }
    }
    return std::nullopt;
}

// The working row holds the lags, newest first, then the exogenous values of the current step. The
// trend is returned beside the residual, not added to it.
std::optional<Rollout> forecast(const Trend& trend, const Residual& residual, std::span<const double> lags,
                                double t_last, std::size_t horizon, std::span<const double> exo,
                                std::size_t exo_cols) {
    residual.validate();
    if (lags.size() + exo_cols != residual.width) throw std::invalid_argument("lags and exogenous values do not fit the residual inputs");
    // Surplus exogenous rows are accepted and ignored.
    if (exo.size() < horizon * exo_cols) throw std::invalid_argument("fewer exogenous rows than steps");
    const std::size_t L = lags.size();
    std::vector<double> row(residual.width);
    std::copy(lags.begin(), lags.end(), row.begin());
    Rollout out;
    out.residual.reserve(horizon);
    out.trend.reserve(horizon);
    for (std::size_t k = 0; k < horizon; ++k) {
        std::copy_n(exo.data() + k * exo_cols, exo_cols, row.begin() + static_cast<std::ptrdiff_t>(L));
        const auto ans = residual.predict(row.data());
        if (!ans) return std::nullopt;
        out.residual.push_back(*ans);
        // The first step lies one time unit after t_last: t_last = 10 gives 11, 12, and so on.
        out.trend.push_back(trend.at(t_last + static_cast<double>(k) + 1.0));
        // The newest residual enters at the front; the oldest leaves.
        for (std::size_t j = L; j-- > 1;) row[j] = row[j - 1];
        // The shift runs from the back so no lag is overwritten before it is copied: {a, b, c}
        // becomes {a, a, b}, then the prediction replaces the front. Without lags nothing is fed
        // back.
        if (L > 0) row[0] = *ans;
    }
    return out;
}

std::vector<double> trend_values(const Trend& trend, std::span<const double> times) {
    std::vector<double> out(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) out[i] = trend.at(times[i]);
    return out;
}

namespace {

// Runs body(r, scratch) for every row, with a scratch buffer of `width` values per task,
// in parallel for large tables only (waking threads costs more than small tables take);
// false when any body fails.
template <class Body>
bool for_rows(std::size_t rows, std::size_t width, std::size_t cost_per_row, Body body) {
    // The threshold is 1,048,576 units of rows times cost: 1,000 rows at cost 500 stay serial.
    if (rows * cost_per_row < (std::size_t{1} << 20)) {
        std::vector<double> scratch(width);
        for (std::size_t r = 0; r < rows; ++r) {
            if (!body(r, scratch.data())) return false;
        }
        return true;
    }
    std::atomic<bool> ok{true};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 1024), [&](const tbb::blocked_range<std::size_t>& range) {
        std::vector<double> scratch(width);
        // Relaxed order is enough because the flag only asks other tasks to stop early;
        // parallel_for itself waits for their writes. Rows already running still finish after a
        // failure.
        for (std::size_t r = range.begin(); r < range.end() && ok.load(std::memory_order_relaxed); ++r) {
            if (!body(r, scratch.data())) ok.store(false, std::memory_order_relaxed);
        }
    });
    return ok.load();
}

}  // namespace

std::optional<std::vector<double>> residual_values(const Residual& residual, std::span<const double> rows) {
    residual.validate();
    const std::size_t width = residual.width;
    // Zero width must be refused before the modulo, since a linear residual without coefficients
    // passes validate.
    if (width == 0 || rows.size() % width != 0) throw std::invalid_argument("rows do not fit the residual inputs");
    const std::size_t count = rows.size() / width;
    std::vector<double> out(count);
    const bool ok = for_rows(count, 0, width, [&](std::size_t r, double*) {
        const auto v = residual.predict(rows.data() + r * width);
        if (!v) return false;
        // Each row writes only its own slot, so the tasks need no lock.
        out[r] = *v;
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::vector<double>> passes(const Trend& trend, const Residual& residual,
                                          std::span<const double> predicted, std::span<const double> trend_now,
                                          std::span<const double> time, std::span<const double> lags,
                                          std::size_t lag_cols, std::span<const double> exo, std::size_t exo_cols,
                                          std::size_t horizon) {
    residual.validate();
    const std::size_t rows = predicted.size();
    if (residual.width != 1 + lag_cols + exo_cols) throw std::invalid_argument("lags and exogenous values do not fit the residual inputs");
    if (trend_now.size() != rows || time.size() != rows || lags.size() != rows * lag_cols || exo.size() != rows * exo_cols) {
        throw std::invalid_argument("the columns of the table differ in length");
    }
    if (horizon == 0) throw std::invalid_argument("the horizon must be at least 1");
    std::vector<double> out(rows * horizon);
    const bool ok = for_rows(rows, residual.width, horizon * residual.width, [&](std::size_t r, double* row) {
        std::copy_n(lags.data() + r * lag_cols, lag_cols, row + 1);
        // Exogenous values are copied once and stay fixed over the horizon, unlike in forecast,
        // which takes a new row per step.
        std::copy_n(exo.data() + r * exo_cols, exo_cols, row + 1 + lag_cols);
        double y = predicted[r], tr = trend_now[r], t = time[r];
        double* dst = out.data() + r * horizon;
        // The first output is the given prediction itself. At horizon 1 no residual is predicted,
        // so non-finite lags go unnoticed.
        dst[0] = y;
        for (std::size_t i = 1; i < horizon; ++i) {
            const double current = y - tr;  // the residual of the latest prediction
            row[0] = current;
            const auto ans = residual.predict(row);
            if (!ans) return false;
            t += 1.0;
            tr = trend.at(t);
            // With y = 12, trend 10 and a sole coefficient 0.5 without intercept, the residual 2
            // predicts 1; a next trend of 11 gives 12.
            y = *ans + tr;
            dst[i] = y;
            // Lags move one step: the residual just used becomes lag 1.
            for (std::size_t k = lag_cols; k > 1; --k) row[k] = row[k - 1];
            if (lag_cols > 0) row[1] = current;
        }
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace divevi::forecast::trend_residual
