#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

namespace {

// Partial autocorrelations in (-1, 1) to the coefficients of a stationary AR
// polynomial 1 - sum phi_j B^j.
std::vector<double> stationary_from_partial(const std::vector<double>& r) {
    std::vector<double> phi(r.size()), prev;
    for (std::size_t k = 0; k < r.size(); ++k) {
        prev.assign(phi.begin(), phi.begin() + std::ptrdiff_t(k));
        phi[k] = r[k];
        for (std::size_t j = 0; j < k; ++j) phi[j] = prev[j] - r[k] * prev[k - 1 - j];
    }
    return phi;
}

double binomial(std::int64_t n, std::int64_t k) {
    double c = 1;
    for (std::int64_t i = 1; i <= k; ++i) c = c * double(n - k + i) / double(i);
    return c;
}

// Forecast horizons up to this many steps are computed step by step. Beyond, the recursion runs
// until the stationary part (the differenced series less its mean, and the weights of the ARMA part)
// has died away, after which what is left is a polynomial in the horizon, summed in closed form.
// A recursion that has not settled after kSettleSteps (roots near the unit circle) takes the rest
// by powers of its matrix: the forecasts of the whole recursion, the weights of a model without
// differencing. What neither reaches is iterated up to kMaxIteratedSteps, and refused beyond.
constexpr std::int64_t kDirectSteps = 4096;
constexpr std::int64_t kSettleSteps = 1'000'000;
constexpr std::int64_t kMaxIteratedSteps = 20'000'000;
constexpr Eigen::Index kMaxPoweredState = 256;
// The stationary part counts as settled below this share of the series' own scale.
constexpr double kSettled = 1e-13;
// The order search fits at most this many AR terms and this many MA terms, whatever the bounds
// say: every further order multiplies the fits, and every fit grows with its order.
constexpr std::int64_t kMaxOrder = 5;
// A bound chosen from the data (-1): one term per ten points, at least one, at most kMaxOrder.
constexpr std::int64_t kPointsPerDataOrder = 10;
// Several forecasts are taken from one recursion when its length stays within this many steps
// beyond a few per forecast asked for.
constexpr std::int64_t kPathSlack = 4096;

void refuse_horizon(std::int64_t h) {
    throw std::invalid_argument("this ARIMA model does not settle within " + std::to_string(kMaxIteratedSteps) +
                                " steps, so it cannot forecast " + std::to_string(h) + " steps ahead");
}

// A^n v by repeated squaring.
Eigen::VectorXd power_times(const Eigen::MatrixXd& A, std::int64_t n, Eigen::VectorXd v) {
    Eigen::MatrixXd M = A;
    while (n > 0) {
        if (n & 1) v = M * v;
        n >>= 1;
        if (n > 0) M = M * M;
    }
    return v;
}

// The sum over k < n of A^k S A'^k, by doubling the number of terms along the bits of n (for a
// stationary A, whose powers do not grow).
Eigen::MatrixXd power_sum(const Eigen::MatrixXd& A, const Eigen::MatrixXd& S, std::int64_t n) {
    const Eigen::Index k = A.rows();
    Eigen::MatrixXd G = Eigen::MatrixXd::Zero(k, k), P = Eigen::MatrixXd::Identity(k, k);  // P = A^(terms so far)
    for (int bit = 62; bit >= 0; --bit) {
        G += P * G * P.transpose();
        P = P * P;
        if ((n >> bit) & 1) {
            G += P * S * P.transpose();
            P = A * P;
        }
    }
    return G;
}

// v with x put in front and its oldest entry dropped (nothing for an empty v).
void push_front(std::vector<double>& v, double x) {
    if (v.empty()) return;
    std::copy_backward(v.begin(), v.end() - 1, v.end());
    v[0] = x;
}

// c_j of the d-fold integration y_t = w_t + sum_j c_j y_(t-j), j = 1 .. d.
std::vector<double> integration_weights(std::int64_t d) {
    std::vector<double> c(std::size_t(std::max<std::int64_t>(d, 0)));
    for (std::size_t j = 0; j < c.size(); ++j) c[j] = ((j + 1) % 2 ? 1.0 : -1.0) * binomial(d, std::int64_t(j + 1));
    return c;
}

// Whether what is left of the stationary part lies below kSettled of the scale (at least `floor`)
// of the integrated values.
bool settled(const std::vector<double>& stationary, const std::vector<double>& integrated, double floor) {
    double scale = floor, left = 0.0;
    for (double v : integrated) scale = std::max(scale, std::abs(v));
    for (double v : stationary) left = std::max(left, std::abs(v));
    return left <= kSettled * scale;
}

// binom(n, k) for a possibly huge n, in doubles.
double choose(double n, std::int64_t k) {
    double c = 1.0;
    for (std::int64_t i = 0; i < k; ++i) c *= (n - double(i)) / double(i + 1);
    return c;
}

// Backward differences nabla^i of a series given newest first (`last`), i = 0 .. size - 1.
std::vector<double> backward_differences(const std::vector<double>& last) {
    std::vector<double> g(last.size());
    for (std::size_t i = 0; i < last.size(); ++i) {
        double v = 0.0;
        for (std::size_t l = 0; l <= i; ++l) v += ((l % 2) ? -1.0 : 1.0) * binomial(std::int64_t(i), std::int64_t(l)) * last[l];
        g[i] = v;
    }
    return g;
}

// The value m >= 1 steps after the newest of `g` (its backward differences) for a series whose
// difference of order g.size() is `top` from here on (Newton's formula, exact for polynomials).
double extrapolate(const std::vector<double>& g, double top, double m) {
    double v = 0.0;
    for (std::size_t i = 0; i < g.size(); ++i) v += choose(m + double(i) - 1.0, std::int64_t(i)) * g[i];
    return v + choose(m + double(g.size()) - 1.0, std::int64_t(g.size())) * top;
}

}  // namespace

std::vector<double> Arima::difference(const std::vector<double>& y, int d) {
    std::vector<double> w(y);
    for (int k = 0; k < d; ++k) {
        if (w.size() < 2) return {};
        for (std::size_t i = 0; i + 1 < w.size(); ++i) w[i] = w[i + 1] - w[i];
        w.pop_back();
    }
    return w;
}

double Arima::kpss_level(const std::vector<double>& y) {
    const std::size_t n = y.size();
    if (n < 2) return 0.0;
    const double mean = std::accumulate(y.begin(), y.end(), 0.0) / double(n);
    std::vector<double> e(n);
    for (std::size_t t = 0; t < n; ++t) e[t] = y[t] - mean;
    double partial = 0.0, eta = 0.0, s2 = 0.0;
    for (double v : e) {
        partial += v;
        eta += partial * partial;
        s2 += v * v;
    }
    // Long-run variance with Bartlett weights over the short lag window trunc(4 (n / 100)^(1/4)).
    const auto lags = std::min<std::size_t>(std::size_t(4.0 * std::pow(double(n) / 100.0, 0.25)), n - 1);
    for (std::size_t l = 1; l <= lags; ++l) {
        double c = 0.0;
        for (std::size_t t = l; t < n; ++t) c += e[t] * e[t - l];
        s2 += 2.0 * (1.0 - double(l) / double(lags + 1)) * c;
    }
    const double scale = std::max(std::abs(mean), 1.0);
    // A series without variation (to rounding) is stationary.
    if (!(s2 > 1e-24 * double(n) * scale * scale)) return 0.0;
    return (eta / (double(n) * double(n))) / (s2 / double(n));
}

int Arima::choose_d(const std::vector<double>& y, int max_d) {
    // Difference while the KPSS test rejects a stationary level at 5 %.
    constexpr double kCritical5 = 0.463;
    int d = 0;
    std::vector<double> w(y);
    while (d < max_d && w.size() > 2 && kpss_level(w) > kCritical5) {
        w = difference(w, 1);
        ++d;
    }
    return d;
}

Arima::Fit Arima::fit_arma(const std::vector<double>& w, int p, int q, bool with_mean, int start) {
    const std::size_t from = std::size_t(std::max(start, p));
    Fit fit;
    const std::size_t n = w.size();
    fit.mu = with_mean && n ? std::accumulate(w.begin(), w.end(), 0.0) / double(n) : 0.0;
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = w[i] - fit.mu;
    std::vector<double> e(n);
    auto css = [&](const std::vector<double>& phi, const std::vector<double>& theta) {
        double s = 0;
        for (std::size_t t = 0; t < n; ++t) {
            double pred = 0;
            if (t < std::size_t(p)) {
                e[t] = 0;
                continue;
            }
            for (int i = 0; i < p; ++i) pred += phi[std::size_t(i)] * x[t - 1 - std::size_t(i)];
            for (int j = 0; j < q && std::size_t(j) < t; ++j) pred += theta[std::size_t(j)] * e[t - 1 - std::size_t(j)];
            e[t] = x[t] - pred;
            if (t >= from) s += e[t] * e[t];
        }
        return s;
    };
    auto unpack = [&](const std::vector<double>& u, std::vector<double>& phi, std::vector<double>& theta) {
        std::vector<double> r(static_cast<std::size_t>(p)), s(static_cast<std::size_t>(q));
        for (int i = 0; i < p; ++i) r[std::size_t(i)] = std::tanh(u[std::size_t(i)]);
        for (int j = 0; j < q; ++j) s[std::size_t(j)] = std::tanh(u[std::size_t(p + j)]);
        phi = stationary_from_partial(r);
        theta = stationary_from_partial(s);
        for (double& v : theta) v = -v;  // 1 + sum theta_j B^j invertible
    };
    std::vector<double> phi, theta;
    const std::size_t k = std::size_t(p + q);
    std::vector<double> u0(k, 0.0), step(k, 0.3);
    // Start the AR part from the lag-1 autocorrelation.
    if (p > 0 && n > 2) {
        double num = 0, den = 0;
        for (std::size_t t = 1; t < n; ++t) num += x[t] * x[t - 1];
        for (std::size_t t = 0; t < n; ++t) den += x[t] * x[t];
        if (den > 0) u0[0] = std::atanh(std::clamp(num / den, -0.95, 0.95));
    }
    auto objective = [&](const std::vector<double>& u) {
        unpack(u, phi, theta);
        return css(phi, theta);
    };
    Minimum best = nelder_mead(objective, u0, step, 400 * int(k + 1), 1e-12);
    // A restart from the optimum escapes early simplex collapse.
    if (k > 1) best = nelder_mead(objective, best.x, std::vector<double>(k, 0.1), 400 * int(k + 1), 1e-12);
    unpack(best.x, fit.phi, fit.theta);
    fit.css = css(fit.phi, fit.theta);
    const double n_eff = double(n > from ? n - from : 1);
    fit.sigma2 = fit.css / n_eff;
    const double params = double(p + q + (with_mean ? 1 : 0) + 1);
    // Hannan-Quinn: consistent like BIC, with a penalty (2 ln ln n per parameter) that lets an
    // order that carries a cycle into the forecasts in (sunspots: ARMA(3, 3), where BIC's
    // ln n keeps an AR(2) whose forecasts die out to the mean within a cycle).
    fit.criterion = n_eff * std::log(std::max(fit.sigma2, 1e-300)) + 2.0 * std::log(std::log(std::max(n_eff, 3.0))) * params;
    return fit;
}

std::int64_t Arima::max_order() { return kMaxOrder; }

bool Arima::bounds_valid(const ArimaConfig& c) {
    auto valid = [](std::int64_t low, std::int64_t high) {
        return low >= 0 && low <= kMaxOrder && (high == kOrderFromData || high >= low);
    };
    return valid(c.p_min, c.p_max) && valid(c.q_min, c.q_max);
}

std::int64_t Arima::order_limit(std::int64_t low, std::int64_t high, std::int64_t points) {
    if (high == kOrderFromData) high = std::clamp<std::int64_t>(points / kPointsPerDataOrder, 1, kMaxOrder);
    return std::max(low, std::min({high, kMaxOrder, std::max<std::int64_t>(points, 0)}));
}

std::int64_t Arima::training_size() const {
    if (cfg_.min_training_data >= 1) return cfg_.min_training_data;
    // The orders searched, whatever the bounds say (a bound from the data counts as the cap).
    auto searched = [](std::int64_t high) { return high == kOrderFromData ? kMaxOrder : std::min(high, kMaxOrder); };
    return std::max<std::int64_t>(30, 10 * (searched(cfg_.p_max) + searched(cfg_.q_max) + 1));
}

void Arima::fit() {
    if (!bounds_valid(cfg_))
        throw std::invalid_argument("ARIMA order bounds need 0 <= p_min <= p_max and 0 <= q_min <= q_max (a maximum "
                                    "of -1: chosen from the data), with minimums of at most " +
                                    std::to_string(kMaxOrder));
    if (cfg_.force_model && (cfg_.p_max > kMaxOrder || cfg_.q_max > kMaxOrder))
        throw std::invalid_argument("a forced ARIMA order has at most " + std::to_string(kMaxOrder) +
                                    " AR and " + std::to_string(kMaxOrder) + " MA terms");
    const int d = cfg_.d >= 0 ? int(std::min<std::int64_t>(cfg_.d, std::int64_t(sample_.size()))) : choose_d(sample_);
    const auto w = difference(sample_, d);
    // A constant: the mean without differencing; after one difference a drift, kept where it
    // earns its parameter (a series with a trend, such as co2, goes on rising; without the drift
    // its forecasts level off).
    std::vector<bool> means{cfg_.with_mean && d == 0};
    if (cfg_.with_mean && d == 1) means.push_back(true);
    Fit best;
    bool found = false;
    int best_p = 0, best_q = 0;
    // Orders beyond the points at hand or beyond the cap are never fitted, so the search ends
    // with the data and with the cap.
    const auto points = std::int64_t(w.size());
    const std::int64_t p_last = order_limit(cfg_.p_min, cfg_.p_max, points);
    const std::int64_t q_last = order_limit(cfg_.q_min, cfg_.q_max, points);
    for (auto p = cfg_.force_model ? p_last : cfg_.p_min; p <= p_last; ++p) {
        for (auto q = cfg_.force_model ? q_last : cfg_.q_min; q <= q_last; ++q) {
            // Keep at least three points per parameter.
            if (3 * (p + q + 1) > points && found) continue;
            if (points <= p + 1) continue;
            const int common = cfg_.force_model ? int(p) : int(std::min<std::int64_t>(p_last, points / 3));
            for (const bool with_mean : means) {
                Fit f = fit_arma(w, int(p), int(q), with_mean, common);
                if (!found || f.criterion < best.criterion) {
                    best = f;
                    best_p = int(p);
                    best_q = int(q);
                    found = true;
                }
            }
        }
    }
    if (!found) throw std::invalid_argument("too few points to fit an ARIMA model of the given order");
    (void)best_p;
    (void)best_q;
    d_ = d;
    phi_ = best.phi;
    theta_ = best.theta;
    mu_ = best.mu;
    sigma2_ = best.sigma2;
    fitted_ = true;
    raw_.clear();
    w_.clear();
    eps_.clear();
    const auto sample = std::move(sample_);
    sample_.clear();
    for (double y : sample) push(y);
}

void Arima::push(double y) {
    if (std::int64_t(raw_.size()) < d_) {
        raw_.push_back(y);
        return;
    }
    double w = y;
    for (std::int64_t k = 1; k <= d_; ++k) w += ((k % 2) ? -1.0 : 1.0) * binomial(d_, k) * raw_[raw_.size() - std::size_t(k)];
    double pred = 0;
    for (std::size_t i = 0; i < phi_.size() && i < w_.size(); ++i) pred += phi_[i] * (w_[i] - mu_);
    for (std::size_t j = 0; j < theta_.size() && j < eps_.size(); ++j) pred += theta_[j] * eps_[j];
    const double e = w_.size() >= phi_.size() ? (w - mu_) - pred : 0.0;
    w_.push_front(w);
    if (w_.size() > phi_.size()) w_.pop_back();
    if (!theta_.empty()) {
        eps_.push_front(e);
        if (eps_.size() > theta_.size()) eps_.pop_back();
    }
    if (d_ > 0) {
        raw_.push_back(y);
        raw_.pop_front();
    }
}

void Arima::absorb(double value) {
    if (!fitted_) {
        sample_.push_back(value);
        if (std::int64_t(sample_.size()) >= training_size()) fit();
        return;
    }
    push(value);
}

double Arima::predict(std::int64_t h) const { return forecast_steps(h, nullptr); }

std::vector<double> Arima::forecast_path(std::int64_t h) const {
    const auto guard = hold();
    if (!fitted_) throw std::runtime_error("the forecasting model is not initialised yet");
    if (h > kMaxIteratedSteps) refuse_horizon(h);
    std::vector<double> path;
    path.reserve(std::size_t(std::max<std::int64_t>(h, 0)));
    forecast_steps(h, &path);
    return path;
}

std::vector<double> Arima::predict_steps(const std::vector<std::int64_t>& steps) const {
    std::int64_t last = 0;
    for (std::int64_t h : steps) last = std::max(last, h);
    const auto asked = std::int64_t(steps.size());
    // One recursion serves every step when it is not much longer than the forecasts asked for.
    if (last > kMaxIteratedSteps || last > kPathSlack + 4 * asked) return Model::predict_steps(steps);
    std::vector<double> path;
    path.reserve(std::size_t(last));
    forecast_steps(last, &path);
    std::vector<double> out(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) out[i] = path[std::size_t(std::max<std::int64_t>(steps[i], 1) - 1)];
    return out;
}

double Arima::forecast_steps(std::int64_t h, std::vector<double>* path) const {
    // The recursion in fixed space: centred differenced values and innovations newest first,
    // zero beyond what the model holds, and the last d raw values newest first.
    const std::size_t p = phi_.size(), q = theta_.size(), d = std::size_t(d_);
    std::vector<double> x(p, 0.0), e(q, 0.0), r(d, 0.0);
    const std::vector<double> c = integration_weights(d_);
    for (std::size_t i = 0; i < p && i < w_.size(); ++i) x[i] = w_[i] - mu_;
    for (std::size_t j = 0; j < q && j < eps_.size(); ++j) e[j] = eps_[j];
    for (std::size_t j = 0; j < d; ++j) r[j] = raw_[raw_.size() - 1 - j];
    auto step = [&] {
        double pred = 0;
        for (std::size_t i = 0; i < p; ++i) pred += phi_[i] * x[i];
        for (std::size_t j = 0; j < q; ++j) pred += theta_[j] * e[j];
        push_front(x, pred);
        push_front(e, 0.0);
        double y = pred + mu_;
        for (std::size_t j = 0; j < d; ++j) y += c[j] * r[j];
        push_front(r, y);
        return y;
    };
    const bool far = !path && h > kDirectSteps;
    const auto state = Eigen::Index(p + d + 1);
    double y = 0;
    for (std::int64_t k = 1; k <= h; ++k) {
        y = step();
        if (path) path->push_back(y);
        if (far && k >= std::int64_t(q) && settled(x, r, std::max(1.0, std::abs(mu_)))) {
            // From here on every difference of order d is the mean: y is a polynomial in the horizon.
            if (d == 0) return mu_;
            return extrapolate(backward_differences(r), mu_, double(h - k));
        }
        if (far && k == kSettleSteps && k >= std::int64_t(q) && h > k && state <= kMaxPoweredState) {
            // The innovations are spent: the rest is linear in (x, r, 1).
            Eigen::MatrixXd A = Eigen::MatrixXd::Zero(state, state);
            Eigen::VectorXd v(state);
            const auto P = Eigen::Index(p), D = Eigen::Index(d);
            for (Eigen::Index i = 0; i < P; ++i) {
                A(0, i) = phi_[std::size_t(i)];
                if (i > 0) A(i, i - 1) = 1.0;
                v(i) = x[std::size_t(i)];
            }
            for (Eigen::Index j = 0; j < D; ++j) {
                if (j > 0) A(P + j, P + j - 1) = 1.0;
                A(P, P + j) = c[std::size_t(j)];
                v(P + j) = r[std::size_t(j)];
            }
            if (D > 0) {
                for (Eigen::Index i = 0; i < P; ++i) A(P, i) = phi_[std::size_t(i)];
                A(P, state - 1) = mu_;
            }
            A(state - 1, state - 1) = 1.0;
            v(state - 1) = 1.0;
            const Eigen::VectorXd out = power_times(A, h - k, v);
            return D > 0 ? out(P) : (P > 0 ? out(0) : 0.0) + mu_;
        }
        if (k == kMaxIteratedSteps && h > k) refuse_horizon(h);
    }
    return y;
}

double Arima::variance_factor(std::int64_t h) const {
    // Psi weights of theta(B) / (phi(B) (1 - B)^d): those of the ARMA part, psi'_0 = 1,
    // psi'_j = theta_j + sum phi_i psi'_(j-i), integrated d times: psi_j = psi'_j + sum c_l psi_(j-l).
    const std::size_t p = phi_.size(), q = theta_.size(), d = std::size_t(d_);
    std::vector<double> arma(p, 0.0), integrated(d, 0.0);  // newest first
    const std::vector<double> c = integration_weights(d_);
    auto next_weight = [&](std::int64_t j) {
        double v = j == 0 ? 1.0 : (std::size_t(j) <= q ? theta_[std::size_t(j - 1)] : 0.0);
        for (std::size_t i = 0; i < p; ++i) v += phi_[i] * arma[i];
        push_front(arma, v);
        double w = v;
        for (std::size_t l = 0; l < d; ++l) w += c[l] * integrated[l];
        push_front(integrated, w);
        return w;
    };
    const bool far = h > kDirectSteps;
    double total = 0;
    for (std::int64_t j = 0; j < h; ++j) {
        const double v = next_weight(j);
        total += v * v;
        if (far && j >= std::int64_t(q) && settled(arma, integrated, 1.0)) {
            // The remaining weights (j + m, m = 1 .. n) follow a polynomial of degree d - 1 in m;
            // their squares, of degree 2d - 2, are summed by Newton's forward-difference series.
            const double n = double(h - 1 - j);
            if (d == 0 || n <= 0) return total;
            const auto g = backward_differences(integrated);
            const std::size_t degree = 2 * d - 2;
            std::vector<double> diffs(degree + 1);
            for (std::size_t m = 0; m <= degree; ++m) {
                const double w = extrapolate(g, 0.0, double(m + 1));
                diffs[m] = w * w;
            }
            double tail = 0.0;
            for (std::size_t i = 0; i <= degree; ++i) {
                tail += choose(n, std::int64_t(i + 1)) * diffs[0];
                for (std::size_t m = 0; m + 1 < diffs.size() - i; ++m) diffs[m] = diffs[m + 1] - diffs[m];
            }
            return total + tail;
        }
        if (far && d == 0 && j + 1 == kSettleSteps && j >= std::int64_t(q) && h > j + 1 && Eigen::Index(p) <= kMaxPoweredState && p > 0) {
            // Without differencing the weights from here on are e1' A^k s for the stationary
            // companion A of the autoregression: their squares sum to e1' A G A' e1.
            const auto P = Eigen::Index(p);
            Eigen::MatrixXd A = Eigen::MatrixXd::Zero(P, P);
            Eigen::VectorXd s(P);
            for (Eigen::Index i = 0; i < P; ++i) {
                A(0, i) = phi_[std::size_t(i)];
                if (i > 0) A(i, i - 1) = 1.0;
                s(i) = arma[std::size_t(i)];
            }
            const Eigen::MatrixXd G = power_sum(A, s * s.transpose(), h - 1 - j);
            const Eigen::VectorXd top = A.row(0).transpose();
            return total + top.dot(G * top);
        }
        if (j + 1 == kMaxIteratedSteps && h > j + 1) refuse_horizon(h);
    }
    return total;
}

std::int64_t Arima::refit_window() const { return refit_window_for(training_size()); }

void Arima::refit(const std::vector<double>& recent) {
    if (std::int64_t(recent.size()) < training_size()) return;
    Arima before(*this);
    sample_ = recent;
    try {
        fit();
    } catch (const std::exception&) {
        *this = before;
    }
}

void Arima::clear() {
    sample_.clear();
    fitted_ = false;
    d_ = 0;
    phi_.clear();
    theta_.clear();
    mu_ = sigma2_ = 0;
    raw_.clear();
    w_.clear();
    eps_.clear();
}

void Arima::io(Archive& a) {
    a(cfg_.p_min);
    a(cfg_.p_max);
    a(cfg_.q_min);
    a(cfg_.q_max);
    a(cfg_.d);
    a(cfg_.min_training_data);
    a(cfg_.force_model);
    a(cfg_.with_mean);
    a(sample_);
    a(fitted_);
    a(d_);
    a(phi_);
    a(theta_);
    a(mu_);
    a(sigma2_);
    a(raw_);
    a(w_);
    a(eps_);
}

void Arima::check() const {
    const std::string what = "ARIMA model";
    auto finite = [](double x) { return std::isfinite(x); };
    auto all_finite = [&](const auto& xs) { return std::all_of(xs.begin(), xs.end(), finite); };
    // Minimums beyond the cap are refused when a fit is due, not when a form is read.
    auto ordered = [](std::int64_t low, std::int64_t high) { return low >= 0 && (high == kOrderFromData || high >= low); };
    Archive::require(ordered(cfg_.p_min, cfg_.p_max) && ordered(cfg_.q_min, cfg_.q_max), what, "order bounds out of order");
    Archive::require(all_finite(sample_), what, "a training value that is not finite");
    if (!fitted_) {
        Archive::require(phi_.empty() && theta_.empty() && raw_.empty() && w_.empty() && eps_.empty() && d_ == 0,
                         what, "a state without a fit");
        Archive::require(std::int64_t(sample_.size()) < training_size(), what, "a full training sample without a fit");
        return;
    }
    Archive::require(sample_.empty(), what, "a training sample beside the fit");
    Archive::require(d_ >= 0 && (cfg_.d >= 0 ? d_ <= cfg_.d : d_ <= 2), what, "a differencing order outside its bounds");
    Archive::require(std::int64_t(raw_.size()) == d_, what, "not one stored value per difference");
    // A form fitted before the cap may hold orders up to its bounds: it is read as it is.
    auto within = [](std::size_t order, std::int64_t low, std::int64_t high) {
        const std::int64_t most = high == kOrderFromData ? std::max(low, kMaxOrder) : high;
        return std::int64_t(order) <= most;
    };
    Archive::require(within(phi_.size(), cfg_.p_min, cfg_.p_max) && within(theta_.size(), cfg_.q_min, cfg_.q_max), what,
                     "an order beyond its bounds");
    Archive::require(w_.size() <= phi_.size() && eps_.size() <= theta_.size(), what,
                     "more lagged values than the order uses");
    Archive::require(all_finite(phi_) && all_finite(theta_) && all_finite(raw_) && all_finite(w_) && all_finite(eps_) &&
                         finite(mu_) && finite(sigma2_) && sigma2_ >= 0.0,
                     what, "a parameter or state that is not finite");
}

}  // namespace divevi::forecast
