#include <algorithm>
#include <cmath>
#include <limits>
#include <iterator>
#include <numeric>
#include <string>

#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

AutoForecaster::AutoForecaster(std::int64_t min_training_data, std::int64_t error_window)
    : min_training_(std::max<std::int64_t>(min_training_data, 8)), window_(std::max<std::int64_t>(error_window, 1)) {
    build();
}

void AutoForecaster::build() {
    models_.clear();
    HoltWintersConfig hw;
    hw.training_size = min_training_;
    models_.push_back(std::make_unique<HoltWinters>(hw));
    ArimaConfig ar;
    ar.p_max = 2;
    ar.q_max = 2;
    ar.min_training_data = min_training_;
    models_.push_back(std::make_unique<Arima>(ar));
    BatsConfig bats;
    bats.training_size = min_training_;
    models_.push_back(std::make_unique<Bats>(bats));
    recent_.assign(models_.size(), {});
}

std::vector<std::string> AutoForecaster::candidates() const {
    std::vector<std::string> out;
    for (const auto& m : models_) out.push_back(m ? m->kind() : "");
    return out;
}

int AutoForecaster::chosen() const {
    int best = -1;
    double best_err = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < models_.size(); ++i) {
        if (!models_[i] || !models_[i]->fitted()) continue;
        const auto& r = recent_[i];
        // Before any error was seen the candidates rank by their order.
        const double err = r.empty() ? std::numeric_limits<double>::max() / 2
                                     : std::accumulate(r.begin(), r.end(), 0.0) / double(r.size());
        if (best < 0 || err < best_err) {
            best = int(i);
            best_err = err;
        }
    }
    return best;
}

bool AutoForecaster::fitted() const { return chosen() >= 0; }

void AutoForecaster::absorb(double value) {
    for (std::size_t i = 0; i < models_.size(); ++i) {
        auto& m = models_[i];
        if (!m) continue;
        try {
            if (m->fitted()) {
                const double f = m->predict(1);
                recent_[i].push_back(std::isfinite(f) ? std::abs(value - f) : std::numeric_limits<double>::max() / 4);
                if (std::int64_t(recent_[i].size()) > window_) recent_[i].pop_front();
            }
            m->absorb(value);
        } catch (const std::exception&) {
            // A candidate that cannot take the series leaves the race.
            m.reset();
            recent_[i].clear();
        }
    }
}

double AutoForecaster::predict(std::int64_t h) const { return models_[std::size_t(chosen())]->predict(h); }

double AutoForecaster::fit_variance() const { return models_[std::size_t(chosen())]->fit_variance(); }

void AutoForecaster::clear() { build(); }

std::int64_t AutoForecaster::refit_window() const {
    std::int64_t w = 0;
    for (const auto& m : models_)
        if (m) w = std::max(w, m->refit_window());
    return w;
}

void AutoForecaster::refit(const std::vector<double>& recent) {
    for (auto& m : models_) {
        if (!m || !m->fitted()) continue;
        const std::int64_t w = m->refit_window();
        if (std::int64_t(recent.size()) > w)
            m->refit(std::vector<double>(recent.end() - std::ptrdiff_t(w), recent.end()));
        else
            m->refit(recent);
    }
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
}

void AutoForecaster::check() const {
    const std::string what = "auto forecaster";
    Archive::require(min_training_ >= 8 && window_ >= 1, what, "settings below their least values");
    for (std::size_t i = 0; i < models_.size(); ++i) {
        Archive::require(std::int64_t(recent_[i].size()) <= window_, what, "more recent errors than the window holds");
        Archive::require(std::all_of(recent_[i].begin(), recent_[i].end(), [](double e) { return e >= 0.0; }), what,
                         "a recent error that is not an absolute error");
        Archive::require(models_[i] || recent_[i].empty(), what, "errors of a candidate that left the race");
    }
}

}  // namespace divevi::forecast
