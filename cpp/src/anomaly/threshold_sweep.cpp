/*
 * Measures how each threshold would split the rows: the share of anomalies it catches, the share
 * of normal rows it leaves alone, and the share of flagged rows that are anomalies. Rows are
 * sorted by score once, and walking them in that order fills lists that are already ascending, so
 * a threshold costs a few binary searches instead of a pass over the rows. A second overload does
 * the same for many columns in parallel, with one result per column.
 */
#include "divevi/anomaly/threshold_sweep.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace divevi::anomaly {
namespace {

constexpr std::size_t kParallelRows = std::size_t{1} << 15;
constexpr std::size_t kParallelThresholds = std::size_t{1} << 12;

// Number of values < t in ascending `values`; t must not be NaN.
std::size_t count_below(const std::vector<double>& values, double t) {
    return static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), t) - values.begin());
}

// Rows by ascending score, equal scores by row, NaN scores last by row.
std::vector<std::int64_t> score_order(std::span<const double> scores) {
    std::vector<std::int64_t> order(scores.size());
    std::iota(order.begin(), order.end(), std::int64_t{0});
    // NaN would break the strict weak ordering that sorting needs, so those rows are moved behind
    // the numbers first and left out of the sort.
    const auto numbers = std::stable_partition(order.begin(), order.end(), [&](std::int64_t i) {
        return !std::isnan(scores[static_cast<std::size_t>(i)]);
    });
    const auto by_score = [&](std::int64_t a, std::int64_t b) {
        const double sa = scores[static_cast<std::size_t>(a)], sb = scores[static_cast<std::size_t>(b)];
        // Breaking ties by row makes the order total, so the parallel and the serial sort agree
        // although neither is stable.
        return sa < sb || (!(sb < sa) && a < b);
    };
    if (scores.size() >= kParallelRows) {
        tbb::parallel_sort(order.begin(), numbers, by_score);
    } else {
        std::sort(order.begin(), numbers, by_score);
    }
    return order;
}

}  // namespace

SweepResult sweep_thresholds(std::span<const double> scores, std::span<const std::int8_t> classes,
                             std::span<const double> thresholds) {
    if (scores.size() != classes.size()) throw std::invalid_argument("scores and classes differ in length");

    SweepResult out;
    out.order = score_order(scores);
    // Class totals count every row of the class, whatever its score; the sorted
    // lists hold only the scores that can be compared with a threshold.
    std::size_t anomalies = 0, normals = 0;
    std::vector<double> all, anomalous, normal;
    all.reserve(scores.size());
    for (const auto row : out.order) {
        const auto i = static_cast<std::size_t>(row);
        // A class other than 0 or 1 enters neither total, but its score still goes into `all` and
        // can count as predicted.
        const bool is_anomaly = classes[i] == 1, is_normal = classes[i] == 0;
        anomalies += is_anomaly;
        normals += is_normal;
        const double s = scores[i];
        if (std::isnan(s)) continue;
        all.push_back(s);
        if (is_anomaly) anomalous.push_back(s);
        if (is_normal) normal.push_back(s);
    }

    const std::size_t count = thresholds.size();
    out.acc_norm.resize(count);
    out.acc_anom.resize(count);
    out.anomaly_acc.resize(count);
    const auto ratio = [](std::size_t part, std::size_t whole) {
        return static_cast<double>(part) / static_cast<double>(whole);
    };
    const auto one = [&](std::size_t k) {
        const double t = thresholds[k];
        // A NaN threshold predicts no row anomalous and no row normal.
        const bool comparable = !std::isnan(t);
        // A score equal to the threshold counts as anomalous: scores 1, 2, 2, 3 with t = 2 give 4
        // - 1 = 3 predicted rows.
        const std::size_t predicted = comparable ? all.size() - count_below(all, t) : 0;
        const std::size_t caught = comparable ? anomalous.size() - count_below(anomalous, t) : 0;
        const std::size_t cleared = comparable ? count_below(normal, t) : 0;
        out.acc_anom[k] = anomalies == 0 ? 1.0 : ratio(caught, anomalies);
        out.acc_norm[k] = normals == 0 ? 1.0 : ratio(cleared, normals);
        // Without anomalies there is nothing to miss and the value is 1.0; with anomalies but no
        // predicted row it is 0.0, which also avoids dividing by zero.
        out.anomaly_acc[k] = anomalies == 0 ? 1.0 : (predicted == 0 ? 0.0 : ratio(caught, predicted));
    };
    if (count >= kParallelThresholds && all.size() >= kParallelRows / 8) {
        // Each k writes only its own elements of vectors sized beforehand, so the iterations need
        // no lock.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t k = r.begin(); k < r.end(); ++k) one(k);
        });
    } else {
        for (std::size_t k = 0; k < count; ++k) one(k);
    }
    return out;
}

std::vector<SweepResult> sweep_thresholds(const std::vector<SweepColumn>& columns) {
    // All columns are checked before any work starts, so a bad length is reported outside the
    // parallel loop.
    for (const auto& c : columns) {
        if (c.scores.size() != c.classes.size()) throw std::invalid_argument("scores and classes differ in length");
    }
    std::vector<SweepResult> out(columns.size());
    tbb::parallel_for(std::size_t{0}, columns.size(), [&](std::size_t j) {
        const auto& c = columns[j];
        out[j] = sweep_thresholds(c.scores, c.classes, c.thresholds);
    });
    return out;
}

}  // namespace divevi::anomaly
