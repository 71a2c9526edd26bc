/*
 * Fits a regression of a series on exogenous columns and models what the regression leaves over,
 * then combines both parts into a forecast. One update refits from the whole series: it optionally
 * differences the data, builds design rows, estimates coefficients under the configured scheme and
 * keeps a short tail of recent values or errors. Forecasting rebuilds the regression part from
 * those coefficients and extends the tail recursively, so the two must agree on coefficient order
 * and tail length. Public entry points take the lock, while the helpers that clear, archive and
 * check the state rely on their callers.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "divevi/forecast/exogenous.hpp"

namespace divevi::forecast {

namespace {

// Stops at the shorter vector, so an empty coefficient vector gives 0 and residuals then equal the
// targets.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) s += a[i] * b[i];
    return s;
}

// Least squares of y[t] on its own lags (and, with m > 0, lag m), t from `start`.
struct ArFit {
    // Lags 1 to p in order, then the lag m coefficient last when m > 0.
    std::vector<double> coef;
    double aic;
};
// Rows begin at max(p, m), the first index where every requested lag exists: p = 2 and m = 12
// start at t = 12.
ArFit fit_lags(const std::vector<double>& u, int p, std::int64_t m) {
    const std::size_t start = std::size_t(std::max<std::int64_t>(p, m));
    std::vector<std::vector<double>> rows;
    std::vector<double> target;
    for (std::size_t t = start; t < u.size(); ++t) {
        std::vector<double> r;
        for (int i = 1; i <= p; ++i) r.push_back(u[t - std::size_t(i)]);
        if (m > 0) r.push_back(u[t - std::size_t(m)]);
        rows.push_back(std::move(r));
        target.push_back(u[t]);
    }
    ArFit f;
    // With p = 0 and m = 0 the rows have no columns, so the solver is skipped and the score is
    // that of predicting zero.
    f.coef = rows.empty() || rows.front().empty() ? std::vector<double>{} : least_squares(rows, target);
    double sse = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) sse += std::pow(target[i] - dot(f.coef, rows[i]), 2);
    const double n = double(std::max<std::size_t>(rows.size(), 1));
    // The floor keeps the logarithm finite when the fit is exact, and each coefficient adds 2 to
    // the score.
    f.aic = n * std::log(std::max(sse / n, 1e-300)) + 2.0 * double(f.coef.size());
    return f;
}

// Huber-weighted least squares by iterated reweighting.
std::vector<double> huber(const std::vector<std::vector<double>>& X, const std::vector<double>& y) {
    // The plain least squares fit is the starting point, and its residuals give the first weights.
    std::vector<double> beta = least_squares(X, y);
    std::vector<std::vector<double>> wx(X);
    std::vector<double> wy(y), r(y.size());
    for (int it = 0; it < 50; ++it) {
        for (std::size_t i = 0; i < y.size(); ++i) r[i] = y[i] - dot(beta, X[i]);
        std::vector<double> a(r.size());
        for (std::size_t i = 0; i < r.size(); ++i) a[i] = std::abs(r[i]);
        std::nth_element(a.begin(), a.begin() + std::ptrdiff_t(a.size() / 2), a.end());
        // Robust scale: the median absolute residual divided by 0.6745, which matches the standard
        // deviation for normal errors. An even count takes the upper of the two middle values.
        const double scale = a[a.size() / 2] / 0.6745;
        // A zero scale means more than half of the rows are fitted exactly, or exactly half for an
        // even count below the chosen middle; the current coefficients are kept because no
        // threshold can be formed. The negated test also stops on NaN.
        if (!(scale > 0)) break;
        const double c = 1.345 * scale;
        for (std::size_t i = 0; i < y.size(); ++i) {
            // Least squares squares each row, so the root of the Huber weight is applied. With c =
            // 2 a residual of 8 has weight 0.25 and its row is scaled by 0.5. Scaling starts from
            // X and y each pass, so weights do not compound.
            const double w = std::sqrt(std::abs(r[i]) <= c ? 1.0 : c / std::abs(r[i]));
            for (std::size_t j = 0; j < X[i].size(); ++j) wx[i][j] = X[i][j] * w;
            wy[i] = y[i] * w;
        }
        const auto next = least_squares(wx, wy);
        double change = 0;
        for (std::size_t j = 0; j < beta.size(); ++j) change = std::max(change, std::abs(next[j] - beta[j]));
        beta = next;
        if (change < 1e-10) break;
    }
    return beta;
}

}  // namespace

// Depends on k_, so k_ must be set first. Two columns need 3 * (2 * 2 + 6) = 30 points.
std::int64_t Arimax::minimum_points() const { return std::max<std::int64_t>(12, 3 * (2 * k_ + 6)); }

// Fixes the coefficient order used by fitting and forecasting: intercept, current row, then the
// previous row for Dmlr only.
std::vector<double> Arimax::design(const std::vector<double>& x, const std::vector<double>& x_prev) const {
    std::vector<double> r{1.0};
    r.insert(r.end(), x.begin(), x.end());
    if (cfg_.scheme == ArimaxScheme::Dmlr) r.insert(r.end(), x_prev.begin(), x_prev.end());
    return r;
}

// Replaces the earlier fit. The shape and target checks run before the lock and the clearing, so
// input they reject leaves the existing model intact.
void Arimax::update(const std::vector<double>& y_in, const std::vector<std::vector<double>>& X_in) {
    if (!X_in.empty() && X_in.size() != y_in.size())
        throw std::invalid_argument("one exogenous row per value is needed (" + std::to_string(y_in.size()) +
                                    " values, " + std::to_string(X_in.size()) + " rows)");
    const std::size_t k = X_in.empty() ? 0 : X_in.front().size();
    for (const auto& row : X_in)
        if (row.size() != k) throw std::invalid_argument("exogenous rows differ in length");
    for (double v : y_in)
        if (!std::isfinite(v)) throw std::invalid_argument("the target series holds a value that is not finite");
    const auto guard = lock_.hold();
    clear();
    k_ = std::int64_t(k);
    // A short series is not an error: the model stays unfitted with k_ recorded. Differencing
    // costs one point, hence the extra one.
    if (std::int64_t(y_in.size()) < minimum_points() + (differencing_data() ? 1 : 0)) return;

    // Working series: as given, or first differences of target and exogenous columns.
    std::vector<double> y(y_in);
    std::vector<std::vector<double>> X = X_in.empty() ? std::vector<std::vector<double>>(y_in.size()) : X_in;
    if (differencing_data()) {
        // Runs backwards so that element t - 1 is still undifferenced when it is subtracted: 3, 5,
        // 9 becomes 3, 2, 4, and dropping the first leaves 2, 4.
        for (std::size_t t = y.size() - 1; t > 0; --t) {
            y[t] -= y[t - 1];
            for (std::size_t j = 0; j < k; ++j) X[t][j] -= X[t - 1][j];
        }
        y.erase(y.begin());
        X.erase(X.begin());
    }
    const std::size_t n = y.size();
    const std::vector<double> zeros(k, 0.0);

    std::vector<std::vector<double>> D(n);
    // The first row has no predecessor, so it stands in for its own previous row.
    for (std::size_t t = 0; t < n; ++t) D[t] = design(X[t], t ? X[t - 1] : X[t]);

    std::vector<double> u(n);
    auto residuals = [&] {
        for (std::size_t t = 0; t < n; ++t) u[t] = y[t] - dot(beta_, D[t]);
    };

    switch (cfg_.scheme) {
        case ArimaxScheme::Arimax:
        case ArimaxScheme::Dmlr: {
            beta_ = least_squares(D, y);
            residuals();
            ArimaConfig ac;
            ac.p_max = 2;
            ac.q_max = 2;
            ac.min_training_data = std::int64_t(n);
            // disable_difference takes precedence over diff_eta.
            ac.d = cfg_.disable_difference ? 0 : (cfg_.diff_eta ? 1 : -1);
            // The regression already carries an intercept.
            ac.with_mean = false;
            Arima errors(ac);
            for (std::size_t t = 0; t < n; ++t) errors.update(std::int64_t(t), u[t]);
            error_model_ = errors.serialize();
            break;
        }
        case ArimaxScheme::Palr: {
            // Response lags join the regression; the lag count is chosen by AIC.
            double best_aic = std::numeric_limits<double>::infinity();
            for (int L = 1; L <= 4; ++L) {
                std::vector<std::vector<double>> rows;
                std::vector<double> target;
                // Starts at 4 for every L, so all four candidates are scored on the same rows and
                // their AIC values are comparable.
                for (std::size_t t = 4; t < n; ++t) {
                    auto r = D[t];
                    for (int i = 1; i <= L; ++i) r.push_back(y[t - std::size_t(i)]);
                    rows.push_back(std::move(r));
                    target.push_back(y[t]);
                }
                const auto coef = least_squares(rows, target);
                double sse = 0;
                for (std::size_t i = 0; i < rows.size(); ++i) sse += std::pow(target[i] - dot(coef, rows[i]), 2);
                const double m = double(rows.size());
                const double aic = m * std::log(std::max(sse / m, 1e-300)) + 2.0 * double(coef.size());
                // The empty test accepts the first candidate whatever its score, so beta_ and ar_
                // are always filled.
                if (aic < best_aic || beta_.empty()) {
                    best_aic = aic;
                    // Splits the joint solution: with two columns and L = 2, the first three of
                    // five coefficients go to beta_ and the last two to ar_ as lags 1 and 2.
                    beta_.assign(coef.begin(), coef.begin() + std::ptrdiff_t(D[0].size()));
                    ar_.assign(coef.begin() + std::ptrdiff_t(D[0].size()), coef.end());
                }
            }
            // Four values cover the longest lag choice, on the working scale rather than the input
            // scale.
            tail_.assign(y.end() - 4, y.end());
            break;
        }
        case ArimaxScheme::Rsar: {
            beta_ = least_squares(D, y);
            residuals();
            season_ = SeasonSelector().season_length(u);
            // A season is used only if the series holds three full cycles; length 12 needs n of at
            // least 36. Zero switches the seasonal term off.
            if (season_ < 2 || std::size_t(season_) * 3 > n) season_ = 0;
            const ArFit f = fit_lags(u, 2, season_);
            ar_.assign(f.coef.begin(), f.coef.begin() + 2);
            seasonal_ar_ = season_ ? f.coef[2] : 0.0;
            // Forecasting reaches back season_ errors, and at least two for the ordinary lags.
            tail_.assign(u.end() - std::ptrdiff_t(std::max<std::int64_t>(season_, 2)), u.end());
            break;
        }
        case ArimaxScheme::Rar: {
            beta_ = huber(D, y);
            residuals();
            double best_aic = std::numeric_limits<double>::infinity();
            // Order 0 competes too; if it wins, ar_ is empty and forecasts rest on the regression
            // alone.
            for (int p = 0; p <= 3; ++p) {
                const ArFit f = fit_lags(u, p, 0);
                if (f.aic < best_aic) {
                    best_aic = f.aic;
                    ar_ = f.coef;
                }
            }
            tail_.assign(u.end() - 3, u.end());
            break;
        }
    }
    // last_x_ is on the working scale and supplies the previous row for the first step, while the
    // raw values serve to difference a new row and undo differencing.
    last_x_ = X.back();
    last_raw_x_ = X_in.empty() ? zeros : X_in.back();
    last_raw_y_ = y_in.back();
    // Set last, so an exception during fitting leaves the model uninitialised.
    fitted_ = true;
}

// Computes the whole path up to the requested step, since later steps feed on earlier ones, and
// returns only the final value. The same exogenous row is assumed to hold throughout.
double Arimax::forecast_ahead(std::int64_t steps, const std::vector<double>& row_in) const {
    const auto guard = lock_.hold();
    if (!fitted_) throw std::runtime_error("the exogenous model is not initialised yet");
    if (steps < 1) throw std::invalid_argument("steps ahead must be at least 1");
    if (steps > kMaxSteps)
        throw std::invalid_argument("an exogenous model forecasts at most " + std::to_string(kMaxSteps) +
                                    " steps ahead, not " + std::to_string(steps));
    if (std::int64_t(row_in.size()) != k_)
        throw std::invalid_argument("the model takes " + std::to_string(k_) + " exogenous values per row, not " +
                                    std::to_string(row_in.size()));
    const std::size_t h = std::size_t(steps);
    // Exogenous rows of the working series: the given row at every step, or, on differenced data,
    // its difference from the last observed row at the first step and zero after.
    std::vector<double> first(row_in), later(row_in);
    if (differencing_data()) {
        // A last observed value of 3 and a given value of 5 yield a first difference of 2, then
        // zeros because the row stays constant.
        for (std::size_t j = 0; j < std::size_t(k_); ++j) first[j] = row_in[j] - last_raw_x_[j];
        std::fill(later.begin(), later.end(), 0.0);
    }
    std::vector<double> path(h);
    // The previous row is the last fitted one at step 0, first at step 1 and later from step 2 on;
    // only Dmlr reads it.
    for (std::size_t s = 0; s < h; ++s)
        path[s] = dot(beta_, design(s ? later : first, s == 0 ? last_x_ : (s == 1 ? first : later)));

    switch (cfg_.scheme) {
        case ArimaxScheme::Arimax:
        case ArimaxScheme::Dmlr: {
            const auto model = Model::deserialize(error_model_);
            const auto errors = dynamic_cast<const Arima&>(*model).forecast_path(steps);
            for (std::size_t s = 0; s < h; ++s) path[s] += errors[s];
            break;
        }
        case ArimaxScheme::Palr: {
            std::vector<double> hist(tail_);
            for (std::size_t s = 0; s < h; ++s) {
                // The newest value sits at the end of hist, so ar_[i] meets lag i + 1. Each
                // finished forecast is appended and serves as a lag for the next step.
                for (std::size_t i = 0; i < ar_.size(); ++i) path[s] += ar_[i] * hist[hist.size() - 1 - i];
                hist.push_back(path[s]);
            }
            break;
        }
        case ArimaxScheme::Rsar:
        case ArimaxScheme::Rar: {
            std::vector<double> u(tail_);
            for (std::size_t s = 0; s < h; ++s) {
                double e = 0;
                for (std::size_t i = 0; i < ar_.size(); ++i) e += ar_[i] * u[u.size() - 1 - i];
                // u grows by one each step, so this index stays exactly one season behind the
                // value being forecast.
                if (season_ > 0) e += seasonal_ar_ * u[u.size() - std::size_t(season_)];
                u.push_back(e);
                path[s] += e;
            }
            break;
        }
    }
    if (!differencing_data()) return path.back();
    // The path holds increments here, so they are summed onto the last observed value: 100 with
    // increments 2, 1, 1 gives 104.
    return last_raw_y_ + std::accumulate(path.begin(), path.end(), 0.0);
}

bool Arimax::is_initialized() const {
    const auto guard = lock_.hold();
    return fitted_;
}

// Reflects the latest accepted update, even one too short to be fitted.
std::int64_t Arimax::exogenous_count() const {
    const auto guard = lock_.hold();
    return k_;
}

// Intercept first, in the order set by design(); empty when there is no fit.
std::vector<double> Arimax::coefficients() const {
    const auto guard = lock_.hold();
    return beta_;
}

void Arimax::reset() {
    const auto guard = lock_.hold();
    clear();
}

// Takes no lock, so callers must hold it. The configuration is kept.
void Arimax::clear() {
    fitted_ = false;
    k_ = 0;
    beta_.clear();
    ar_.clear();
    seasonal_ar_ = 0;
    season_ = 0;
    error_model_.clear();
    tail_.clear();
    last_x_.clear();
    last_raw_x_.clear();
    last_raw_y_ = 0;
}

// Shared by saving and loading, so the order of these calls is the stored format, and changing it
// breaks existing data.
void Arimax::io(Archive& a) {
    std::int32_t scheme = std::int32_t(cfg_.scheme);
    a(scheme);
    // Checked before the cast, so that a stored number outside the five schemes never reaches the
    // switches.
    if (scheme < 0 || scheme > 4) throw std::invalid_argument("serialised exogenous model is damaged");
    cfg_.scheme = ArimaxScheme(scheme);
    a(cfg_.disable_difference);
    a(cfg_.difference_all_data);
    a(cfg_.diff_eta);
    a(fitted_);
    a(k_);
    a(beta_);
    a(ar_);
    a(seasonal_ar_);
    a(season_);
    a(error_model_);
    a(tail_);
    a(last_x_);
    a(last_raw_x_);
    a(last_raw_y_);
}

std::string Arimax::serialize() const {
    const auto guard = lock_.hold();
    Archive a;
    a.header("arimax");
    // The cast is needed because io() also serves loading and is therefore not const.
    const_cast<Arimax*>(this)->io(a);
    return a.bytes();
}

Arimax Arimax::deserialize(const std::string& bytes) {
    Archive a(bytes);
    a.header("arimax");
    Arimax m;
    m.io(a);
    a.finish();
    // Runs after all bytes are consumed, so inconsistent state is rejected before a caller gets
    // the model.
    m.check();
    return m;
}

// Enforces the size relations that forecast_ahead() indexes by without testing them.
void Arimax::check() const {
    const std::string what = "exogenous model";
    auto finite = [](double x) { return std::isfinite(x); };
    auto all_finite = [&](const std::vector<double>& xs) { return std::all_of(xs.begin(), xs.end(), finite); };
    Archive::require(k_ >= 0, what, "a negative number of exogenous columns");
    // k_ may be nonzero here, since a too short update records it without fitting.
    if (!fitted_) {
        Archive::require(beta_.empty() && ar_.empty() && tail_.empty() && last_x_.empty() && last_raw_x_.empty() &&
                             error_model_.empty(),
                         what, "a state without a fit");
        return;
    }
    const auto k = std::size_t(k_);
    const bool lagged = cfg_.scheme == ArimaxScheme::Dmlr;
    // Matches design(): two columns give 3 coefficients, or 5 under Dmlr.
    Archive::require(beta_.size() == 1 + k * (lagged ? 2 : 1) && last_x_.size() == k && last_raw_x_.size() == k, what,
                     "coefficients or rows that do not fit the exogenous columns");
    Archive::require(all_finite(beta_) && all_finite(ar_) && all_finite(tail_) && all_finite(last_x_) &&
                         all_finite(last_raw_x_) && finite(seasonal_ar_) && finite(last_raw_y_),
                     what, "a parameter or state that is not finite");
    switch (cfg_.scheme) {
        case ArimaxScheme::Arimax:
        case ArimaxScheme::Dmlr:
            Archive::require(Archive::peek_kind(error_model_) == "arima", what, "an error model that is not an ARIMA model");
            Archive::require(Model::deserialize(error_model_)->is_initialized(), what, "an error model without a fit");
            break;
        case ArimaxScheme::Palr:
            Archive::require(ar_.size() <= 4 && tail_.size() == 4, what,
                             "response lags that do not fit the stored values");
            break;
        case ArimaxScheme::Rsar:
            // The tail must reach back a full season: 12 errors for season 12, and 2 when there is
            // none.
            Archive::require(ar_.size() == 2 && season_ >= 0 && std::int64_t(tail_.size()) == std::max<std::int64_t>(season_, 2),
                             what, "error lags that do not fit the stored errors");
            break;
        case ArimaxScheme::Rar:
            Archive::require(ar_.size() <= 3 && tail_.size() == 3, what, "error lags that do not fit the stored errors");
            break;
    }
}

}  // namespace divevi::forecast
