/*
 * Runs the bookkeeping around a forecasting model: absorbing points, tracking one-step errors,
 * scheduling refits, turning timestamps into step counts, and saving or loading the state. Each
 * update of a fitted model predicts the next value, absorbs the real one and records the
 * difference, which later sets the width of the forecast bounds. The concrete models supply hooks
 * such as predict, absorb, refit and fitted. Methods such as forecast and steps_to take the guard
 * from hold() and then call the _unlocked helpers, which do not take it themselves. Loading reads
 * the sections in the order serialize() wrote them, then checks them.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

std::int64_t refit_window_for(std::int64_t training) {
    // Eight training samples, at least 512 and at most 4096 points, but never below one
    // training sample, so a model with a large sample still refits on a whole one.
    const std::int64_t n = std::max<std::int64_t>(training, 1);
    // The test on n keeps 8 * n from overflowing for a huge sample and changes no result, since 8
    // * 512 is already 4096. A sample of 10 gives 512 points, 100 gives 800 and 5000 gives 5000.
    return std::max(n, n >= 512 ? std::int64_t(4096) : std::clamp<std::int64_t>(8 * n, 512, 4096));
}

// Keeps sum_sq in step with the deque, so mse() need not walk the errors. A capacity of 0 sets no
// limit; otherwise the oldest error leaves together with its square.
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

// Returns 0 for an empty history. Rounding in the repeated adding and subtracting can leave the
// sum slightly below zero, hence the clamp.
double ErrorHistory::mse() const {
    if (errors.empty()) return 0.0;
    // Recomputed now and then would drift less; the running sum is exact enough for intervals.
    return std::max(sum_sq, 0.0) / double(errors.size());
}

void Model::update(std::int64_t timestamp, double value) {
    const auto guard = hold();
    if (!std::isfinite(value)) throw std::invalid_argument("a forecasting model takes finite values only");
    // A timestamp equal to the last one is accepted. Both checks come before any field changes, so
    // a rejected point leaves the model as it was.
    if (count_ && timestamp < last_time_)
        throw std::invalid_argument("timestamp " + std::to_string(timestamp) + " lies before the last update " +
                                    std::to_string(last_time_));
    const bool was_fitted = fitted();
    // The prediction must come before absorb(), or the error would be measured on a model that has
    // already seen the value.
    const double expected = was_fitted ? predict(1) : 0.0;
    absorb(value);
    if (was_fitted && std::isfinite(expected)) errors_.add(value - expected);
    if (!count_) first_time_ = timestamp;
    last_time_ = timestamp;
    ++count_;
    const std::int64_t window = refit_window();
    // With a window of zero or less the model is not refitted from here, and no recent points are
    // collected.
    if (window <= 0) return;
    recent_.push_back(value);
    while (std::int64_t(recent_.size()) > window) recent_.pop_front();
    // The point that first makes the model fitted sets the starting count for the refit schedule.
    if (!was_fitted) {
        if (fitted()) fit_count_ = count_;
        return;
    }
    // Refit when the absorbed points have doubled since the last fit, or when the model's longest
    // gap between refits has passed.
    const std::int64_t since = count_ - fit_count_, gap = longest_refit_gap();
    // After a fit at 100 points the doubling rule refits at 200 and then at 400; a longest gap of
    // 50 would bring the first refit forward to 150.
    if (since >= fit_count_ || (gap > 0 && since >= gap)) {
        refit(std::vector<double>(recent_.begin(), recent_.end()));
        fit_count_ = count_;
    }
}

// Applies the points one by one, so a bad point throws with the earlier ones already absorbed. The
// guard is taken here and again in each single update, so hold() has to allow nesting.
void Model::update(const std::vector<std::int64_t>& timestamps, const std::vector<double>& values) {
    if (timestamps.size() != values.size())
        throw std::invalid_argument("timestamps and values differ in length (" + std::to_string(timestamps.size()) +
                                    " and " + std::to_string(values.size()) + ")");
    const auto guard = hold();
    for (std::size_t i = 0; i < values.size(); ++i) update(timestamps[i], values[i]);
}

bool Model::is_initialized() const {
    const auto guard = hold();
    return fitted();
}

void Model::reset_model() {
    const auto guard = hold();
    clear();
    // Only the errors and their sum go; the capacity set by set_error_history() survives a reset.
    errors_.clear();
    recent_.clear();
    first_time_ = last_time_ = count_ = fit_count_ = 0;
}

std::int64_t Model::last_time_updated() const {
    const auto guard = hold();
    return count_ ? last_time_ : -1;
}

std::int64_t Model::last_fit_count() const {
    const auto guard = hold();
    return fit_count_;
}

void Model::set_error_history(std::int64_t capacity) {
    const auto guard = hold();
    // A negative length becomes 0, which ErrorHistory::add() treats as unlimited.
    errors_.capacity = capacity < 0 ? 0 : capacity;
}

double Model::average_interval() const {
    const auto guard = hold();
    return average_interval_unlocked();
}

double Model::average_interval_unlocked() const {
    // In doubles: the span of two extreme timestamps does not fit a 64-bit integer.
    return count_ > 1 ? (double(last_time_) - double(first_time_)) / double(count_ - 1) : 0.0;
}

// Rounds the distance from the last point to whole average intervals, and never returns less than
// 1. With 11 points from time 0 to 100 the interval is 10, so time 134 is 3 steps ahead and time
// 90 gives 1. Without a positive interval the answer is also 1.
std::int64_t Model::steps_unlocked(double timestamp) const {
    if (!std::isfinite(timestamp)) throw std::invalid_argument("the time of a forecast must be a finite number");
    const double avg = average_interval_unlocked();
    if (!(avg > 0.0)) return 1;
    const double h = std::round((timestamp - double(last_time_)) / avg);
    if (h < 1.0) return 1;
    // 2^63 is the first double beyond the 64-bit integers.
    if (h >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(h);
}

std::int64_t Model::steps_to(double timestamp) const {
    const auto guard = hold();
    return steps_unlocked(timestamp);
}

double Model::forecast_unlocked(std::int64_t h) const {
    if (!fitted()) throw std::runtime_error("the forecasting model is not initialised yet");
    return predict(h < 1 ? 1 : h);
}

double Model::forecast_sd_unlocked(std::int64_t h) const {
    if (!fitted()) throw std::runtime_error("the forecasting model is not initialised yet");
    // Observed one-step errors take precedence; the variance from the fit serves only until the
    // first error is recorded. variance_factor() then scales it to h steps.
    const double var1 = errors_.size() ? errors_.mse() : fit_variance();
    return std::sqrt(std::max(var1, 0.0) * variance_factor(h < 1 ? 1 : h));
}

double Model::forecast(std::int64_t h) const {
    const auto guard = hold();
    return forecast_unlocked(h);
}

double Model::forecast_sd(std::int64_t h) const {
    const auto guard = hold();
    return forecast_sd_unlocked(h);
}

double Model::forecast_at(double timestamp) const {
    const auto guard = hold();
    return forecast_unlocked(steps_unlocked(timestamp));
}

// Neither takes the guard nor checks for a fit: forecasts_at() does both first and passes steps of
// at least 1.
std::vector<double> Model::predict_steps(const std::vector<std::int64_t>& steps) const {
    std::vector<double> out;
    out.reserve(steps.size());
    for (std::int64_t h : steps) out.push_back(predict(h));
    return out;
}

std::vector<double> Model::forecasts_at(const std::vector<double>& timestamps) const {
    const auto guard = hold();
    if (!fitted()) throw std::runtime_error("the forecasting model is not initialised yet");
    std::vector<std::int64_t> steps;
    steps.reserve(timestamps.size());
    for (double t : timestamps) steps.push_back(steps_unlocked(t));
    return predict_steps(steps);
}

std::pair<double, double> Model::bounds_at(double timestamp, double confidence) const {
    // Splits the leftover probability between both tails: a confidence of 0.95 asks for the 0.975
    // quantile, about 1.96. A confidence of 1 throws.
    const double z = normal_quantile((1.0 + confidence) / 2.0);
    const auto guard = hold();
    const std::int64_t h = steps_unlocked(timestamp);
    const double f = forecast_unlocked(h), w = z * forecast_sd_unlocked(h);
    return {f - w, f + w};
}

// One routine serves both reading and writing, so the order of these calls is the stored format.
void Model::io_base(Archive& a) {
    errors_.io(a);
    a(first_time_);
    a(last_time_);
    a(count_);
}

// Must run after io(), because the branch for older forms asks fitted(), which depends on the
// state restored there.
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

namespace {
bool all_finite(const std::deque<double>& xs) {
    return std::all_of(xs.begin(), xs.end(), [](double x) { return std::isfinite(x); });
}
}  // namespace

void Model::check_base() const {
    const std::string what = "forecasting model";
    Archive::require(errors_.capacity >= 0, what, "negative error history length");
    Archive::require(errors_.capacity == 0 || std::int64_t(errors_.errors.size()) <= errors_.capacity, what,
                     "more errors than the error history holds");
    Archive::require(all_finite(errors_.errors), what, "an error that is not finite");

    Archive::require(count_ >= 0 && fit_count_ >= 0 && fit_count_ <= count_, what, "point counts out of order");
    Archive::require(count_ == 0 || first_time_ <= last_time_, what, "timestamps out of order");
    // The window is floored at zero, so a model without refits must hold no recent points.
    Archive::require(std::int64_t(recent_.size()) <= std::max<std::int64_t>(refit_window(), 0) &&
                         std::int64_t(recent_.size()) <= count_,
                     what, "more recent points than the refit window holds");
    Archive::require(all_finite(recent_), what, "a recent point that is not finite");
    Archive::require(fitted() || fit_count_ == 0, what, "a fit count without a fit");
}

std::string Model::serialize() const {
    const auto guard = hold();
    Archive a;
    a.header(kind());
    auto* self = const_cast<Model*>(this);  // writing only reads the fields
    self->io_base(a);
    self->io(a);
    self->io_schedule(a);
    return a.bytes();
}

std::unique_ptr<Model> Model::deserialize(const std::string& bytes) {
    // The kind is read through a separate archive to choose the class; the archive below then
    // starts again from the beginning.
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
    a.finish();
    // The model's own fields are checked before check_base(), which calls its fitted() and
    // refit_window().
    m->check();
    m->check_base();
    // The running sum of squared errors is kept as written while it agrees with the errors (up to
    // its rounding over a long run), and taken from the errors otherwise.
    double sum_sq = 0.0;
    for (double e : m->errors_.errors) sum_sq += e * e;
    // Written as a negated comparison so that a stored sum that is NaN is replaced as well.
    if (!(std::abs(m->errors_.sum_sq - sum_sq) <= 1e-6 * sum_sq + 1e-9)) m->errors_.sum_sq = sum_sq;
    return m;
}

}  // namespace divevi::forecast
