#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

std::int64_t refit_window_for(std::int64_t training) {
    // Eight training samples, at least 512 and at most 4096 points, but never below one
    // training sample, so a model with a large sample still refits on a whole one.
    const std::int64_t n = std::max<std::int64_t>(training, 1);
    return std::max(n, std::clamp<std::int64_t>(8 * n, 512, 4096));
}

void ErrorHistory::add(double e) {
    errors.push_back(e);
    sum_sq += e * e;
    if (capacity > 0 && std::int64_t(errors.size()) > capacity) {
        sum_sq -= errors.front() * errors.front();
        errors.pop_front();
    }
}

void ErrorHistory::clear() {
    errors.clear();
    sum_sq = 0.0;
}

double ErrorHistory::mse() const {
    if (errors.empty()) return 0.0;
    // Recomputed now and then would drift less; the running sum is exact enough for intervals.
    return std::max(sum_sq, 0.0) / double(errors.size());
}

void Model::update(std::int64_t timestamp, double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("a forecasting model takes finite values only");
    if (count_ && timestamp < last_time_)
        throw std::invalid_argument("timestamp " + std::to_string(timestamp) + " lies before the last update " +
                                    std::to_string(last_time_));
    const bool was_fitted = fitted();
    const double expected = was_fitted ? predict(1) : 0.0;
    absorb(value);
    if (was_fitted && std::isfinite(expected)) errors_.add(value - expected);
    if (!count_) first_time_ = timestamp;
    last_time_ = timestamp;
    ++count_;
    const std::int64_t window = refit_window();
    if (window <= 0) return;
    recent_.push_back(value);
    while (std::int64_t(recent_.size()) > window) recent_.pop_front();
    if (!was_fitted) {
        if (fitted()) fit_count_ = count_;
    } else if (count_ >= 2 * fit_count_) {
        // Refit when the absorbed points have doubled since the last fit.
        refit(std::vector<double>(recent_.begin(), recent_.end()));
        fit_count_ = count_;
    }
}

void Model::update(const std::vector<std::int64_t>& timestamps, const std::vector<double>& values) {
    if (timestamps.size() != values.size())
        throw std::invalid_argument("timestamps and values differ in length (" + std::to_string(timestamps.size()) +
                                    " and " + std::to_string(values.size()) + ")");
    for (std::size_t i = 0; i < values.size(); ++i) update(timestamps[i], values[i]);
}

void Model::reset_model() {
    clear();
    errors_.clear();
    recent_.clear();
    first_time_ = last_time_ = count_ = fit_count_ = 0;
}

double Model::average_interval() const {
    return count_ > 1 ? double(last_time_ - first_time_) / double(count_ - 1) : 0.0;
}

std::int64_t Model::steps_to(double timestamp) const {
    if (!std::isfinite(timestamp)) throw std::invalid_argument("the time of a forecast must be a finite number");
    const double avg = average_interval();
    if (!(avg > 0.0)) return 1;
    const double h = std::round((timestamp - double(last_time_)) / avg);
    constexpr double most = double(std::numeric_limits<int>::max());
    if (!(h >= 1.0)) return 1;
    return h >= most ? std::numeric_limits<int>::max() : std::int64_t(h);
}

double Model::forecast(int h) const {
    if (!fitted()) throw std::runtime_error("the forecasting model is not initialised yet");
    return predict(h < 1 ? 1 : h);
}

double Model::forecast_sd(int h) const {
    if (!fitted()) throw std::runtime_error("the forecasting model is not initialised yet");
    const double var1 = errors_.size() ? errors_.mse() : fit_variance();
    return std::sqrt(std::max(var1, 0.0) * variance_factor(h < 1 ? 1 : h));
}

double Model::forecast_at(double timestamp) const { return forecast(int(steps_to(timestamp))); }

std::pair<double, double> Model::bounds_at(double timestamp, double confidence) const {
    const double z = normal_quantile((1.0 + confidence) / 2.0);
    const int h = int(steps_to(timestamp));
    const double f = forecast(h), w = z * forecast_sd(h);
    return {f - w, f + w};
}

void Model::io_base(Archive& a) {
    errors_.io(a);
    a(first_time_);
    a(last_time_);
    a(count_);
}

void Model::io_schedule(Archive& a) {
    if (a.reading() && a.version() < 2) {
        // Older forms hold no recent points: the next refit comes once the count doubles.
        recent_.clear();
        fit_count_ = fitted() ? count_ : 0;
        return;
    }
    a(recent_);
    a(fit_count_);
}

std::string Model::serialize() const {
    Archive a;
    a.header(kind());
    auto* self = const_cast<Model*>(this);  // writing only reads the fields
    self->io_base(a);
    self->io(a);
    self->io_schedule(a);
    return a.bytes();
}

std::unique_ptr<Model> Model::deserialize(const std::string& bytes) {
    const std::string kind = Archive::peek_kind(bytes);
    std::unique_ptr<Model> m;
    if (kind == "holt_winters") m = std::make_unique<HoltWinters>();
    else if (kind == "arima") m = std::make_unique<Arima>();
    else if (kind == "bats") m = std::make_unique<Bats>();
    else if (kind == "auto") m = std::make_unique<AutoForecaster>();
    else throw std::invalid_argument("unknown forecasting model kind '" + kind + "'");
    Archive a(bytes);
    a.header(kind);
    m->io_base(a);
    m->io(a);
    m->io_schedule(a);
    return m;
}

}  // namespace divevi::forecast
