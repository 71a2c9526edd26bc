#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

namespace {
double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }
double logit(double p) { return std::log(p / (1.0 - p)); }
double mean(const std::vector<double>& y, std::size_t from, std::size_t to) {
    return std::accumulate(y.begin() + std::ptrdiff_t(from), y.begin() + std::ptrdiff_t(to), 0.0) / double(to - from);
}
}  // namespace

double HoltWinters::filter(const std::vector<double>& y, std::int64_t m, bool mult, double alpha, double beta,
                           double gamma, double l0, double b0, const std::vector<double>& s0, Path* path) {
    std::vector<double> s(s0);
    if (m < 1 || std::int64_t(s.size()) != m) throw std::invalid_argument("one initial seasonal value per season step");
    double l = l0, b = b0, sse = 0.0;
    if (path) {
        path->level.resize(y.size());
        path->trend.resize(y.size());
        path->season.resize(y.size());
    }
    const bool seasonal = m > 1;
    for (std::size_t t = 0; t < y.size(); ++t) {
        double& st = s[t % std::size_t(m)];
        const double prev = l + b;
        const double fc = seasonal ? (mult ? prev * st : prev + st) : prev;
        const double e = y[t] - fc;
        sse += e * e;
        const double deseason = seasonal ? (mult ? y[t] / st : y[t] - st) : y[t];
        const double nl = alpha * deseason + (1.0 - alpha) * prev;
        b = beta * (nl - l) + (1.0 - beta) * b;
        if (seasonal) st = gamma * (mult ? y[t] / prev : y[t] - prev) + (1.0 - gamma) * st;
        l = nl;
        if (path) {
            path->level[t] = l;
            path->trend[t] = b;
            path->season[t] = seasonal ? st : (mult ? 1.0 : 0.0);
        }
    }
    return sse;
}

void HoltWinters::absorb(double value) {
    if (cfg_.multiplicative && !(value > 0.0))
        throw std::invalid_argument("multiplicative Holt-Winters takes positive values only");
    if (!fitted_) {
        sample_.push_back(value);
        if (std::int64_t(sample_.size()) >= std::max<std::int64_t>(cfg_.training_size, 4)) fit();
        return;
    }
    const bool seasonal = m_ > 1;
    const double st = seasonal ? season_.front() : (cfg_.multiplicative ? 1.0 : 0.0);
    const double prev = level_ + trend_;
    const double deseason = cfg_.multiplicative ? value / st : value - st;
    const double nl = alpha_ * deseason + (1.0 - alpha_) * prev;
    trend_ = beta_ * (nl - level_) + (1.0 - beta_) * trend_;
    if (seasonal) {
        season_.pop_front();
        season_.push_back(gamma_ * (cfg_.multiplicative ? value / prev : value - prev) + (1.0 - gamma_) * st);
    }
    level_ = nl;
}

double HoltWinters::predict(int h) const {
    const double base = level_ + double(h) * trend_;
    if (m_ <= 1) return base;
    const double st = season_[std::size_t((h - 1) % m_)];
    return cfg_.multiplicative ? base * st : base + st;
}

void HoltWinters::fit() {
    const auto& y = sample_;
    const std::size_t n = y.size();
    std::int64_t m = cfg_.season_length;
    if (m <= 0 || cfg_.compute_seasonality) m = SeasonSelector().season_length(y);
    if (m < 2 || std::size_t(m) > n) m = 1;
    const bool mult = cfg_.multiplicative;

    double l0, b0;
    std::vector<double> s0(std::size_t(m), mult ? 1.0 : 0.0);
    if (m > 1) {
        l0 = mean(y, 0, std::size_t(m));
        b0 = n >= std::size_t(2 * m) ? (mean(y, std::size_t(m), std::size_t(2 * m)) - l0) / double(m) : 0.0;
        for (std::size_t i = 0; i < std::size_t(m); ++i) s0[i] = mult ? y[i] / l0 : y[i] - l0;
    } else {
        l0 = y[0];
        b0 = y[1] - y[0];
    }

    // Smoothing constants through a logistic map; the initial level and trend are fitted too.
    std::vector<bool> free{cfg_.alpha < 0, cfg_.beta < 0, cfg_.gamma < 0 && m > 1};
    const double fixed[3] = {cfg_.alpha, cfg_.beta, m > 1 ? cfg_.gamma : 0.0};
    const double start[3] = {0.3, 0.05, 0.1};
    const double scale = std::max(1e-8, std::abs(l0) * 0.1 + 1e-3);
    std::vector<double> x0, step;
    for (int i = 0; i < 3; ++i)
        if (free[std::size_t(i)]) {
            x0.push_back(logit(start[i]));
            step.push_back(1.0);
        }
    x0.push_back(0.0);
    step.push_back(1.0);
    x0.push_back(0.0);
    step.push_back(1.0);
    auto unpack = [&](const std::vector<double>& x, double* par, double& l, double& b) {
        std::size_t k = 0;
        for (int i = 0; i < 3; ++i) par[i] = free[std::size_t(i)] ? logistic(x[k++]) : fixed[i];
        l = l0 + x[k] * scale;
        b = b0 + x[k + 1] * scale / double(std::max<std::int64_t>(m, 1));
    };
    auto objective = [&](const std::vector<double>& x) {
        double par[3], l, b;
        unpack(x, par, l, b);
        return filter(y, m, mult, par[0], par[1], par[2], l, b, s0);
    };
    const Minimum best = nelder_mead(objective, x0, step, 3000, 1e-12);
    double par[3], l, b;
    unpack(best.x, par, l, b);

    Path path;
    sse_ = filter(y, m, mult, par[0], par[1], par[2], l, b, s0, &path);
    alpha_ = par[0];
    beta_ = par[1];
    gamma_ = par[2];
    m_ = m;
    level_ = path.level.back();
    trend_ = path.trend.back();
    season_.clear();
    if (m > 1)
        for (std::size_t i = n - std::size_t(m); i < n; ++i) season_.push_back(path.season[i]);
    fit_var_ = sse_ / double(n);
    fitted_ = true;
    sample_.clear();
    sample_.shrink_to_fit();
}

void HoltWinters::clear() {
    sample_.clear();
    season_.clear();
    fitted_ = false;
    m_ = 1;
    alpha_ = beta_ = gamma_ = level_ = trend_ = sse_ = fit_var_ = 0.0;
}

void HoltWinters::io(Archive& a) {
    a(cfg_.multiplicative);
    a(cfg_.season_length);
    a(cfg_.training_size);
    a(cfg_.compute_seasonality);
    a(cfg_.alpha);
    a(cfg_.beta);
    a(cfg_.gamma);
    a(sample_);
    a(fitted_);
    a(m_);
    a(alpha_);
    a(beta_);
    a(gamma_);
    a(level_);
    a(trend_);
    a(sse_);
    a(fit_var_);
    a(season_);
}

}  // namespace divevi::forecast
