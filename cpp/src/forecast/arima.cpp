#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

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

double binomial(int n, int k) {
    double c = 1;
    for (int i = 1; i <= k; ++i) c = c * double(n - k + i) / double(i);
    return c;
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

int Arima::choose_d(const std::vector<double>& y, int max_d) {
    auto variance = [](const std::vector<double>& v) {
        if (v.size() < 2) return std::numeric_limits<double>::infinity();
        const double m = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
        double s = 0;
        for (double x : v) s += (x - m) * (x - m);
        return s / double(v.size() - 1);
    };
    int best = 0;
    double best_var = variance(y);
    for (int d = 1; d <= max_d; ++d) {
        const double v = variance(difference(y, d));
        // A difference must lower the variance clearly to be kept.
        if (v < 0.9 * best_var) {
            best = d;
            best_var = v;
        } else {
            break;
        }
    }
    return best;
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
    fit.bic = n_eff * std::log(std::max(fit.sigma2, 1e-300)) + std::log(n_eff) * params;
    return fit;
}

std::int64_t Arima::training_size() const {
    if (cfg_.min_training_data >= 1) return cfg_.min_training_data;
    return std::max<std::int64_t>(30, 10 * (cfg_.p_max + cfg_.q_max + 1));
}

void Arima::fit() {
    if (cfg_.p_min < 0 || cfg_.q_min < 0 || cfg_.p_max < cfg_.p_min || cfg_.q_max < cfg_.q_min)
        throw std::invalid_argument("ARIMA order bounds need 0 <= p_min <= p_max and 0 <= q_min <= q_max");
    const int d = cfg_.d >= 0 ? int(cfg_.d) : choose_d(sample_);
    const auto w = difference(sample_, d);
    const bool with_mean = cfg_.with_mean && d == 0;
    Fit best;
    bool found = false;
    int best_p = 0, best_q = 0;
    for (auto p = cfg_.force_model ? cfg_.p_max : cfg_.p_min; p <= cfg_.p_max; ++p) {
        for (auto q = cfg_.force_model ? cfg_.q_max : cfg_.q_min; q <= cfg_.q_max; ++q) {
            // Keep at least three points per parameter.
            if (std::size_t(3 * (p + q + 1)) > w.size() && found) continue;
            if (w.size() <= std::size_t(p + 1)) continue;
            const int common = cfg_.force_model ? int(p) : int(std::min<std::int64_t>(cfg_.p_max, std::int64_t(w.size()) / 3));
            Fit f = fit_arma(w, int(p), int(q), with_mean, common);
            if (!found || f.bic < best.bic) {
                best = f;
                best_p = int(p);
                best_q = int(q);
                found = true;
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
    for (int k = 1; k <= d_; ++k) w += ((k % 2) ? -1.0 : 1.0) * binomial(int(d_), k) * raw_[raw_.size() - std::size_t(k)];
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

double Arima::predict(int h) const {
    std::deque<double> x;
    for (double w : w_) x.push_back(w - mu_);
    std::deque<double> e(eps_);
    std::vector<double> raw(raw_.begin(), raw_.end());
    double y = 0;
    for (int k = 1; k <= h; ++k) {
        double pred = 0;
        for (std::size_t i = 0; i < phi_.size() && i < x.size(); ++i) pred += phi_[i] * x[i];
        for (std::size_t j = 0; j < theta_.size() && j < e.size(); ++j) pred += theta_[j] * e[j];
        x.push_front(pred);
        e.push_front(0.0);
        const double w = pred + mu_;
        y = w;
        for (int j = 1; j <= d_; ++j) y -= ((j % 2) ? -1.0 : 1.0) * binomial(int(d_), j) * raw[raw.size() - std::size_t(j)];
        if (d_ > 0) {
            raw.push_back(y);
            raw.erase(raw.begin());
        }
    }
    return y;
}

double Arima::variance_factor(int h) const {
    // Psi weights of theta(B) / (phi(B) (1 - B)^d).
    std::vector<double> phi_star(phi_.size() + std::size_t(d_), 0.0);
    std::vector<double> poly{1.0};  // 1 - sum phi B^j, then times (1 - B)^d
    for (double v : phi_) poly.push_back(-v);
    for (int k = 0; k < d_; ++k) {
        std::vector<double> next(poly.size() + 1, 0.0);
        for (std::size_t i = 0; i < poly.size(); ++i) {
            next[i] += poly[i];
            next[i + 1] -= poly[i];
        }
        poly = next;
    }
    for (std::size_t i = 1; i < poly.size(); ++i) phi_star[i - 1] = -poly[i];
    std::vector<double> psi(std::size_t(h), 0.0);
    double total = 0;
    for (int j = 0; j < h; ++j) {
        double v = j == 0 ? 1.0 : (std::size_t(j) <= theta_.size() ? theta_[std::size_t(j - 1)] : 0.0);
        for (std::size_t i = 1; i <= phi_star.size() && i <= std::size_t(j); ++i) v += phi_star[i - 1] * psi[std::size_t(j) - i];
        psi[std::size_t(j)] = v;
        total += v * v;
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

}  // namespace divevi::forecast
