#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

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
    std::size_t phase = 0;
    for (std::size_t t = 0; t < y.size(); ++t) {
        double& st = s[phase];
        if (++phase == std::size_t(m)) phase = 0;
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

double HoltWinters::predict(std::int64_t h) const {
    const double base = level_ + double(h) * trend_;
    if (m_ <= 1) return base;
    const double st = season_[std::size_t((h - 1) % m_)];
    return cfg_.multiplicative ? base * st : base + st;
}

std::int64_t HoltWinters::season_for(const std::vector<double>& y) const {
    std::int64_t m = cfg_.season_length;
    if (m <= 0 || cfg_.compute_seasonality) m = SeasonSelector().season_length(y);
    return m < 2 || std::size_t(m) > y.size() ? 1 : m;
}

void HoltWinters::fit(const double* warm) {
    const auto& y = sample_;
    const std::size_t n = y.size();
    const std::int64_t m = season_for(y);
    const bool mult = cfg_.multiplicative;

    double l0, b0;
    std::vector<double> s0(std::size_t(m), mult ? 1.0 : 0.0);
    if (m > 1) {
        // Level before the first point and per-step trend from the first two seasons; the
        // seasonal values are the first season's departures from that trend line.
        const double first = mean(y, 0, std::size_t(m));
        b0 = n >= std::size_t(2 * m) ? (mean(y, std::size_t(m), std::size_t(2 * m)) - first) / double(m) : 0.0;
        l0 = first - double(m + 1) / 2.0 * b0;
        for (std::size_t i = 0; i < std::size_t(m); ++i) {
            const double line = l0 + double(i + 1) * b0;
            s0[i] = mult ? y[i] / line : y[i] - line;
        }
    } else {
        l0 = y[0];
        b0 = y[1] - y[0];
    }

    // Smoothing constants through a logistic map, with the initial level and trend,
    // by simplex search; between two searches one Gauss-Newton step on every initial
    // state (level, trend and seasonal values), whose errors are nearly affine in it.
    // Free constants stay in the admissible region 0 < beta < alpha, 0 < gamma < 1 - alpha:
    // outside it the recursions can fit the training sample and still diverge afterwards.
    std::vector<bool> free{cfg_.alpha < 0, cfg_.beta < 0, cfg_.gamma < 0 && m > 1};
    const double fixed[3] = {cfg_.alpha, cfg_.beta, m > 1 ? cfg_.gamma : 0.0};
    const double start[3] = {0.3, 0.05, 0.1};
    const double scale = std::max(1e-8, std::abs(l0) * 0.1 + 1e-3);
    std::vector<double> x0, step;
    // Position of constant i, given the constants before it, on the free coordinate's scale.
    auto share = [&](int i, const double* par) {
        const double room = i == 1 ? par[0] : i == 2 ? 1.0 - par[0] : 1.0;
        const double u = room > 0.0 ? par[i] / room : 0.5;
        return std::clamp(u, 1e-6, 1.0 - 1e-6);
    };
    auto constant = [&](int i, double unit, const double* par) {
        if (i == 1) return par[0] * unit;
        if (i == 2) return (1.0 - par[0]) * unit;
        return unit;
    };
    for (int i = 0; i < 3; ++i)
        if (free[std::size_t(i)]) {
            x0.push_back(logit(share(i, start)));
            step.push_back(1.0);
        }
    for (int i = 0; i < 2; ++i) {
        x0.push_back(0.0);
        step.push_back(1.0);
    }
    auto unpack = [&](const std::vector<double>& x, double* par, double& l, double& b) {
        std::size_t k = 0;
        for (int i = 0; i < 3; ++i) par[i] = free[std::size_t(i)] ? constant(i, logistic(x[k++]), par) : fixed[i];
        l = l0 + x[k] * scale;
        b = b0 + x[k + 1] * scale / double(std::max<std::int64_t>(m, 1));
    };
    auto objective = [&](const std::vector<double>& x) {
        double par[3], l, b;
        unpack(x, par, l, b);
        return filter(y, m, mult, par[0], par[1], par[2], l, b, s0);
    };
    // One damped Gauss-Newton step on (l0, b0, s0) at the smoothing constants `par`, kept when it
    // lowers the sum of squares below `current`.
    auto refine = [&](const double* par, double l, double b, double current) {
        const std::size_t k = std::size_t(m) + 2;
        std::vector<double> init(k);
        init[0] = l;
        init[1] = b;
        for (std::size_t i = 0; i < std::size_t(m); ++i) init[2 + i] = s0[i];
        auto errors = [&](const std::vector<double>& v, std::vector<double>& e) {
            std::vector<double> s(v.begin() + 2, v.end());
            Path p;
            filter(y, m, mult, par[0], par[1], par[2], v[0], v[1], s, &p);
            // One-step errors rebuilt from the path: e_t = y_t - forecast from the state before t.
            double lv = v[0], bv = v[1];
            for (std::size_t t = 0; t < n; ++t) {
                const double st = t < std::size_t(m) ? s[t] : p.season[t - std::size_t(m)];
                e[t] = y[t] - (mult ? (lv + bv) * st : lv + bv + st);
                lv = p.level[t];
                bv = p.trend[t];
            }
        };
        std::vector<double> e0(n), e1(n);
        errors(init, e0);
        Eigen::MatrixXd J(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(k));
        for (std::size_t j = 0; j < k; ++j) {
            auto v = init;
            const double h = 1e-6 * std::max(1.0, std::abs(v[j]));
            v[j] += h;
            errors(v, e1);
            for (std::size_t t = 0; t < n; ++t) J(Eigen::Index(t), Eigen::Index(j)) = (e1[t] - e0[t]) / h;
        }
        const Eigen::VectorXd r = Eigen::Map<const Eigen::VectorXd>(e0.data(), Eigen::Index(n));
        const Eigen::MatrixXd JtJ = J.transpose() * J;
        const Eigen::VectorXd g = -(J.transpose() * r);
        // Levenberg-Marquardt damping: the multiplicative form is not affine and its level and
        // seasonal scales trade off against each other.
        for (double mu = 1e-6; mu < 1e4; mu *= 100.0) {
            Eigen::MatrixXd A = JtJ;
            A.diagonal() += mu * JtJ.diagonal().cwiseMax(1e-12);
            const Eigen::VectorXd delta = A.ldlt().solve(g);
            std::vector<double> moved(init);
            for (std::size_t j = 0; j < k; ++j) moved[j] += delta(Eigen::Index(j));
            std::vector<double> s_moved(moved.begin() + 2, moved.end());
            if (mult && !std::all_of(s_moved.begin(), s_moved.end(), [](double v) { return v > 0.0; })) continue;
            if (filter(y, m, mult, par[0], par[1], par[2], moved[0], moved[1], s_moved) < current) {
                l0 = moved[0];
                b0 = moved[1];
                s0 = s_moved;
                return true;
            }
        }
        return false;
    };

    // The Gauss-Newton steps solve for every seasonal value: up to kMaxRefinedSeason of them.
    constexpr std::int64_t kMaxRefinedSeason = 400;
    const bool refine_states = m > 1 && m <= kMaxRefinedSeason;
    // Starting constants: the best point of a coarse grid over the admissible region, the
    // initial states at their heuristic values (a refit also starts from its current constants).
    // At each start the initial states are refined once at the starting constants, then the
    // simplex searches the constants with the initial level and trend. The seasonal values are
    // not refined again at the optimum: fitted that closely they trade the seasonal smoothing
    // for a frozen pattern (gamma near 0, alpha near 1) whose held-out forecasts are worse.
    std::vector<std::array<double, 3>> starts;
    {
        std::array<double, 3> grid_best{start[0], start[1], start[2]};
        double grid_sse = std::numeric_limits<double>::infinity();
        for (double a : {0.1, 0.3, 0.5, 0.7, 0.9})
            for (double beta_share : {0.01, 0.1, 0.3})
                for (double gamma_share : {0.01, 0.1, 0.3, 0.6}) {
                    const double al = free[0] ? a : fixed[0];
                    const double be = free[1] ? al * beta_share : fixed[1];
                    const double ga = m > 1 ? (free[2] ? (1.0 - al) * gamma_share : fixed[2]) : 0.0;
                    const double v = filter(y, m, mult, al, be, ga, l0, b0, s0);
                    if (v < grid_sse) {
                        grid_sse = v;
                        grid_best = {al, be, ga};
                    }
                }
        starts.push_back(grid_best);
    }
    if (warm) starts.push_back({warm[0], warm[1], m > 1 ? warm[2] : 0.0});
    const double heuristic_l0 = l0, heuristic_b0 = b0;
    const std::vector<double> heuristic_s0 = s0;
    Minimum best{{}, std::numeric_limits<double>::infinity()};
    double best_l0 = l0, best_b0 = b0;
    std::vector<double> best_s0 = s0;
    for (const auto& st : starts) {
        l0 = heuristic_l0;
        b0 = heuristic_b0;
        s0 = heuristic_s0;
        double par0[3];
        std::vector<double> x(x0);
        std::size_t k = 0;
        for (int i = 0; i < 3; ++i) {
            par0[i] = free[std::size_t(i)] ? st[i] : fixed[i];
            if (free[std::size_t(i)]) x[k++] = logit(share(i, par0));
        }
        if (refine_states) refine(par0, l0, b0, filter(y, m, mult, par0[0], par0[1], par0[2], l0, b0, s0));
        const Minimum found = nelder_mead(objective, x, step, 800, 1e-9);
        if (found.value < best.value) {
            best = found;
            best_l0 = l0;
            best_b0 = b0;
            best_s0 = s0;
        }
    }
    l0 = best_l0;
    b0 = best_b0;
    s0 = best_s0;
    double par[3], l, b;
    unpack(best.x, par, l, b);
    const std::vector<double>& s_init = s0;

    Path path;
    sse_ = filter(y, m, mult, par[0], par[1], par[2], l, b, s_init, &path);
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

std::int64_t HoltWinters::refit_window() const {
    // With every smoothing constant given there is nothing to re-estimate: the state carries on.
    if (cfg_.alpha >= 0 && cfg_.beta >= 0 && cfg_.gamma >= 0) return 0;
    return refit_window_for(std::max<std::int64_t>(cfg_.training_size, 4));
}

void HoltWinters::refit(const std::vector<double>& recent) {
    if (std::int64_t(recent.size()) < std::max<std::int64_t>(cfg_.training_size, 4)) return;
    HoltWinters before(*this);
    const double warm[3] = {alpha_, beta_, gamma_};
    sample_ = recent;
    try {
        fit(warm);
    } catch (const std::exception&) {
        *this = before;
    }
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

void HoltWinters::check() const {
    const std::string what = "Holt-Winters model";
    auto finite = [](double x) { return std::isfinite(x); };
    for (double c : {cfg_.alpha, cfg_.beta, cfg_.gamma})
        Archive::require(c < 0.0 || (c >= 0.0 && c <= 1.0), what, "a smoothing constant outside [0, 1]");
    Archive::require(std::all_of(sample_.begin(), sample_.end(), finite), what, "a training value that is not finite");
    Archive::require(std::isfinite(sse_) && sse_ >= 0.0 && std::isfinite(fit_var_) && fit_var_ >= 0.0, what,
                     "a fit error that is not a variance");
    if (!fitted_) {
        Archive::require(season_.empty(), what, "a seasonal state without a fit");
        Archive::require(std::int64_t(sample_.size()) < std::max<std::int64_t>(cfg_.training_size, 4), what,
                         "a full training sample without a fit");
        return;
    }
    Archive::require(sample_.empty(), what, "a training sample beside the fit");
    Archive::require(m_ >= 1, what, "a season length below 1");
    Archive::require(m_ == 1 ? season_.empty() : std::int64_t(season_.size()) == m_, what,
                     "a seasonal state that does not hold one value per season step");
    for (double c : {alpha_, beta_, gamma_})
        Archive::require(c >= 0.0 && c <= 1.0, what, "a fitted smoothing constant outside [0, 1]");
    Archive::require(finite(level_) && finite(trend_) && std::all_of(season_.begin(), season_.end(), finite), what,
                     "a state that is not finite");
}

}  // namespace divevi::forecast
