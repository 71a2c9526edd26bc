// Threshold sweep over labelled anomaly scores.
//
// At a threshold t a row is predicted anomalous when its score is >= t and
// predicted normal when its score is < t; a NaN score is neither. A row's class
// is 1 (a true anomaly), 0 (a true normal row) or any other value (neither).
// For every threshold the sweep reports three ratios of counts:
//
//   acc_norm     true normal rows predicted normal / true normal rows
//                (1 when there is no true normal row)
//   acc_anom     true anomalies predicted anomalous / true anomalies
//                (1 when there is no true anomaly)
//   anomaly_acc  true anomalies predicted anomalous / rows predicted anomalous
//                (1 when there is no true anomaly, else 0 when nothing is
//                predicted anomalous)
//
// Each ratio is one floating-point division of two exact integer counts, so it
// does not depend on how the counts are found: the rows are sorted by score once
// and every threshold's counts come from binary searches, O(n log n + T log n)
// for n rows and T thresholds instead of O(n T). The sort is handed back, so
// that ranking measures need not sort the rows again.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace divevi::anomaly {

struct SweepColumn {
    std::vector<double> scores;
    std::vector<std::int8_t> classes;  // one per score: 1 anomaly, 0 normal, other values neither
    std::vector<double> thresholds;
};

struct SweepResult {
    std::vector<double> acc_norm;
    std::vector<double> acc_anom;
    std::vector<double> anomaly_acc;
    // The rows by ascending score, equal scores by row; rows with a NaN score last, by row.
    std::vector<std::int64_t> order;
};

// The three ratios at every threshold of one column. Throws std::invalid_argument
// when scores and classes differ in length.
SweepResult sweep_thresholds(std::span<const double> scores, std::span<const std::int8_t> classes,
                             std::span<const double> thresholds);

// sweep_thresholds for every column, the columns in parallel.
std::vector<SweepResult> sweep_thresholds(const std::vector<SweepColumn>& columns);

}  // namespace divevi::anomaly
