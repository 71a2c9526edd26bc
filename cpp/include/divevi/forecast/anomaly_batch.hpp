// Batch forms of the forecast-interval anomaly decisions: one call judges every
// point of a series, with the outcome of each point reported where it happened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "divevi/forecast/detectors.hpp"
#include "divevi/forecast/models.hpp"

namespace divevi::forecast {

// The error met at one point: its index, whether it was an argument error, its text.
struct PointError {
    std::size_t index = 0;
    bool invalid_argument = false;
    std::string message;
};

// Judges every point against `model` exactly as `detector.is_anomaly(model, t, v)` does,
// without changing the model; a failing point keeps verdict 0 and is listed in `errors`.
void judge_bounded(const BoundedDetector& detector, const Model& model, const std::int64_t* timestamps,
                   const double* values, std::size_t n, std::uint8_t* verdicts, std::vector<PointError>& errors);

// The prediction interval of `model` at every timestamp; a failing point gets NaN bounds
// and is listed in `errors`.
void bounds_many(const Model& model, const std::int64_t* timestamps, std::size_t n, double confidence,
                 double* lower, double* upper, std::vector<PointError>& errors);

// Feeds the points in order through `detector.is_anomaly`, stopping at the first error, which is
// returned (index = number of points fed). Returns true when every point was fed.
bool feed_windowed(WindowedResidualDetector& detector, const std::int64_t* timestamps, const double* values,
                   std::size_t n, std::uint8_t* verdicts, PointError& error);

// Majority vote of each row of a rows x width table of labels, skipping cells whose `valid`
// is 0. Counting follows the labels in column order: `anomaly` wins every tie it takes part in,
// `normal` and `unknown` win only by being strictly ahead. Returns, per row, the winner and
// whether the row held any label. A label equal to none of the three is an error, reported by
// the index of its cell (row * width + column), or -1 when all labels are known.
std::int64_t vote_rows(const std::int64_t* labels, const std::uint8_t* valid, std::size_t rows, std::size_t width,
                       std::int64_t anomaly, std::int64_t normal, std::int64_t unknown, std::int64_t* winners,
                       std::uint8_t* has_label);

// Distance of each ground truth from its interval's centre in standard deviations implied by the
// interval at `multiplier` standard normal units; 0 for an interval with an infinite bound,
// `max_score` for a miss of a zero-width interval.
void interval_scores(const double* lower, const double* upper, const double* truth, std::size_t n, double multiplier,
                     double max_score, double* scores);

}  // namespace divevi::forecast
