/*
 * Judges time-series values as anomalous or not against a forecasting model. One detector flags a
 * value outside the model's forecast bounds. The other adds a nearest-neighbour test on sliding
 * windows of forecast residuals, and fills gaps in a regular series by interpolation first. In
 * both, a value is judged against the model's state before that value updates it, so the order of
 * judging and updating matters. Both detectors write themselves to an archive whose field order
 * must match between writing and reading.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "divevi/forecast/detectors.hpp"

namespace divevi::forecast {

namespace {
void check_confidence(double c) {
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    if (!(c > 0.0 && c < 1.0)) throw std::invalid_argument("confidence must lie strictly between 0 and 1");
}
// Upper limit on the interpolated points fed for a single gap, which bounds the work one late
// timestamp can cause.
constexpr std::int64_t kMaxGapFill = 100000;
}  // namespace

BoundedDetector::BoundedDetector(double confidence, std::shared_ptr<Model> model)
    : confidence_(confidence), model_(std::move(model)) {
    check_confidence(confidence);
}

bool BoundedDetector::is_anomaly(const Model& model, std::int64_t timestamp, double value) const {
    if (std::isnan(value)) return true;
    const auto [lo, hi] = model.bounds_at(timestamp, confidence_);
    return value < lo || value > hi;
}

// The constructor accepts a null model, so the calls that need one come through here and throw if
// it is absent.
Model& BoundedDetector::own_model() const {
    if (!model_) throw std::invalid_argument("this detector has no forecasting model of its own; pass one");
    return *model_;
}

bool BoundedDetector::is_anomaly(std::int64_t timestamp, double value) {
    Model& model = own_model();
    // Flagged before the update, so a NaN never reaches the model.
    if (std::isnan(value)) return true;
    // Until the model is initialized nothing is flagged, but the value still goes into the update
    // below.
    const bool anomalous = model.is_initialized() && is_anomaly(model, timestamp, value);
    model.update(timestamp, value);
    return anomalous;
}

void BoundedDetector::reset_detector() { own_model().reset_model(); }

std::string BoundedDetector::serialize() const {
    Archive a;
    a.header("bounded");
    double confidence = confidence_;
    a(confidence);
    std::string model = model_ ? model_->serialize() : std::string();
    a(model);
    return a.bytes();
}

BoundedDetector BoundedDetector::deserialize(const std::string& bytes) {
    Archive a(bytes);
    a.header("bounded");
    double confidence = 0.5;
    std::string model;
    a(confidence);
    a(model);
    a.finish();
    return BoundedDetector(confidence, model.empty() ? nullptr : std::shared_ptr<Model>(Model::deserialize(model)));
}

WindowedKnn::WindowedKnn(WindowedKnnConfig c) : cfg_(c) {
    check_confidence(cfg_.confidence);
    if (cfg_.k_nearest_windows < 1) throw std::invalid_argument("k_nearest_windows must be at least 1");
    if (cfg_.window_size < 1) throw std::invalid_argument("window_size must be at least 1");
    if (cfg_.history_length < 1) throw std::invalid_argument("history_length must be at least 1");
    // Raised rather than rejected. With at least 1, check_and_add never takes a quantile of an
    // empty score list.
    if (cfg_.min_windows < 1) cfg_.min_windows = 1;
}

// Mean Euclidean distance from the window to its k nearest stored windows, or to all of them while
// fewer than k are stored. The window must be at least as long as the stored ones, whose size
// drives the inner loop.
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
            // Index of the empirical quantile: with confidence 0.9 and 25 scores, ceil(22.5) - 1 =
            // 22, the 23rd smallest. The product is positive, so ceil gives at least 1 and the
            // subtraction cannot wrap.
            const auto idx = std::min(sorted.size() - 1, std::size_t(std::ceil(cfg_.confidence * double(sorted.size()))) - 1);
            anomalous = s > sorted[idx];
        }
        // Stored after the comparison, so a score does not affect its own threshold. Anomalous
        // scores and windows enter the history as well.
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

// Serves both directions; the checks run only after reading.
void WindowedKnn::io(Archive& a) {
    a(cfg_.confidence);
    a(cfg_.k_nearest_windows);
    a(cfg_.min_windows);
    a(cfg_.regular_interval);
    a(cfg_.window_size);
    a(cfg_.history_length);
    a(windows_);
    a(scores_);
    if (!a.reading()) return;
    const std::string what = "windowed detector";
    Archive::require(cfg_.confidence > 0.0 && cfg_.confidence < 1.0, what, "a confidence outside (0, 1)");
    Archive::require(cfg_.k_nearest_windows >= 1 && cfg_.min_windows >= 1 && cfg_.window_size >= 1 &&
                         cfg_.history_length >= 1 && cfg_.regular_interval >= 0,
                     what, "settings below their least values");
    Archive::require(std::int64_t(windows_.size()) <= cfg_.history_length &&
                         std::int64_t(scores_.size()) <= cfg_.history_length,
                     what, "a history longer than its length");
    for (const auto& w : windows_)
        Archive::require(std::int64_t(w.size()) == cfg_.window_size &&
                             std::all_of(w.begin(), w.end(), [](double x) { return std::isfinite(x); }),
                         what, "a window that does not hold window_size residuals");
    // Infinity is allowed, but a NaN would break the ordering that the sort in check_and_add
    // relies on.
    Archive::require(std::all_of(scores_.begin(), scores_.end(), [](double x) { return !std::isnan(x); }), what,
                     "a score that is not a number");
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
        // Must precede the update, so that the residual measures a forecast made without this
        // value.
        residuals_.push_back(value - model_->forecast_at(timestamp));
        if (std::int64_t(residuals_.size()) > window_size_) residuals_.pop_front();
        // check_and_add stands on the left of the || so that it runs, and records the window, even
        // when the bounds test has already flagged the value.
        if (std::int64_t(residuals_.size()) == window_size_)
            anomalous = knn_.check_and_add({residuals_.begin(), residuals_.end()}) || anomalous;
    }
    model_->update(timestamp, value);
    return anomalous;
}

bool WindowedResidualDetector::is_anomaly(std::int64_t timestamp, double value) {
    if (std::isnan(value)) return true;
    // The gap in doubles: two extreme timestamps lie further apart than a 64-bit integer reaches.
    const double gap = double(timestamp) - double(last_time_);
    // An interval of 0 turns filling off. With interval 10, last time 100 and timestamp 140, the
    // gap of 40 exceeds 15 and floor(4) - 1 = 3 points are fed, at 110, 120 and 130.
    if (seen_ && regular_interval_ > 0 && timestamp > last_time_ && gap > 1.5 * double(regular_interval_)) {
        const double whole = std::floor(gap / double(regular_interval_)) - 1.0;
        // Compared as doubles before the cast, since converting a double beyond the 64-bit range
        // is undefined.
        const std::int64_t missing = whole >= double(kMaxGapFill) ? kMaxGapFill : std::int64_t(whole);
        std::int64_t t = last_time_;
        for (std::int64_t i = 1; i <= missing; ++i) {
            t += regular_interval_;  // still before the timestamp, so within the 64-bit range
            const double frac = (double(t) - double(last_time_)) / gap;
            // The verdict on a filled point is dropped, yet the point still updates the model,
            // residuals and window history.
            feed(t, last_value_ + frac * (value - last_value_));
        }
    }
    const bool anomalous = feed(timestamp, value);
    // A NaN returns earlier, so the next gap is measured from the last value that was a number.
    seen_ = true;
    last_time_ = timestamp;
    last_value_ = value;
    return anomalous;
}

void WindowedResidualDetector::reset_detector() {
    model_->reset_model();
    knn_.reset();
    residuals_.clear();
    // Keeps the next value from being treated as the end of a gap.
    seen_ = false;
    last_time_ = 0;
    last_value_ = 0;
}

std::string WindowedResidualDetector::serialize() const {
    Archive a;
    a.header("windowed_residual");
    // io takes non-const access because the same method also reads.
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
    Archive::require(size >= 1 && interval >= 0, "windowed detector", "settings below their least values");
    // The settings, model and window history come first in the archive because the constructor
    // needs them; the running state is then read straight into the new object.
    WindowedResidualDetector d(interval, size, Model::deserialize(model), std::move(knn));
    a(d.residuals_);
    a(d.seen_);
    a(d.last_time_);
    a(d.last_value_);
    a.finish();
    // Residuals later become stored windows, which must be finite as well.
    Archive::require(std::int64_t(d.residuals_.size()) <= size &&
                         std::all_of(d.residuals_.begin(), d.residuals_.end(), [](double x) { return std::isfinite(x); }) &&
                         std::isfinite(d.last_value_),
                     "windowed detector", "residuals that do not fit the window");
    return d;
}

}  // namespace divevi::forecast
