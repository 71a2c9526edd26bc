#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

namespace {
double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }
constexpr std::int64_t kMinTraining = 8;
// Least-squares initial states: the cycles a season's values need, the points each value needs.
constexpr std::size_t kRefinedCycles = 8;
constexpr std::size_t kPointsPerRefinedValue = 20;
// ARMA errors whose fit keeps alpha below this share of the smoothing alone's freeze the level;
// they compete only when their one-step sum of squares is below this share of the smoothing's.
constexpr double kAdaptiveShare = 0.5;
constexpr double kFrozenLevelGain = 0.7;

// Parameter layout: alpha, beta, damping, one gamma per season, AR, MA.
struct Par {
    double alpha, beta, phi, a, theta;
    const double* gamma;
};
Par view(const std::vector<double>& p, std::size_t seasons) {
    return {p[0], p[1], p[2], p[3 + seasons], p[4 + seasons], p.data() + 3};
}
}  // namespace

double Bats::transform(double y) const { return use_box_cox_ ? box_cox(y, lambda_) : y; }

double Bats::step(State& s, const std::vector<double>& par, double z) const {
    const Par p = view(par, s.season.size());
    double seasonal = 0;
    for (const auto& q : s.season) seasonal += q.front();
    const double fc = s.level + p.phi * s.trend + seasonal + p.a * s.d + p.theta * s.e;
    const double err = z - fc;
    const double d = p.a * s.d + p.theta * s.e + err;
    s.level = s.level + p.phi * s.trend + p.alpha * d;
    s.trend = p.phi * s.trend + p.beta * d;
    for (std::size_t i = 0; i < s.season.size(); ++i) {
        const double v = s.season[i].front();
        s.season[i].pop_front();
        s.season[i].push_back(v + p.gamma[i] * d);
    }
    s.d = d;
    s.e = err;
    return err;
}

double Bats::forecast_error(const std::vector<double>& y, const std::vector<double>& z, const std::vector<double>& par,
                            const State& init, int horizon, bool box_cox, double lambda) const {
    const Par p = view(par, init.season.size());
    const auto n = std::int64_t(z.size());
    const std::int64_t last = n - horizon;  // the latest origin whose forecasts all fall in the sample
    const std::int64_t first = std::min<std::int64_t>(std::max<std::int64_t>(n / 4, 1), last);
    if (last < 1) return 0.0;
    const std::int64_t every = std::max<std::int64_t>(1, horizon / 4);
    State s = init;
    double total = 0;
    std::int64_t count = 0;
    for (std::int64_t t = 0; t < last; ++t) {
        step(s, par, z[std::size_t(t)]);
        if (t + 1 < first || (t + 1 - first) % every != 0) continue;
        // Forecasts from the state after point t, h = 1 .. horizon steps ahead.
        double damp = 0, pow_phi = 1, d = p.a * s.d + p.theta * s.e;
        for (int h = 1; h <= horizon; ++h) {
            pow_phi *= p.phi;
            damp += pow_phi;
            if (h > 1) d *= p.a;
            double seasonal = 0;
            for (const auto& q : s.season) seasonal += q[std::size_t(h - 1) % q.size()];
            const double level = s.level + damp * s.trend + seasonal + d;
            const double f = box_cox ? inverse_box_cox(level, lambda) : level;
            const double e = std::abs(y[std::size_t(t + h)] - f);
            total += std::isfinite(e) ? e : std::numeric_limits<double>::max() / double(n * horizon);
            ++count;
        }
    }
    return count ? total / double(count) : 0.0;
}

double Bats::run(const std::vector<double>& z, const std::vector<double>& par, State& s) const {
    // The steps of `step` over flat seasonal rings (the deques' fronts at `phase`), rotated back
    // into the deques at the end: the same arithmetic, without a deque operation per point.
    const Par p = view(par, s.season.size());
    const std::size_t k = s.season.size();
    std::vector<std::vector<double>> ring(k);
    std::vector<std::size_t> phase(k, 0);
    for (std::size_t i = 0; i < k; ++i) ring[i].assign(s.season[i].begin(), s.season[i].end());
    double level = s.level, trend = s.trend, dd = s.d, ee = s.e, sse = 0;
    for (double v : z) {
        double seasonal = 0;
        for (std::size_t i = 0; i < k; ++i) seasonal += ring[i][phase[i]];
        const double fc = level + p.phi * trend + seasonal + p.a * dd + p.theta * ee;
        const double err = v - fc;
        const double d = p.a * dd + p.theta * ee + err;
        level = level + p.phi * trend + p.alpha * d;
        trend = p.phi * trend + p.beta * d;
        for (std::size_t i = 0; i < k; ++i) {
            double& x = ring[i][phase[i]];
            x = x + p.gamma[i] * d;
            if (++phase[i] == ring[i].size()) phase[i] = 0;
        }
        dd = d;
        ee = err;
        sse += err * err;
    }
    s.level = level;
    s.trend = trend;
    s.d = dd;
    s.e = ee;
    for (std::size_t i = 0; i < k; ++i) {
        std::rotate(ring[i].begin(), ring[i].begin() + std::ptrdiff_t(phase[i]), ring[i].end());
        s.season[i].assign(ring[i].begin(), ring[i].end());
    }
    return sse;
}

Bats::State Bats::initial_state(const std::vector<double>& z) const {
    State s;
    // Linear trend of the sample's start (two cycles of the longest season, at least 20 points);
    // the seasonal profiles come from what it leaves. A line through the whole sample would hand
    // the recursions a level that already knows the sample's end, and the fit would then keep it
    // fixed (alpha near 0), which forecasts badly once the series moves on.
    std::int64_t longest = 0;
    for (auto m : periods_) longest = std::max(longest, m);
    const std::size_t n = std::min(z.size(), std::size_t(std::max<std::int64_t>(20, 2 * longest)));
    double tm = double(n - 1) / 2.0, zm = std::accumulate(z.begin(), z.begin() + std::ptrdiff_t(n), 0.0) / double(n), sxy = 0, sxx = 0;
    for (std::size_t t = 0; t < n; ++t) {
        sxy += (double(t) - tm) * (z[t] - zm);
        sxx += (double(t) - tm) * (double(t) - tm);
    }
    const double slope = sxx > 0 ? sxy / sxx : 0.0;
    std::vector<double> rest(n);
    for (std::size_t t = 0; t < n; ++t) rest[t] = z[t] - zm - slope * (double(t) - tm);
    for (auto m : periods_) {
        std::vector<double> sum(std::size_t(m), 0.0), cnt(std::size_t(m), 0.0);
        for (std::size_t t = 0; t < n; ++t) {
            sum[t % std::size_t(m)] += rest[t];
            cnt[t % std::size_t(m)] += 1;
        }
        std::deque<double> profile;
        double mean = 0;
        for (std::size_t j = 0; j < std::size_t(m); ++j) mean += sum[j] / cnt[j] / double(m);
        for (std::size_t j = 0; j < std::size_t(m); ++j) profile.push_back(sum[j] / cnt[j] - mean);
        for (std::size_t t = 0; t < n; ++t) rest[t] -= profile[t % std::size_t(m)];
        s.season.push_back(std::move(profile));
    }
    s.level = zm - slope * tm;
    s.trend = slope;
    return s;
}

bool Bats::transform_considered(const std::vector<double>& y) const {
    // A refit keeps the choice of the first fit; a first fit weighs the transform when every
    // value is positive.
    if (fitted_) return use_box_cox_;
    return cfg_.box_cox && std::all_of(y.begin(), y.end(), [](double v) { return v > 0.0; });
}

std::vector<std::int64_t> Bats::seasons_for(const std::vector<double>& y) const {
    std::vector<std::int64_t> periods = cfg_.seasons;
    if (periods.empty() && cfg_.find_seasons) {
        // Found in the values the transform makes, when it is weighed: a cycle whose swings grow
        // with the level (sunspots) shows its length there, where the raw values' largest swings
        // pull the periodogram to a neighbouring length.
        if (transform_considered(y)) {
            const double lambda = box_cox_lambda(y);
            std::vector<double> z(y.size());
            for (std::size_t i = 0; i < y.size(); ++i) z[i] = box_cox(y[i], lambda);
            periods = SeasonSelector().multi_season_length(2, z);
        } else {
            periods = SeasonSelector().multi_season_length(2, y);
        }
    }
    std::sort(periods.begin(), periods.end());
    std::erase_if(periods, [&](std::int64_t m) { return m < 2 || std::uint64_t(m) > y.size() / 2; });
    return periods;
}

void Bats::fit(bool refitting) {
    const auto& y = sample_;
    periods_ = seasons_for(y);
    const std::size_t k = periods_.size();

    // The transform: the exponent of the largest profile likelihood (the one the seasons were
    // found with), a candidate like the variants below, kept only when it forecasts the sample
    // better than the fits without it. Guerrero's exponent over blocks of the season, used before,
    // swung between -0.3 and the bound 2 from one refit to the next and forecast worse, fed point
    // by point: two years of weekly co2 at 2.20 against 2.08, two cycles of sunspots at 46.2
    // against 42.3. A refit keeps the choice: values a transform refused never reach the window,
    // and a model that took any sign must go on taking any sign.
    std::vector<bool> transforms;
    if (refitting) {
        transforms = {use_box_cox_};
    } else if (transform_considered(y)) {
        transforms = {true, false};
    } else {
        transforms = {false};
    }
    const double profile_lambda = std::find(transforms.begin(), transforms.end(), true) != transforms.end()
                                      ? box_cox_lambda(y)
                                      : 1.0;
    const int horizon = int(std::max<std::int64_t>(8, periods_.empty() ? 2 : periods_.back()));

    struct Choice {
        bool box_cox = false;
        double lambda = 1.0, score = std::numeric_limits<double>::infinity();
        std::vector<double> par;
        State init;
        double sse = 0.0;  // the one-step sum of squares of the fit
    };
    // The transforms are fitted side by side, each into its own scored fits (in the order they
    // are compared); the choice then goes through them in the order of `transforms`.
    std::vector<std::vector<Choice>> scored(transforms.size());
    const auto fit_transform = [&](const bool transformed, std::vector<Choice>& out) {
        const double lambda = transformed ? profile_lambda : 1.0;
        std::vector<double> z(y.size());
        for (std::size_t i = 0; i < y.size(); ++i) z[i] = transformed ? box_cox(y[i], lambda) : y[i];
        const State init = initial_state(z);
    // A variant of the model: a damped trend or not, ARMA errors or not. Its search vector `u`
    // holds alpha, beta, the damping (damped only), one gamma per season, then AR and MA.
    struct Variant {
        bool damped, arma;
        std::size_t dim() const { return 2 + (damped ? 1 : 0) + (arma ? 2 : 0); }
    };
    auto unpack = [&](const Variant& v, const std::vector<double>& u) {
        std::vector<double> par(5 + k, 0.0);
        std::size_t at = 0;
        par[0] = logistic(u[at++]);                          // alpha
        par[1] = par[0] * logistic(u[at++]);                 // beta below alpha
        par[2] = v.damped ? 0.8 + 0.2 * logistic(u[at++]) : 1.0;  // damping in (0.8, 1), or none
        for (std::size_t i = 0; i < k; ++i) par[3 + i] = 0.5 * logistic(u[at++]);
        if (v.arma) {
            par[3 + k] = 0.95 * std::tanh(u[at++]);  // AR of the errors
            par[4 + k] = 0.95 * std::tanh(u[at++]);  // MA of the errors
        }
        return par;
    };
    // The search vector of variant `v` at the parameters `par` (of `seasons` seasons; other
    // counts leave the gammas at their default), shares kept off the flat ends of the maps.
    auto pack = [&](const Variant& v, const std::vector<double>& par, std::size_t seasons) {
        auto logit = [](double p) {
            p = std::clamp(p, 0.01, 0.99);
            return std::log(p / (1.0 - p));
        };
        std::vector<double> u(v.dim() + k, 0.0);
        std::size_t at = 0;
        u[at++] = logit(par[0]);
        u[at++] = logit(par[0] > 0 ? par[1] / par[0] : 0.5);
        if (v.damped) u[at++] = logit((std::min(par[2], 0.99) - 0.8) / 0.2);
        for (std::size_t i = 0; i < k; ++i) u[at++] = seasons == k ? logit(par[3 + i] / 0.5) : -2.0;
        if (v.arma) {
            u[at++] = std::atanh(std::clamp(par[3 + seasons] / 0.95, -0.99, 0.99));
            u[at++] = std::atanh(std::clamp(par[4 + seasons] / 0.95, -0.99, 0.99));
        }
        return u;
    };
    // Least squares at the initial state `from`: from `u0` when given, else from the default start
    // and, on a refit, from the current parameters (with the default gammas).
    auto search = [&](const Variant& v, const State& from, const std::vector<double>* u0 = nullptr) {
        const std::size_t dim = v.dim() + k;
        auto objective = [&](const std::vector<double>& u) {
            State s = from;
            return run(z, unpack(v, u), s);
        };
        const std::vector<double> steps(dim, 1.0);
        if (u0) return nelder_mead(objective, *u0, steps, 600 * int(dim), 1e-10);
        std::vector<double> first(dim, 0.0);
        std::size_t at = 0;
        first[at++] = -1.0;               // alpha 0.27
        first[at++] = -2.0;               // beta 0.12 of alpha
        if (v.damped) first[at++] = 2.0;  // damping 0.98
        for (std::size_t i = 0; i < k; ++i) first[at++] = -2.0;
        Minimum best = nelder_mead(objective, first, steps, 600 * int(dim), 1e-10);
        if (refitting && par_.size() >= 5) {
            std::vector<double> current = pack(v, par_, par_.size() - 5);
            for (std::size_t i = 0; i < k; ++i) current[v.dim() - (v.arma ? 2 : 0) + i] = -2.0;
            const Minimum warm = nelder_mead(objective, current, steps, 600 * int(dim), 1e-10);
            if (warm.value < best.value) best = warm;
        }
        return nelder_mead(objective, best.x, std::vector<double>(dim, 0.3), 300 * int(dim), 1e-10);
    };
    // The one-step errors are affine in the initial state (the recursions are linear in it), so
    // one least-squares solve gives the best initial level, trend and seasonal values at the
    // parameters `par`: as the smallest change of `from`, since the level and the sum of the
    // seasonal values trade off exactly. A season seen fewer than kRefinedCycles times keeps its
    // start values, and a sample of fewer than kPointsPerRefinedValue points per fitted value
    // keeps the whole start state: fitted on so little, the initial state learns the sample's
    // noise, and the search then freezes it (alpha and gamma near 0) into a deterministic trend
    // and season that forecast worse than the smoothing (monthly co2 on 128 points).
    auto refine = [&](const std::vector<double>& par, const State& from) {
        const Eigen::Index n = Eigen::Index(z.size());
        auto fitted = [&](const std::deque<double>& q) { return kRefinedCycles * q.size() <= z.size(); };
        std::size_t count = 2;
        for (const auto& q : from.season) count += fitted(q) ? q.size() : 0;
        if (kPointsPerRefinedValue * count > z.size()) return from;
        auto errors = [&](State s, Eigen::VectorXd& e) {
            for (std::size_t t = 0; t < z.size(); ++t) e(Eigen::Index(t)) = step(s, par, z[t]);
        };
        Eigen::VectorXd e0(n), e1(n);
        errors(from, e0);
        Eigen::MatrixXd J(n, Eigen::Index(count));
        Eigen::Index j = 0;
        auto column = [&](auto&& nudge) {
            State s = from;
            nudge(s);
            errors(std::move(s), e1);
            J.col(j++) = e1 - e0;
        };
        column([](State& s) { s.level += 1.0; });
        column([](State& s) { s.trend += 1.0; });
        for (std::size_t i = 0; i < from.season.size(); ++i)
            if (fitted(from.season[i]))
                for (std::size_t r = 0; r < from.season[i].size(); ++r) column([&](State& s) { s.season[i][r] += 1.0; });
        const Eigen::VectorXd delta = J.completeOrthogonalDecomposition().solve(-e0);
        State out = from;
        j = 0;
        out.level += delta(j++);
        out.trend += delta(j++);
        for (auto& q : out.season)
            if (fitted(q))
                for (auto& x : q) x += delta(j++);
        return out;
    };
    // Each variant's least-squares fit, then the variant (and the transform) whose forecasts over
    // the sample err least: from origins spread over the sample, the mean absolute error of the
    // forecasts 1 .. H steps ahead in the original scale, H the longest season (at least 8 steps).
    // One-step criteria such as BIC preferred ARMA errors near their bound and a sluggish level
    // (alpha near 0.1 on co2), which fit the next point well and forecast a season ahead at twice
    // the error of the plain smoothing.
    // Each fit moves to the least-squares initial state at its parameters and searches them once
    // more from there. The variants nest (no damping is the damping's bound, no ARMA errors its
    // zero): a larger one that ends above the fit of one it contains starts again from that fit and
    // its initial state, rather than stay in a worse local minimum (on monthly co2, ARMA errors at
    // their bound and a level that no longer moves).
    struct Fitted {
        Variant v;
        std::vector<double> u;
        double sse;
        State start;
    };
    auto fit_variant = [&](const Variant& v, const std::vector<const Fitted*>& nested) {
        Minimum best = search(v, init);
        State start = refine(unpack(v, best.x), init);
        State after = start;
        if (run(z, unpack(v, best.x), after) < best.value) {
            const std::size_t dim = v.dim() + k;
            auto objective = [&](const std::vector<double>& u) {
                State s = start;
                return run(z, unpack(v, u), s);
            };
            best = nelder_mead(objective, best.x, std::vector<double>(dim, 0.3), 300 * int(dim), 1e-10);
        } else {
            start = init;
        }
        for (const Fitted* w : nested) {
            if (best.value <= w->sse) continue;
            const std::vector<double> u0 = pack(v, unpack(w->v, w->u), k);
            const Minimum other = search(v, w->start, &u0);
            if (other.value < best.value) {
                best = other;
                start = w->start;
            }
        }
        return Fitted{v, best.x, best.value, start};
    };
    // The damped and the ARMA variant each start from the plain fit and do not depend on each
    // other: they are fitted side by side.
    const Fitted fit_plain = fit_variant({false, false}, {});
    Fitted fit_damped, fit_arma;
    tbb::parallel_invoke([&] { fit_damped = fit_variant({true, false}, {&fit_plain}); },
                         [&] { fit_arma = fit_variant({false, true}, {&fit_plain}); });
    const Fitted fit_both = fit_variant({true, true}, {&fit_damped, &fit_arma});
    for (const Fitted* fit : std::initializer_list<const Fitted*>{&fit_damped, &fit_plain, &fit_both, &fit_arma}) {
        const std::vector<double> par = unpack(fit->v, fit->u);
        const State& start = fit->start;
        out.push_back(Choice{transformed, lambda, forecast_error(y, z, par, start, horizon, transformed, lambda), par, start,
                             fit->sse});
    }
    };
    tbb::parallel_for(std::size_t(0), transforms.size(), [&](std::size_t i) { fit_transform(transforms[i], scored[i]); });
    // On a refit, ARMA errors that freeze the level (an alpha below half the larger one of the
    // variants without them) compete only when they cut the one-step sum of squares by 30 % or
    // more, as on a clean cycle the smoothing alone cannot follow. A refit's window is the latest
    // stretch of a longer stream (512 points by default): the forecasts over it favour such a fit
    // (the frozen level is a trend through the very points it is scored on, the errors near their
    // bound follow what is left) while beyond it they err more: fed point by point, weekly co2
    // two years ahead at 2.08 against 1.52, sunspots two cycles ahead at 42.3 against 36.5. A
    // first fit on a whole history keeps every variant: there the frozen level forecasts better
    // (weekly co2 trained at once on 2,000 points: 0.87 against 1.25 two years ahead).
    Choice choice;
    for (auto& fits : scored) {
        // In the order damped, plain, both, ARMA errors.
        const double adaptive = kAdaptiveShare * std::max(fits[0].par[0], fits[1].par[0]);
        const double plain_sse = std::min(fits[0].sse, fits[1].sse);
        for (std::size_t i = 0; i < fits.size(); ++i) {
            const bool competes = !refitting || i < 2 || fits[i].par[0] >= adaptive || fits[i].sse < kFrozenLevelGain * plain_sse;
            if (competes && fits[i].score < choice.score) choice = fits[i];
        }
    }
    use_box_cox_ = choice.box_cox;
    lambda_ = choice.lambda;
    par_ = choice.par;

    state_ = choice.init;
    double sse = 0;
    for (double v : y) {
        State before = state_;
        double seasonal = 0;
        for (const auto& q : before.season) seasonal += q.front();
        const Par p = view(par_, k);
        const double fc = inverse_box_cox_if(before.level + p.phi * before.trend + seasonal + p.a * before.d + p.theta * before.e);
        sse += (v - fc) * (v - fc);
        step(state_, par_, transform(v));
    }
    fit_var_ = sse / double(y.size());
    fitted_ = true;
    sample_.clear();
    sample_.shrink_to_fit();
}

double Bats::inverse_box_cox_if(double z) const { return use_box_cox_ ? inverse_box_cox(z, lambda_) : z; }

void Bats::absorb(double value) {
    if (!fitted_) {
        sample_.push_back(value);
        if (std::int64_t(sample_.size()) >= std::max(cfg_.training_size, kMinTraining)) fit();
        return;
    }
    if (use_box_cox_ && !(value > 0.0)) {
        // A value the transform cannot take (a zero after positive values): the model is fitted again
        // without the transform on the latest points and this one, and goes on forecasting. It then
        // takes values of any sign, as a model fitted without the transform does.
        Bats before(*this);
        std::vector<double> window(history().begin(), history().end());
        window.push_back(value);
        use_box_cox_ = false;
        lambda_ = 1.0;
        sample_ = std::move(window);
        try {
            fit(true);
        } catch (const std::exception&) {
            *this = before;
            throw std::invalid_argument("a Box-Cox transformed model takes positive values only");
        }
        return;
    }
    step(state_, par_, transform(value));
}

double Bats::predict(std::int64_t h) const {
    const Par p = view(par_, state_.season.size());
    // Near horizons step by step; far ones in closed form (sum of phi^j, a^(h-1)).
    constexpr std::int64_t kDirectSteps = 4096;
    double damp = 0, d = p.a * state_.d + p.theta * state_.e;
    if (h <= kDirectSteps) {
        double pow_phi = 1;
        for (std::int64_t j = 1; j <= h; ++j) {
            pow_phi *= p.phi;
            damp += pow_phi;
        }
        for (std::int64_t j = 2; j <= h; ++j) d *= p.a;
    } else {
        const double hd = double(h);
        damp = p.phi == 1.0 ? hd : p.phi * (1.0 - std::pow(p.phi, hd)) / (1.0 - p.phi);
        d *= std::pow(p.a, hd - 1.0);
    }
    double seasonal = 0;
    for (const auto& q : state_.season) seasonal += q[std::size_t((h - 1) % std::int64_t(q.size()))];
    return inverse_box_cox_if(state_.level + damp * state_.trend + seasonal + d);
}

std::int64_t Bats::refit_window() const { return refit_window_for(std::max(cfg_.training_size, kMinTraining)); }

void Bats::refit(const std::vector<double>& recent) {
    if (std::int64_t(recent.size()) < std::max(cfg_.training_size, kMinTraining)) return;
    Bats before(*this);
    sample_ = recent;
    try {
        fit(true);
    } catch (const std::exception&) {
        *this = before;
    }
}

void Bats::clear() {
    sample_.clear();
    fitted_ = use_box_cox_ = false;
    lambda_ = 1.0;
    fit_var_ = 0;
    periods_.clear();
    par_.clear();
    state_ = State{};
}

void Bats::io(Archive& a) {
    a(cfg_.training_size);
    a(cfg_.box_cox);
    a(cfg_.seasons);
    a(cfg_.find_seasons);
    a(sample_);
    a(fitted_);
    a(use_box_cox_);
    a(lambda_);
    a(fit_var_);
    a(periods_);
    a(par_);
    a(state_.level);
    a(state_.trend);
    a(state_.d);
    a(state_.e);
    std::uint64_t k = state_.season.size();
    a(k);
    if (a.reading()) {
        if (k > 64) throw std::invalid_argument("serialised BATS model is damaged");
        state_.season.assign(k, {});
    }
    for (auto& q : state_.season) a(q);
}

void Bats::check() const {
    const std::string what = "BATS model";
    auto finite = [](double x) { return std::isfinite(x); };
    Archive::require(std::all_of(sample_.begin(), sample_.end(), finite), what, "a training value that is not finite");
    Archive::require(finite(lambda_) && finite(fit_var_) && fit_var_ >= 0.0, what, "a parameter that is not finite");
    if (!fitted_) {
        Archive::require(periods_.empty() && par_.empty() && state_.season.empty(), what, "a state without a fit");
        Archive::require(std::int64_t(sample_.size()) < std::max(cfg_.training_size, kMinTraining), what,
                         "a full training sample without a fit");
        return;
    }
    Archive::require(sample_.empty(), what, "a training sample beside the fit");
    Archive::require(par_.size() == 5 + periods_.size() && std::all_of(par_.begin(), par_.end(), finite), what,
                     "parameters that do not fit the seasons");
    Archive::require(state_.season.size() == periods_.size(), what, "not one seasonal state per season");
    for (std::size_t i = 0; i < periods_.size(); ++i)
        Archive::require(periods_[i] >= 2 && std::int64_t(state_.season[i].size()) == periods_[i] &&
                             std::all_of(state_.season[i].begin(), state_.season[i].end(), finite),
                         what, "a seasonal state that does not hold one value per season step");
    Archive::require(finite(state_.level) && finite(state_.trend) && finite(state_.d) && finite(state_.e), what,
                     "a state that is not finite");
}

}  // namespace divevi::forecast
