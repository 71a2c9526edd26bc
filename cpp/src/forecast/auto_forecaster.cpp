#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

namespace {

// The longest horizon tracked; longer seasons are forecast with the errors at this one.
constexpr std::int64_t kLongestHorizon = 2048;
// Forecast origins of the backtest on the training sample.
constexpr int kOrigins = 3;
// Short horizons tracked besides the seasons: powers of two below the shortest season, at most this.
constexpr std::int64_t kLongestShortHorizon = 8;
// Holt-Winters, ARIMA and BATS, in this order.
constexpr std::size_t kCandidates = 3;
// Most forecasts kept per candidate for the mean errors over the horizon (2 MiB).
constexpr std::int64_t kPathBudget = std::int64_t(1) << 18;
// Candidates whose paired errors lie above the chosen one's by more than this many standard
// errors of their mean take no share of the forecast.
constexpr double kTieStandardErrors = 3.0;
// Orders of the ARIMA candidate: up to 3 (up to 2 in the forms before version 5).
constexpr std::int64_t kArimaOrders = 3, kOlderArimaOrders = 2;

// The error of a forecast that is not finite; every recorded error is at most this.
constexpr double kWorstError = std::numeric_limits<double>::max() / 4;

double absolute_error(double value, double forecast) {
    return std::isfinite(forecast) ? std::min(std::abs(value - forecast), kWorstError) : kWorstError;
}

// The mean of `sum` over `k` errors, each at most kWorstError.
double mean_of(double sum, std::int64_t k) { return std::min(sum / double(k), kWorstError); }

}  // namespace

// One run per origin and candidate: a fresh candidate trained on the sample before the origin (one
// that cannot take the shorter sample leaves no record). The runs are independent and go side by
// side; their errors are recorded afterwards in the order of the runs, so the records do not
// depend on which run ends first.
struct AutoForecaster::Backtest {
    struct Run {
        std::int64_t origin;
        std::size_t candidate;
        bool walk;                  // the late origin, walked point by point to the end
        std::vector<double> ahead;  // long origins: the absolute errors 1 .. H steps ahead, when all came
        // The walk: its errors in the order they came, each with its record (-1: one step ahead,
        // else the short horizon's slot); a walk stopped by a failure keeps the errors before it.
        std::vector<std::pair<std::ptrdiff_t, double>> errors;
    };
    std::int64_t n = 0;  // points of the sample
    std::vector<std::int64_t> horizons;
    std::size_t first_long = 0;  // the first horizon seeded from whole forecasts (a season or beyond)
    std::int64_t H = 0;          // steps forecast from each long origin
    std::vector<bool> seed;
    bool seed_steps = false;
    bool mean_rule = true;  // the walk's errors at the short horizons: means over 1 .. h steps
    std::vector<Run> runs;
};

AutoForecaster::AutoForecaster(std::int64_t min_training_data, std::int64_t error_window)
    : min_training_(std::max<std::int64_t>(min_training_data, 8)), window_(std::max<std::int64_t>(error_window, 1)) {
    build();
}

std::unique_ptr<Model> AutoForecaster::make_candidate(std::size_t i, std::int64_t training, bool mean_rule) {
    if (i == 0) {
        HoltWintersConfig hw;
        hw.training_size = training;
        return std::make_unique<HoltWinters>(hw);
    }
    if (i == 1) {
        ArimaConfig ar;
        ar.p_max = ar.q_max = mean_rule ? kArimaOrders : kOlderArimaOrders;
        ar.min_training_data = training;
        return std::make_unique<Arima>(ar);
    }
    BatsConfig bats;
    bats.training_size = training;
    return std::make_unique<Bats>(bats);
}

std::vector<std::unique_ptr<Model>> AutoForecaster::make_candidates(std::int64_t training) const {
    std::vector<std::unique_ptr<Model>> out;
    for (std::size_t i = 0; i < kCandidates; ++i) out.push_back(make_candidate(i, training, mean_rule_));
    return out;
}

void AutoForecaster::build() {
    // An untrained forecaster takes the current rule, whatever form it was read from.
    mean_rule_ = true;
    models_ = make_candidates(min_training_);
    recent_.assign(models_.size(), {});
    horizons_.clear();
    due_.assign(models_.size(), {});
    waiting_.assign(models_.size(), {});
    errors_.assign(models_.size(), {});
    live_.assign(models_.size(), {});
    paths_.assign(models_.size(), {});
    sample_.clear();
    seen_ = 0;
    tracking_ = false;
}

std::vector<std::string> AutoForecaster::candidates() const {
    std::vector<std::string> out;
    for (const auto& m : models_) out.push_back(m ? m->kind() : "");
    return out;
}

void AutoForecaster::record(std::deque<double>& errors, double e) const {
    errors.push_back(e);
    if (std::int64_t(errors.size()) > window_) errors.pop_front();
}

double AutoForecaster::score(std::size_t i, std::ptrdiff_t slot) const {
    const auto& errors = record_at(i, slot);
    const std::int64_t live = slot < 0 || errors_[i].empty() ? 0 : live_[i][std::size_t(slot)];
    if (live == 0) return std::accumulate(errors.begin(), errors.end(), 0.0) / double(errors.size());
    // Beyond one step the best candidate keeps changing (a season ahead on co2, a cycle ahead on
    // sunspots): the latest errors tell which one leads now, the older ones steady the choice.
    const double decay = std::pow(0.5, 2.0 / double(window_));
    double sum = 0.0, weights = 0.0, w = 1.0;
    std::int64_t age = 0;
    for (auto e = errors.rbegin(); e != errors.rend(); ++e) {
        sum += w * *e;
        weights += w;
        if (age++ < live) w *= decay;
    }
    return sum / weights;
}

int AutoForecaster::choose(std::ptrdiff_t slot) const {
    int best = -1;
    double best_err = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < models_.size(); ++i) {
        if (!models_[i] || !models_[i]->fitted() || record_at(i, slot).empty()) continue;
        const double err = score(i, slot);
        if (best < 0 || err < best_err) {
            best = int(i);
            best_err = err;
        }
    }
    return best;
}

std::ptrdiff_t AutoForecaster::slot_for(int h) const {
    if (h <= 1 || horizons_.empty()) return -1;
    // A few steps ahead, the nearest tracked horizon at or above h; further, the nearest one
    // beyond the short horizons on a logarithmic scale (the longest when there is none).
    const auto above = [&](std::int64_t k) {
        return std::size_t(std::lower_bound(horizons_.begin(), horizons_.end(), k) - horizons_.begin());
    };
    std::size_t slot = std::min(above(h <= kLongestShortHorizon ? h : kLongestShortHorizon + 1), horizons_.size() - 1);
    if (h > kLongestShortHorizon) {
        for (std::size_t j = slot + 1; j < horizons_.size(); ++j)
            if (std::abs(std::log(double(horizons_[j]) / h)) < std::abs(std::log(double(horizons_[slot]) / h))) slot = j;
    }
    return std::ptrdiff_t(slot);
}

const std::deque<double>& AutoForecaster::record_at(std::size_t i, std::ptrdiff_t slot) const {
    return slot < 0 || errors_[i].empty() ? recent_[i] : errors_[i][std::size_t(slot)];
}

double AutoForecaster::mean_error(std::size_t i, int h) const {
    if (i >= models_.size()) return std::numeric_limits<double>::quiet_NaN();
    std::ptrdiff_t slot = slot_for(h);
    if (errors_[i].empty()) slot = -1;
    if (record_at(i, slot).empty()) return std::numeric_limits<double>::quiet_NaN();
    return score(i, slot);
}

int AutoForecaster::chosen(int h) const {
    if (const std::ptrdiff_t slot = slot_for(h); slot >= 0) {
        const int c = choose(slot);
        if (c >= 0) return c;
    }
    const int c = choose(-1);
    if (c >= 0) return c;
    // Before any error was seen the candidates rank by their order.
    for (std::size_t i = 0; i < models_.size(); ++i)
        if (models_[i] && models_[i]->fitted()) return int(i);
    return -1;
}

bool AutoForecaster::ties(std::size_t i, std::size_t c, std::ptrdiff_t slot) const {
    const auto& a = record_at(i, slot);
    const auto& b = record_at(c, slot);
    // The latest errors of both, paired from the latest back; beyond one step those of their own
    // forecasts only (seeds of different origins do not pair).
    std::size_t m = std::min(a.size(), b.size());
    if (slot >= 0 && !errors_[i].empty() && !errors_[c].empty())
        m = std::min(m, std::size_t(std::min(live_[i][std::size_t(slot)], live_[c][std::size_t(slot)])));
    if (m < 2) return false;
    const double decay = slot < 0 ? 1.0 : std::pow(0.5, 2.0 / double(window_));
    double weights = 0.0, squares = 0.0, sum = 0.0, w = 1.0;
    for (std::size_t k = 0; k < m; ++k, w *= decay) {
        weights += w;
        squares += w * w;
        sum += w * (a[a.size() - 1 - k] - b[b.size() - 1 - k]);
    }
    const double mean = sum / weights;
    double spread = 0.0;
    w = 1.0;
    for (std::size_t k = 0; k < m; ++k, w *= decay) {
        const double d = a[a.size() - 1 - k] - b[b.size() - 1 - k] - mean;
        spread += w * d * d;
    }
    // Kish's effective count of the weighted differences.
    const double effective = std::max(1.0, weights * weights / squares);
    const double standard_error = std::sqrt(spread / weights / effective);
    // Errors of forecasts that were not finite (kWorstError) make neither finite: no tie.
    return std::isfinite(mean) && std::isfinite(standard_error) && mean <= kTieStandardErrors * standard_error;
}

std::vector<double> AutoForecaster::shares(int h) const {
    std::vector<double> out(models_.size(), 0.0);
    const int c = chosen(h);
    if (c < 0) return {};
    out[std::size_t(c)] = 1.0;
    if (!mean_rule_) return out;
    // The record the choice came from: the one serving h, or the one-step errors it fell back to.
    std::ptrdiff_t slot = slot_for(h);
    if (slot >= 0 && choose(slot) != c) slot = -1;
    if (record_at(std::size_t(c), slot).empty()) return out;
    const double best = score(std::size_t(c), slot);
    if (!(best > 0.0 && best < kWorstError)) return out;
    double total = 1.0;
    for (std::size_t i = 0; i < models_.size(); ++i) {
        if (int(i) == c || !models_[i] || !models_[i]->fitted() || record_at(i, slot).empty()) continue;
        if (!ties(i, std::size_t(c), slot)) continue;
        out[i] = best / std::max(score(i, slot), best);
        total += out[i];
    }
    for (auto& w : out) w /= total;
    return out;
}

bool AutoForecaster::fitted() const { return chosen() >= 0; }

std::vector<std::int64_t> AutoForecaster::tracked_horizons(std::int64_t& shortest,
                                                           const std::vector<double>* sample) const {
    // The seasons of the fitted candidates, or those their fits on `sample` would take.
    std::set<std::int64_t> seasons;
    for (const auto& m : models_) {
        if (const auto* bats = dynamic_cast<const Bats*>(m.get())) {
            for (auto s : sample ? bats->seasons_for(*sample) : bats->seasons()) seasons.insert(s);
        } else if (const auto* hw = dynamic_cast<const HoltWinters*>(m.get())) {
            const std::int64_t s = sample ? hw->season_for(*sample) : hw->season();
            if (s > 1) seasons.insert(s);
        }
    }
    std::vector<std::int64_t> out;
    if (seasons.empty()) {
        out.push_back(std::clamp<std::int64_t>(min_training_ / 4, 2, 64));
    } else {
        for (auto s : seasons) out.push_back(std::min(s, kLongestHorizon));
        out.push_back(std::min(2 * *seasons.rbegin(), kLongestHorizon));
    }
    // Short horizons with records of their own: the choice a few steps ahead may differ from the
    // one a season ahead.
    shortest = *std::min_element(out.begin(), out.end());
    for (std::int64_t h = 2; h < shortest && h <= kLongestShortHorizon; h *= 2) out.push_back(h);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void AutoForecaster::start_tracking(Backtest* early) {
    std::int64_t shortest = 0;
    horizons_ = tracked_horizons(shortest);
    for (std::size_t i = 0; i < models_.size(); ++i) {
        due_[i].assign(horizons_.size(), {});
        waiting_[i].assign(horizons_.size(), {});
        errors_[i].assign(horizons_.size(), {});
        live_[i].assign(horizons_.size(), 0);
        paths_[i].clear();
    }
    if (early && early->horizons == horizons_ && early->mean_rule == mean_rule_ && std::int64_t(sample_.size()) == early->n)
        record_backtest(*early);
    else
        backtest(sample_, shortest, std::vector<bool>(horizons_.size(), true), true);
    await_forecasts(std::vector<bool>(horizons_.size(), true));
    sample_.clear();
    sample_.shrink_to_fit();
    tracking_ = true;
}

void AutoForecaster::await_forecasts(const std::vector<bool>& slots) {
    for (std::size_t i = 0; i < models_.size(); ++i) {
        auto& m = models_[i];
        if (!m || !m->fitted()) continue;
        if (mean_rule_) {
            // One path serves every horizon; the latest origin may have one already.
            if (paths_[i].empty() || paths_[i].back().origin != seen_) push_path(i, seen_);
            continue;
        }
        for (std::size_t j = 0; j < horizons_.size(); ++j) {
            if (!slots[j]) continue;
            due_[i][j].push_back(seen_ - 1 + horizons_[j]);  // from the state after the latest point
            waiting_[i][j].push_back(m->predict(horizons_[j]));
        }
    }
}

std::int64_t AutoForecaster::path_stride() const {
    if (horizons_.empty()) return 1;
    const std::int64_t H = horizons_.back();  // at most kLongestHorizon: no overflow
    return std::max<std::int64_t>(1, (H * H + kPathBudget - 1) / kPathBudget);
}

std::vector<double> AutoForecaster::forecasts_ahead(const Model& m, std::size_t steps) {
    std::vector<std::int64_t> ahead(steps);
    std::iota(ahead.begin(), ahead.end(), std::int64_t(1));
    return m.predict_steps(ahead);
}

void AutoForecaster::push_path(std::size_t i, std::int64_t origin) {
    if (horizons_.empty() || origin % path_stride() != 0) return;
    paths_[i].push_back(Path{origin, 0.0, forecasts_ahead(*models_[i], std::size_t(horizons_.back()))});
}

void AutoForecaster::track_paths(std::size_t i, std::int64_t point, double value) {
    for (auto& path : paths_[i]) {
        const std::int64_t k = point - path.origin + 1;  // steps ahead of this origin
        if (k < 1 || k > std::int64_t(path.ahead.size())) continue;
        path.sum = std::min(path.sum + absolute_error(value, path.ahead[std::size_t(k - 1)]), kWorstError);
        const auto at = std::lower_bound(horizons_.begin(), horizons_.end(), k);
        if (at == horizons_.end() || *at != k) continue;
        const auto j = std::size_t(at - horizons_.begin());
        record(errors_[i][j], mean_of(path.sum, k));
        live_[i][j] = std::min(live_[i][j] + 1, window_);
    }
    // Done once their last step came (the paths of a longer horizon tracked before may outlast them).
    std::erase_if(paths_[i], [&](const Path& path) { return point - path.origin + 1 >= std::int64_t(path.ahead.size()); });
}

void AutoForecaster::retrack(const std::vector<std::int64_t>& horizons, std::int64_t shortest,
                             const std::vector<double>& recent) {
    // A horizon tracked before keeps its record and the forecasts waiting for their points; a new
    // one is seeded by a backtest on the latest points, as the first horizons were on the sample.
    std::vector<bool> fresh(horizons.size(), true);
    for (std::size_t i = 0; i < models_.size(); ++i) {
        std::vector<std::deque<std::int64_t>> due(horizons.size());
        std::vector<std::deque<double>> waiting(horizons.size()), errors(horizons.size());
        std::vector<std::int64_t> live(horizons.size(), 0);
        for (std::size_t j = 0; j < horizons.size(); ++j) {
            const auto old = std::find(horizons_.begin(), horizons_.end(), horizons[j]);
            if (old == horizons_.end()) continue;
            fresh[j] = false;
            const auto at = std::size_t(old - horizons_.begin());
            if (at < due_[i].size()) {
                due[j] = std::move(due_[i][at]);
                waiting[j] = std::move(waiting_[i][at]);
                errors[j] = std::move(errors_[i][at]);
                live[j] = live_[i][at];
            }
        }
        due_[i] = std::move(due);
        waiting_[i] = std::move(waiting);
        errors_[i] = std::move(errors);
        live_[i] = std::move(live);
    }
    horizons_ = horizons;
    backtest(recent, shortest, fresh, false);
    await_forecasts(fresh);
}

AutoForecaster::Backtest AutoForecaster::plan_backtest(std::int64_t n, const std::vector<std::int64_t>& horizons,
                                                       std::int64_t seasonal, std::vector<bool> seed,
                                                       bool seed_steps) const {
    // Fresh candidates trained up to origins in the sample forecast the rest of it; the mean absolute
    // error over the first h steps seeds the errors at each tracked horizon h from the shortest
    // season up (the longest the sample allows). Candidates trained up to a late origin then move
    // on point by point to the end of the sample and seed the errors one step and the short
    // horizons ahead, from origins as near the end as the records are long: candidates trained
    // on less of the sample rank differently a few steps ahead. Only the records in `seed` (and
    // the one-step records when `seed_steps`) are seeded.
    Backtest b;
    b.n = n;
    b.horizons = horizons;
    b.seed = std::move(seed);
    b.seed_steps = seed_steps;
    b.mean_rule = mean_rule_;
    const std::int64_t earliest = std::max<std::int64_t>(8, n / 2);
    b.first_long = std::size_t(std::lower_bound(horizons.begin(), horizons.end(), seasonal) - horizons.begin());
    const auto first_long = std::ptrdiff_t(b.first_long);
    b.H = std::min(horizons.back(), n / 3);
    const std::int64_t spacing = std::max<std::int64_t>(1, b.H / 2);
    const bool seed_long = std::find(b.seed.begin() + first_long, b.seed.end(), true) != b.seed.end();
    const bool seed_walk =
        seed_steps || std::find(b.seed.begin(), b.seed.begin() + first_long, true) != b.seed.begin() + first_long;
    for (int k = 0; k < kOrigins && b.H >= 1 && seed_long; ++k) {
        const std::int64_t origin = n - b.H - k * spacing;
        if (origin < earliest) break;
        for (std::size_t i = 0; i < models_.size(); ++i)
            if (models_[i]) b.runs.push_back(Backtest::Run{origin, i, false, {}, {}});
    }
    const std::int64_t reach = b.first_long > 0 ? horizons[b.first_long - 1] : 1;
    const std::int64_t late = std::max(earliest, n - window_ - reach + 1);
    if (late < n && seed_walk)
        for (std::size_t i = 0; i < models_.size(); ++i)
            if (models_[i]) b.runs.push_back(Backtest::Run{late, i, true, {}, {}});
    return b;
}

void AutoForecaster::run_backtest(Backtest& b, const std::vector<double>& sample) {
    const auto n = std::int64_t(sample.size());
    tbb::parallel_for(std::size_t(0), b.runs.size(), [&](std::size_t r) {
        auto& run = b.runs[r];
        try {
            auto fresh = make_candidate(run.candidate, run.origin, b.mean_rule);
            for (std::int64_t t = 0; t < run.origin; ++t) fresh->update(t, sample[std::size_t(t)]);
            if (!fresh->is_initialized()) return;
            if (!run.walk) {
                std::vector<double> ahead(static_cast<std::size_t>(b.H));
                for (std::int64_t h = 1; h <= b.H; ++h)
                    ahead[std::size_t(h - 1)] = absolute_error(sample[std::size_t(run.origin + h - 1)], fresh->forecast(h));
                run.ahead = std::move(ahead);
                return;
            }
            for (std::int64_t t = run.origin; t < n; ++t) {
                const double v = sample[std::size_t(t)];
                run.errors.emplace_back(-1, absolute_error(v, fresh->forecast(1)));
                if (b.mean_rule) {
                    // The mean error 1 .. h steps ahead of this origin, at each short horizon h.
                    double sum = 0.0;
                    std::int64_t k = 0;
                    for (std::size_t j = 0; j < b.first_long && t + b.horizons[j] <= n; ++j) {
                        for (; k < b.horizons[j]; ++k)
                            sum = std::min(sum + absolute_error(sample[std::size_t(t + k)], fresh->forecast(k + 1)), kWorstError);
                        run.errors.emplace_back(std::ptrdiff_t(j), mean_of(sum, k));
                    }
                } else {
                    for (std::size_t j = 0; j < b.first_long && t + b.horizons[j] <= n; ++j)
                        run.errors.emplace_back(std::ptrdiff_t(j),
                                                absolute_error(sample[std::size_t(t + b.horizons[j] - 1)],
                                                               fresh->forecast(b.horizons[j])));
                }
                fresh->update(t, v);
            }
        } catch (const std::exception&) {
        }
    });
}

void AutoForecaster::record_backtest(const Backtest& b) {
    for (const auto& run : b.runs) {
        const std::size_t i = run.candidate;
        if (!models_[i]) continue;  // a candidate that left the race while the runs went on
        // The mean error over the first h steps seeds the record at each tracked horizon h from the
        // shortest season up (the longest the sample allows).
        for (std::size_t j = b.first_long; j < horizons_.size() && !run.ahead.empty(); ++j) {
            if (!b.seed[j]) continue;
            const auto upto = std::size_t(std::min(horizons_[j], b.H));
            record(errors_[i][j],
                   mean_of(std::accumulate(run.ahead.begin(), run.ahead.begin() + std::ptrdiff_t(upto), 0.0),
                           std::int64_t(upto)));
        }
        for (const auto& [slot, e] : run.errors)
            if (slot < 0 ? b.seed_steps : bool(b.seed[std::size_t(slot)]))
                record(slot < 0 ? recent_[i] : errors_[i][std::size_t(slot)], e);
    }
}

void AutoForecaster::backtest(const std::vector<double>& sample, std::int64_t seasonal, const std::vector<bool>& seed,
                              bool seed_steps) {
    Backtest b = plan_backtest(std::int64_t(sample.size()), horizons_, seasonal, seed, seed_steps);
    run_backtest(b, sample);
    record_backtest(b);
}

void AutoForecaster::absorb(double value) {
    const std::int64_t point = seen_;  // this point's position in the series
    if (!tracking_) sample_.push_back(value);
    const auto absorb_in = [&](std::size_t i) {
        auto& m = models_[i];
        if (!m) return;
        try {
            const bool was_fitted = m->fitted();
            if (was_fitted) {
                record(recent_[i], absolute_error(value, m->predict(1)));
                if (tracking_ && mean_rule_) track_paths(i, point, value);
                if (tracking_ && !mean_rule_) {
                    for (std::size_t j = 0; j < horizons_.size(); ++j) {
                        while (!due_[i][j].empty() && due_[i][j].front() <= point) {
                            if (due_[i][j].front() == point) {
                                record(errors_[i][j], absolute_error(value, waiting_[i][j].front()));
                                live_[i][j] = std::min(live_[i][j] + 1, window_);
                            }
                            due_[i][j].pop_front();
                            waiting_[i][j].pop_front();
                        }
                    }
                }
            }
            m->absorb(value);
            // A candidate's refits follow its own schedule, counted from its first fit.
            if (!was_fitted && m->fitted()) m->count_ = m->fit_count_ = count_ + 1;
            if (tracking_ && m->fitted() && mean_rule_) push_path(i, point + 1);
            if (tracking_ && m->fitted() && !mean_rule_) {
                for (std::size_t j = 0; j < horizons_.size(); ++j) {
                    due_[i][j].push_back(point + horizons_[j]);
                    waiting_[i][j].push_back(m->predict(horizons_[j]));
                }
            }
        } catch (const std::exception&) {
            // A candidate that cannot take the series leaves the race.
            m.reset();
            recent_[i].clear();
            due_[i].assign(horizons_.size(), {});
            waiting_[i].assign(horizons_.size(), {});
            errors_[i].assign(horizons_.size(), {});
            live_[i].assign(horizons_.size(), 0);
            paths_[i].clear();
        }
    };
    // Each candidate keeps records of its own. While they may be fitting (a point that completes
    // their training sample), they take the point side by side. The point that completes the
    // first training sample of every candidate also starts the backtest beside their fits, for the
    // horizons of the seasons the fits will take; it is used when the fitted candidates track
    // those horizons (else the backtest runs again once they are fitted).
    std::optional<Backtest> early;
    const bool untrained = std::none_of(models_.begin(), models_.end(), [](const auto& m) { return m && m->fitted(); });
    if (!tracking_ && std::int64_t(sample_.size()) == min_training_ && untrained) {
        try {
            std::int64_t shortest = 0;
            const auto horizons = tracked_horizons(shortest, &sample_);
            early = plan_backtest(std::int64_t(sample_.size()), horizons, shortest,
                                  std::vector<bool>(horizons.size(), true), true);
        } catch (const std::exception&) {
            // Seasons that cannot be found here fail the candidates' fits as well; the backtest
            // then waits for the candidates that remain.
            early.reset();
        }
    }
    if (early) {
        tbb::parallel_invoke([&] { tbb::parallel_for(std::size_t(0), models_.size(), absorb_in); },
                             [&] { run_backtest(*early, sample_); });
    } else if (!tracking_ && std::int64_t(sample_.size()) >= min_training_) {
        tbb::parallel_for(std::size_t(0), models_.size(), absorb_in);
    } else {
        for (std::size_t i = 0; i < models_.size(); ++i) absorb_in(i);
    }
    ++seen_;
    if (!tracking_) {
        // Tracking starts once every remaining candidate is fitted, or after four training samples
        // whatever the candidates (so that the sample kept stays bounded).
        const bool all = std::all_of(models_.begin(), models_.end(), [](const auto& m) { return !m || m->fitted(); });
        if ((all && fitted()) || std::int64_t(sample_.size()) >= 4 * min_training_) start_tracking(early ? &*early : nullptr);
    }
}

double AutoForecaster::predict(std::int64_t h) const {
    const std::vector<double> w = shares(int(std::min<std::int64_t>(h, kLongestHorizon)));
    // The shares' mean of the candidates' forecasts; one that cannot forecast h steps ahead (a
    // forecast that is not finite) leaves its share to the others.
    double sum = 0.0, total = 0.0;
    std::optional<double> alone;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] <= 0.0) continue;
        const double f = models_[i]->predict(h);
        if (w[i] == 1.0) alone = f;
        if (!std::isfinite(f)) continue;
        sum += w[i] * f;
        total += w[i];
    }
    if (alone) return *alone;
    return total > 0.0 ? sum / total : models_[std::size_t(chosen(int(std::min<std::int64_t>(h, kLongestHorizon))))]->predict(h);
}

double AutoForecaster::fit_variance() const { return models_[std::size_t(chosen())]->fit_variance(); }

void AutoForecaster::clear() { build(); }

std::int64_t AutoForecaster::refit_window() const {
    std::int64_t w = 0;
    for (const auto& m : models_)
        if (m) w = std::max(w, m->refit_window());
    return w;
}

std::int64_t AutoForecaster::longest_refit_gap() const {
    std::int64_t gap = 0;
    for (const auto& m : models_)
        if (m && m->longest_refit_gap() > 0) gap = gap > 0 ? std::min(gap, m->longest_refit_gap()) : m->longest_refit_gap();
    return gap;
}

void AutoForecaster::refit(const std::vector<double>& recent) {
    // The candidates that are due by their own schedule (as they would refit alone: once their
    // count doubles since their last fit, or their longest gap has passed) refit side by side,
    // each on its own window.
    tbb::parallel_for(std::size_t(0), models_.size(), [&](std::size_t i) {
        auto& m = models_[i];
        if (!m || !m->fitted()) return;
        const std::int64_t since = count_ - m->fit_count_, gap = m->longest_refit_gap();
        if (since < m->fit_count_ && !(gap > 0 && since >= gap)) return;
        m->count_ = m->fit_count_ = count_;
        const std::int64_t w = m->refit_window();
        if (std::int64_t(recent.size()) > w)
            m->refit(std::vector<double>(recent.end() - std::ptrdiff_t(w), recent.end()));
        else
            m->refit(recent);
        // The forecasts kept from the latest point are those the refit candidate gives.
        if (mean_rule_ && !paths_[i].empty() && paths_[i].back().origin == seen_) {
            auto& ahead = paths_[i].back().ahead;
            ahead = forecasts_ahead(*m, ahead.size());
        }
    });
    // Seasons found on more points than the first sample held bring horizons of their own: a
    // model trained on a few points tracks two steps ahead only, and would otherwise choose a
    // season ahead by its errors two steps ahead for ever.
    if (!tracking_) return;
    std::int64_t shortest = 0;
    const std::vector<std::int64_t> horizons = tracked_horizons(shortest);
    if (horizons != horizons_) retrack(horizons, shortest, recent);
}

void AutoForecaster::io(Archive& a) {
    a(min_training_);
    a(window_);
    std::uint64_t k = models_.size();
    a(k);
    // The candidates, in their fixed order; a slot may be empty (a candidate that left the race).
    static const char* const kinds[] = {"holt_winters", "arima", "bats"};
    if (a.reading()) {
        Archive::require(k == std::size(kinds), "auto forecaster", "not one slot per candidate");
        models_.clear();
        models_.resize(k);
        recent_.assign(k, {});
    }
    for (std::size_t i = 0; i < k; ++i) {
        std::string bytes = (!a.reading() && models_[i]) ? models_[i]->serialize() : std::string();
        a(bytes);
        if (a.reading() && !bytes.empty()) {
            // The kind is looked at before the candidate is read, so no form nests inside itself.
            Archive::require(Archive::peek_kind(bytes) == kinds[i], "auto forecaster", "a candidate of the wrong kind");
            models_[i] = Model::deserialize(bytes);
        }
        a(recent_[i]);
    }
    if (a.reading()) {
        // Forms before version 5 keep the rule they were written with.
        mean_rule_ = a.version() >= 5;
        paths_.assign(k, {});
    }
    if (a.reading() && a.version() < 3) {
        // Older forms track one-step errors only, and their candidates are trained.
        horizons_.clear();
        due_.assign(k, {});
        waiting_.assign(k, {});
        errors_.assign(k, {});
        live_.assign(k, {});
        sample_.clear();
        seen_ = 0;
        tracking_ = true;
        return;
    }
    a(horizons_);
    a(due_);
    a(waiting_);
    a(errors_);
    a(sample_);
    a(seen_);
    a(tracking_);
    if (a.reading() && a.version() < 4) {
        // Older forms rank by the plain mean until their candidates' own errors come in.
        live_.assign(k, {});
        for (std::size_t i = 0; i < std::min<std::size_t>(k, errors_.size()); ++i) live_[i].assign(errors_[i].size(), 0);
        return;
    }
    a(live_);
    if (a.reading() && a.version() < 5) return;
    a(mean_rule_);
    for (auto& paths : paths_) {
        std::uint64_t count = paths.size();
        a(count);
        if (a.reading()) {
            Archive::require(count <= std::uint64_t(kLongestHorizon) + 1, "auto forecaster", "too many kept forecasts");
            paths.assign(std::size_t(count), {});
        }
        for (auto& path : paths) {
            a(path.origin);
            a(path.sum);
            a(path.ahead);
        }
    }
}

void AutoForecaster::check() const {
    const std::string what = "auto forecaster";
    Archive::require(min_training_ >= 8 && window_ >= 1, what, "settings below their least values");
    const std::size_t k = models_.size();
    Archive::require(due_.size() == k && waiting_.size() == k && errors_.size() == k, what,
                     "horizon records not one per candidate");
    for (auto h : horizons_) Archive::require(h >= 1 && h <= kLongestHorizon, what, "a tracked horizon out of range");
    Archive::require(seen_ >= 0 && (tracking_ || std::int64_t(sample_.size()) == seen_), what,
                     "a training sample that is not the points seen");
    for (std::size_t i = 0; i < k; ++i) {
        auto absolute = [](const std::deque<double>& d) {
            return std::all_of(d.begin(), d.end(), [](double e) { return e >= 0.0; });
        };
        Archive::require(std::int64_t(recent_[i].size()) <= window_, what, "more recent errors than the window holds");
        Archive::require(absolute(recent_[i]), what, "a recent error that is not an absolute error");
        Archive::require(models_[i] || recent_[i].empty(), what, "errors of a candidate that left the race");
        Archive::require(live_.size() == k && live_[i].size() == errors_[i].size(), what,
                         "counts of own errors that do not match the horizon records");
        // Each rule keeps the forecasts of its own kind only.
        const bool awaited = std::any_of(due_[i].begin(), due_[i].end(), [](const auto& d) { return !d.empty(); });
        Archive::require(paths_.size() == k && !(mean_rule_ ? awaited : !paths_[i].empty()), what,
                         "forecasts kept for a rule the form does not follow");
        // Origins ascending, each with forecasts that have points still to come (so at most
        // kLongestHorizon of them).
        std::int64_t last = std::numeric_limits<std::int64_t>::min();
        for (const auto& path : paths_[i]) {
            const auto size = std::int64_t(path.ahead.size());
            Archive::require(size >= 1 && size <= kLongestHorizon && path.origin > last && path.origin <= seen_ &&
                                 path.origin > seen_ - size && path.sum >= 0.0 && path.sum <= kWorstError,
                             what, "kept forecasts out of their bounds");
            last = path.origin;
        }
        Archive::require(due_[i].size() == waiting_[i].size() && errors_[i].size() == due_[i].size() &&
                             (due_[i].empty() || due_[i].size() == horizons_.size()),
                         what, "horizon records that do not match the tracked horizons");
        for (std::size_t j = 0; j < due_[i].size(); ++j) {
            Archive::require(due_[i][j].size() == waiting_[i][j].size() &&
                                 std::int64_t(due_[i][j].size()) <= horizons_[j] + 1 &&
                                 std::int64_t(errors_[i][j].size()) <= window_ && absolute(errors_[i][j]) &&
                                 live_[i][j] >= 0 && live_[i][j] <= std::int64_t(errors_[i][j].size()),
                             what, "a horizon record out of its bounds");
        }
    }
}

}  // namespace divevi::forecast
