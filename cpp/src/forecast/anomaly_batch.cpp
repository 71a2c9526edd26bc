/*
 * Runs anomaly checks, interval bounds, label votes and scores over whole arrays. The two
 * model-based batches go through over_chunks, which splits long inputs into parallel ranges and
 * gathers errors per point, so one failing point does not stop the others. The windowed detector
 * is instead fed strictly in order and stops at its first failure. Voting and scoring are plain
 * loops over caller-owned arrays.
 */
#include "divevi/forecast/anomaly_batch.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace divevi::forecast {

namespace {

// The flag records whether the exception was an invalid_argument, so a caller can still tell bad
// input from other failures once only the message is left.
PointError error_at(std::size_t index, const std::exception& e) {
    return {index, dynamic_cast<const std::invalid_argument*>(&e) != nullptr, e.what()};
}

}  // namespace

namespace {

// Points per parallel chunk: each chunk works on its own copy of the model, so the chunks never
// wait on the model's lock. `work(model, begin, end, errors)` handles one range of points.
constexpr std::size_t kChunk = 8192;

// Up to kChunk points run on the caller's model itself, without a copy. Beyond that, 20000 points
// make 3 chunks, the last covering 16384 .. 19999. Exceptions that work does not catch, or that
// come from clone, reach the caller.
template <class Work>
void over_chunks(const Model& model, std::size_t n, std::vector<PointError>& errors, Work work) {
    if (n <= kChunk) {
        work(model, 0, n, errors);
        return;
    }
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    std::vector<std::vector<PointError>> found(chunks);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            const std::unique_ptr<Model> copy = model.clone();
            work(*copy, c * kChunk, std::min(n, (c + 1) * kChunk), found[c]);
        }
    });
    // Each chunk fills its own list, so no lock is needed; joining them in chunk order keeps the
    // new errors sorted by index, after whatever errors already held.
    for (auto& chunk : found) errors.insert(errors.end(), chunk.begin(), chunk.end());
}

}  // namespace

// A failed point keeps verdict 0, the same as a normal one; only its entry in errors tells them
// apart. The detector is shared by the chunks, while the model is copied.
void judge_bounded(const BoundedDetector& detector, const Model& model, const std::int64_t* timestamps,
                   const double* values, std::size_t n, std::uint8_t* verdicts, std::vector<PointError>& errors) {
    over_chunks(model, n, errors,
                [&](const Model& m, std::size_t begin, std::size_t end, std::vector<PointError>& out) {
                    for (std::size_t i = begin; i < end; ++i) {
                        verdicts[i] = 0;
                        try {
                            verdicts[i] = detector.is_anomaly(m, timestamps[i], values[i]) ? 1 : 0;
                        } catch (const std::exception& e) {
                            out.push_back(error_at(i, e));
                        }
                    }
                });
}

void bounds_many(const Model& model, const std::int64_t* timestamps, std::size_t n, double confidence,
                 double* lower, double* upper, std::vector<PointError>& errors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    over_chunks(model, n, errors,
                [&](const Model& m, std::size_t begin, std::size_t end, std::vector<PointError>& out) {
                    for (std::size_t i = begin; i < end; ++i) {
                        // Set before the call so that a failed point leaves NaN in both bounds.
                        lower[i] = upper[i] = nan;
                        try {
                            const auto [lo, hi] = m.bounds_at(double(timestamps[i]), confidence);
                            lower[i] = lo;
                            upper[i] = hi;
                        } catch (const std::exception& e) {
                            out.push_back(error_at(i, e));
                        }
                    }
                });
}

// On failure, verdicts before error.index are valid and the rest are left untouched; error is
// written only in that case.
bool feed_windowed(WindowedResidualDetector& detector, const std::int64_t* timestamps, const double* values,
                   std::size_t n, std::uint8_t* verdicts, PointError& error) {
    for (std::size_t i = 0; i < n; ++i) {
        try {
            verdicts[i] = detector.is_anomaly(timestamps[i], values[i]) ? 1 : 0;
        } catch (const std::exception& e) {
            error = error_at(i, e);
            return false;
        }
    }
    return true;
}

// Majority vote per row over the valid cells. Returns -1, or the flat index of the first valid
// cell with a foreign label (row 2, column 1 at width 3 gives 7); that row and later ones are then
// not written.
std::int64_t vote_rows(const std::int64_t* labels, const std::uint8_t* valid, std::size_t rows, std::size_t width,
                       std::int64_t anomaly, std::int64_t normal, std::int64_t unknown, std::int64_t* winners,
                       std::uint8_t* has_label) {
    for (std::size_t r = 0; r < rows; ++r) {
        std::int64_t n_anomaly = 0, n_normal = 0, n_unknown = 0, max_count = 0;
        std::int64_t winner = anomaly;
        bool any = false;
        for (std::size_t c = 0; c < width; ++c) {
            const std::size_t cell = r * width + c;
            if (!valid[cell]) continue;
            any = true;
            const std::int64_t label = labels[cell];
            if (label == anomaly) {
                // The <= lets anomaly win every tie, whatever the order of the cells. Normal and
                // unknown need a strictly higher count, so between those two the first to reach it
                // wins.
                if (max_count <= ++n_anomaly) {
                    max_count = n_anomaly;
                    winner = anomaly;
                }
            } else if (label == normal) {
                if (++n_normal > max_count) {
                    max_count = n_normal;
                    winner = normal;
                }
            } else if (label == unknown) {
                if (++n_unknown > max_count) {
                    max_count = n_unknown;
                    winner = unknown;
                }
            } else {
                return std::int64_t(cell);
            }
        }
        winners[r] = any ? winner : unknown;
        has_label[r] = any ? 1 : 0;
    }
    return -1;
}

// Distance of the truth from the interval's midpoint in sigmas, taking the half-width as
// multiplier sigmas. Bounds 8 and 14 with multiplier 3 give mean 11 and sigma 1, so a truth of 15
// scores 4; a score above multiplier lies outside the interval.
void interval_scores(const double* lower, const double* upper, const double* truth, std::size_t n, double multiplier,
                     double max_score, double* scores) {
    for (std::size_t i = 0; i < n; ++i) {
        const double lo = lower[i], hi = upper[i], gt = truth[i];
        if (std::isinf(lo) || std::isinf(hi)) {
            scores[i] = 0.0;
            continue;
        }
        double mean = (lo + hi) / 2.0;
        // A NaN upper bound still makes sigma NaN and the score 0; if only the lower one is NaN,
        // the upper bound serves as half-width around zero.
        if (std::isnan(mean)) mean = 0.0;
        const double sigma = std::fabs(hi - mean) / multiplier;
        const double miss = std::fabs(mean - gt);
        // A zero-width interval would divide by zero, so a miss gets max_score. Other scores are
        // not capped by it.
        if (sigma == 0.0) {
            scores[i] = miss != 0.0 ? max_score : 0.0;
        } else if (std::isnan(sigma)) {
            scores[i] = 0.0;
        } else {
            scores[i] = std::fabs(gt - mean) / sigma;
        }
    }
}

}  // namespace divevi::forecast
