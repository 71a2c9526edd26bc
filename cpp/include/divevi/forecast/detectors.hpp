// Anomaly detectors over forecasting models.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

// Point-wise: a value is anomalous when it lies outside the model's prediction
// interval at `confidence`, or is not a number. The model is not updated.
class BoundedDetector {
public:
    explicit BoundedDetector(double confidence);
    bool is_anomaly(const Model& model, std::int64_t timestamp, double value) const;
    double confidence() const { return confidence_; }

private:
    double confidence_;
};

struct WindowedKnnConfig {
    double confidence = 0.95;
    std::int64_t k_nearest_windows = 5;
    std::int64_t min_windows = 10;
    std::int64_t regular_interval = 0;
    std::int64_t window_size = 10;
    std::int64_t history_length = 500;
};

// Scores each sliding window of residuals by its mean distance to the k nearest
// earlier windows; a window is anomalous when its score exceeds the `confidence`
// quantile of the earlier scores (once `min_windows` scores exist).
class WindowedKnn {
public:
    explicit WindowedKnn(WindowedKnnConfig c = {});
    // Scores `window` against the history, then adds it; returns whether it is anomalous.
    bool check_and_add(const std::vector<double>& window);
    void reset();
    const WindowedKnnConfig& config() const { return cfg_; }
    void io(Archive& a);

private:
    double score(const std::vector<double>& window) const;
    WindowedKnnConfig cfg_;
    std::deque<std::vector<double>> windows_;
    std::deque<double> scores_;
};

// Feeds each point to its forecasting model and flags it when it lies outside the
// model's interval at the window detector's confidence or when the window of the
// latest residuals is anomalous. Gaps longer than 1.5 regular intervals are filled
// by linear interpolation first.
class WindowedResidualDetector {
public:
    WindowedResidualDetector(std::int64_t regular_interval, std::int64_t window_size, std::shared_ptr<Model> model,
                             WindowedKnn knn);
    bool is_anomaly(std::int64_t timestamp, double value);
    // Resets the model and the window history.
    void reset_detector();
    const std::shared_ptr<Model>& model() const { return model_; }

    std::string serialize() const;
    static WindowedResidualDetector deserialize(const std::string& bytes);

private:
    bool feed(std::int64_t timestamp, double value);
    std::int64_t regular_interval_, window_size_;
    std::shared_ptr<Model> model_;
    WindowedKnn knn_;
    std::deque<double> residuals_;
    bool seen_ = false;
    std::int64_t last_time_ = 0;
    double last_value_ = 0;
};

}  // namespace divevi::forecast
