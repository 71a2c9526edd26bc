#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "divevi/forecast/detectors.hpp"

namespace divevi::forecast {

namespace {
void check_confidence(double c) {
    if (!(c > 0.0 && c < 1.0)) throw std::invalid_argument("confidence must lie strictly between 0 and 1");
}
constexpr std::int64_t kMaxGapFill = 100000;
}  // namespace

BoundedDetector::BoundedDetector(double confidence) : confidence_(confidence) { check_confidence(confidence); }

bool BoundedDetector::is_anomaly(const Model& model, std::int64_t timestamp, double value) const {
    if (std::isnan(value)) return true;
    const auto [lo, hi] = model.bounds_at(timestamp, confidence_);
    return value < lo || value > hi;
}

WindowedKnn::WindowedKnn(WindowedKnnConfig c) : cfg_(c) {
    check_confidence(cfg_.confidence);
    if (cfg_.k_nearest_windows < 1) throw std::invalid_argument("k_nearest_windows must be at least 1");
    if (cfg_.window_size < 1) throw std::invalid_argument("window_size must be at least 1");
    if (cfg_.history_length < 1) throw std::invalid_argument("history_length must be at least 1");
    if (cfg_.min_windows < 1) cfg_.min_windows = 1;
}

double WindowedKnn::score(const std::vector<double>& window) const {
    std::vector<double> d;
    d.reserve(windows_.size());
    for (const auto& w : windows_) {
        double s = 0;
        for (std::size_t i = 0; i < w.size(); ++i) s += (w[i] - window[i]) * (w[i] - window[i]);
        d.push_back(std::sqrt(s));
    }
    const std::size_t k = std::min<std::size_t>(std::size_t(cfg_.k_nearest_windows), d.size());
    std::partial_sort(d.begin(), d.begin() + std::ptrdiff_t(k), d.end());
    double total = 0;
    for (std::size_t i = 0; i < k; ++i) total += d[i];
    return k ? total / double(k) : 0.0;
}

bool WindowedKnn::check_and_add(const std::vector<double>& window) {
    bool anomalous = false;
    if (!windows_.empty()) {
        const double s = score(window);
        if (std::int64_t(scores_.size()) >= cfg_.min_windows) {
            std::vector<double> sorted(scores_.begin(), scores_.end());
            std::sort(sorted.begin(), sorted.end());
            const auto idx = std::min(sorted.size() - 1, std::size_t(std::ceil(cfg_.confidence * double(sorted.size()))) - 1);
            anomalous = s > sorted[idx];
        }
        scores_.push_back(s);
        if (std::int64_t(scores_.size()) > cfg_.history_length) scores_.pop_front();
    }
    windows_.push_back(window);
    if (std::int64_t(windows_.size()) > cfg_.history_length) windows_.pop_front();
    return anomalous;
}

void WindowedKnn::reset() {
    windows_.clear();
    scores_.clear();
}

void WindowedKnn::io(Archive& a) {
    a(cfg_.confidence);
    a(cfg_.k_nearest_windows);
    a(cfg_.min_windows);
    a(cfg_.regular_interval);
    a(cfg_.window_size);
    a(cfg_.history_length);
    a(windows_);
    a(scores_);
}

WindowedResidualDetector::WindowedResidualDetector(std::int64_t regular_interval, std::int64_t window_size,
                                                   std::shared_ptr<Model> model, WindowedKnn knn)
    : regular_interval_(regular_interval), window_size_(window_size), model_(std::move(model)), knn_(std::move(knn)) {
    if (!model_) throw std::invalid_argument("a windowed detector needs a forecasting model");
    if (window_size_ < 1) throw std::invalid_argument("window_size must be at least 1");
}

bool WindowedResidualDetector::feed(std::int64_t timestamp, double value) {
    bool anomalous = false;
    if (model_->is_initialized()) {
        const auto [lo, hi] = model_->bounds_at(timestamp, knn_.config().confidence);
        anomalous = value < lo || value > hi;
        residuals_.push_back(value - model_->forecast_at(timestamp));
        if (std::int64_t(residuals_.size()) > window_size_) residuals_.pop_front();
        if (std::int64_t(residuals_.size()) == window_size_)
            anomalous = knn_.check_and_add({residuals_.begin(), residuals_.end()}) || anomalous;
    }
    model_->update(timestamp, value);
    return anomalous;
}

bool WindowedResidualDetector::is_anomaly(std::int64_t timestamp, double value) {
    if (std::isnan(value)) return true;
    if (seen_ && regular_interval_ > 0 && double(timestamp - last_time_) > 1.5 * double(regular_interval_)) {
        const std::int64_t missing = std::min<std::int64_t>((timestamp - last_time_) / regular_interval_ - 1, kMaxGapFill);
        for (std::int64_t i = 1; i <= missing; ++i) {
            const std::int64_t t = last_time_ + i * regular_interval_;
            const double frac = double(t - last_time_) / double(timestamp - last_time_);
            feed(t, last_value_ + frac * (value - last_value_));
        }
    }
    const bool anomalous = feed(timestamp, value);
    seen_ = true;
    last_time_ = timestamp;
    last_value_ = value;
    return anomalous;
}

void WindowedResidualDetector::reset_detector() {
    model_->reset_model();
    knn_.reset();
    residuals_.clear();
    seen_ = false;
    last_time_ = 0;
    last_value_ = 0;
}

std::string WindowedResidualDetector::serialize() const {
    Archive a;
    a.header("windowed_residual");
    auto* self = const_cast<WindowedResidualDetector*>(this);
    a(self->regular_interval_);
    a(self->window_size_);
    std::string model = model_->serialize();
    a(model);
    self->knn_.io(a);
    a(self->residuals_);
    a(self->seen_);
    a(self->last_time_);
    a(self->last_value_);
    return a.bytes();
}

WindowedResidualDetector WindowedResidualDetector::deserialize(const std::string& bytes) {
    Archive a(bytes);
    a.header("windowed_residual");
    std::int64_t interval = 0, size = 0;
    a(interval);
    a(size);
    std::string model;
    a(model);
    WindowedKnn knn;
    knn.io(a);
    WindowedResidualDetector d(interval, std::max<std::int64_t>(size, 1), Model::deserialize(model), std::move(knn));
    a(d.residuals_);
    a(d.seen_);
    a(d.last_time_);
    a(d.last_value_);
    return d;
}

}  // namespace divevi::forecast
