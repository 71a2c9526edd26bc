#include "divevi/forecast/history_walk.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace divevi::forecast {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// Room for a table of a x b x c values, when that is a sensible size; the table grows as it fills.
void reserve(std::vector<double>& v, std::int64_t a, std::int64_t b, std::size_t c) {
    std::int64_t n = 0;
    if (a <= 0 || b <= 0 || __builtin_mul_overflow(a, b, &n) || __builtin_mul_overflow(n, std::int64_t(c), &n)) return;
    if (n <= (std::int64_t(1) << 24)) v.reserve(std::size_t(n));
}

// a < b exactly, for an integer time a and any finite time b.
bool earlier(std::int64_t a, double b) {
    if (b >= kTwo63) return true;
    if (b < -kTwo63) return false;
    const double whole = std::floor(b);
    const auto w = static_cast<std::int64_t>(whole);
    return whole == b ? a < w : a <= w;
}

// Feeds one row to every model; a model that refuses it is reported and the others go on.
void feed(const std::vector<Model*>& models, const double* row, std::int64_t r, double time, WalkResult& out) {
    const bool representable = time >= -kTwo63 && time < kTwo63;
    // The integer part of the time, as a tick.
    const std::int64_t tick = representable ? static_cast<std::int64_t>(std::trunc(time)) : 0;
    for (std::size_t m = 0; m < models.size(); ++m) {
        bool ok = representable;
        if (ok) {
            try {
                models[m]->update(tick, row[m]);
            } catch (const std::exception&) {
                ok = false;
            }
        }
        if (!ok) out.events.push_back({WalkEvent::UpdateFailed, r, std::int64_t(m), time, row[m], false});
    }
}

void forecast(const std::vector<Model*>& models, const WalkOptions& o, WalkResult& out) {
    if (o.horizon <= 0) return;
    if (models.empty()) {
        out.rows += o.horizon;
        return;
    }
    std::vector<double> times;
    double t = double(last_updated(models));
    for (std::int64_t i = 0; i < o.horizon; ++i) {
        t += o.interval;
        if (!std::isfinite(t)) throw std::invalid_argument("the time of a forecast must be a finite number");
        times.push_back(t);
    }
    // Each model forecasts all the steps at once (one recursion where it can), then the rows are laid out.
    const std::size_t width = models.size(), first = out.forecasts.size();
    out.forecasts.resize(first + times.size() * width);
    for (std::size_t m = 0; m < width; ++m) {
        const std::vector<double> column = models[m]->forecasts_at(times);
        for (std::size_t i = 0; i < column.size(); ++i) out.forecasts[first + i * width + m] = column[i];
    }
    out.rows += o.horizon;
}

}  // namespace

std::int64_t last_updated(const std::vector<Model*>& models) {
    std::int64_t last = -1;
    for (const Model* m : models)
        if (m->is_initialized()) last = m->last_time_updated();
    return last;
}

WalkResult walk(const std::vector<Model*>& models, const double* values, const double* times, std::int64_t rows,
                const WalkOptions& o) {
    WalkResult out;
    const std::size_t width = models.size();
    if (o.forecast_each_row) {
        reserve(out.forecasts, rows, o.horizon, width);
        for (std::int64_t r = 0; r < rows; ++r) {
            // Each row is a call of its own: it is judged against the models' own last update.
            const std::int64_t last = last_updated(models);
            const double time = times ? times[r] : double(last) + 1.0;
            if (earlier(last, time)) {
                feed(models, values + std::size_t(r) * width, r, time, out);
            } else {
                out.events.push_back({WalkEvent::NotNewer, r, 0, time, double(last), true});
            }
            forecast(models, o, out);
        }
        return out;
    }
    // One call over all rows: each row is judged against the last accepted time.
    const std::int64_t start = last_updated(models);
    double previous = double(start);
    bool previous_is_tick = true;
    for (std::int64_t r = 0; r < rows; ++r) {
        const double time = times ? times[r] : double(start) + 1.0 + double(r);
        const bool newer = previous_is_tick ? earlier(start, time) : previous < time;
        if (newer) {
            feed(models, values + std::size_t(r) * width, r, time, out);
            previous = time;
            previous_is_tick = false;
        } else {
            out.events.push_back({WalkEvent::NotNewer, r, 0, time, previous, previous_is_tick});
        }
    }
    forecast(models, o, out);
    return out;
}

std::vector<double> exogenous_windows(const std::vector<const Arimax*>& models,
                                      const std::vector<std::vector<double>>& rows,
                                      const std::vector<double>& fallback, std::int64_t positions,
                                      std::int64_t horizon) {
    std::vector<double> out;
    if (positions <= 0 || horizon <= 0) return out;
    if (horizon > std::numeric_limits<std::int64_t>::max() - positions)
        throw std::invalid_argument("the horizon is too far ahead");
    reserve(out, positions, horizon, models.size());
    for (std::int64_t p = 0; p < positions; ++p) {
        const std::vector<double>& row = rows.empty() ? fallback : rows[std::size_t(p)];
        for (std::int64_t i = 0; i < horizon; ++i)
            for (const Arimax* m : models) out.push_back(m->forecast_ahead(p + i + 1, row));
    }
    return out;
}

}  // namespace divevi::forecast
