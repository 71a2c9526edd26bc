/*
 * Checks sweep_thresholds against a slow reference that counts the rows again for each threshold.
 * random_column builds the input, naive computes the expected ratios, and the first test compares
 * the two threshold by threshold. The other tests pin what random data would not show clearly: the
 * row order with ties and NaN, the ratios of empty classes, and the refusal of mismatched lengths.
 * The sweep is called in two forms, with a vector of SweepColumn that gives one result per column,
 * or with separate score, class and threshold vectors that give a single result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/anomaly/threshold_sweep.hpp"

using namespace divevi::anomaly;

namespace {

// The three ratios of one threshold, counted row by row.
std::array<double, 3> naive(const std::vector<double>& s, const std::vector<std::int8_t>& c, double t) {
    std::size_t anomalies = 0, normals = 0, predicted = 0, caught = 0, cleared = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        anomalies += c[i] == 1;
        normals += c[i] == 0;
        // A NaN score fails both s >= t and s < t, so its row still counts in its class total but
        // is neither caught nor cleared.
        predicted += s[i] >= t;
        caught += s[i] >= t && c[i] == 1;
        cleared += s[i] < t && c[i] == 0;
    }
    const auto r = [](std::size_t a, std::size_t b) { return static_cast<double>(a) / static_cast<double>(b); };
    // The zero checks keep 0/0 out of the ratios: a class without rows gives 1, while anomalies
    // that exist with nothing predicted give 0 in the third ratio.
    return {normals == 0 ? 1.0 : r(cleared, normals), anomalies == 0 ? 1.0 : r(caught, anomalies),
            anomalies == 0 ? 1.0 : (predicted == 0 ? 0.0 : r(caught, predicted))};
}

SweepColumn random_column(std::mt19937_64& rng, std::size_t n, std::size_t thresholds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::uniform_int_distribution<int> level(0, 40), cls(-1, 2), pick(0, 9);
    SweepColumn c;
    for (std::size_t i = 0; i < n; ++i) {
        // Few levels, so many ties; some NaN scores; classes 1, 0 and neither.
        c.scores.push_back(pick(rng) == 0 ? nan : static_cast<double>(level(rng)) / 4.0);
        c.classes.push_back(static_cast<std::int8_t>(cls(rng)));
    }
    // Thresholds lie on the same quarter grid as the scores, from -0.5 to 9.5 and unsorted, so
    // many equal a score exactly and test that >= includes it.
    for (std::size_t k = 0; k < thresholds; ++k) c.thresholds.push_back(static_cast<double>(level(rng)) / 4.0 - 0.5);
    c.thresholds.push_back(nan);
    c.thresholds.push_back(-std::numeric_limits<double>::infinity());
    c.thresholds.push_back(std::numeric_limits<double>::infinity());
    return c;
}

}  // namespace

TEST(ThresholdSweep, EqualsRowByRowCountsOnRandomColumns) {
    std::mt19937_64 rng(7);
    std::vector<SweepColumn> columns;
    // Small columns run sequentially, the large one in parallel inside.
    for (const std::size_t n : {0u, 1u, 13u, 500u, 70000u}) columns.push_back(random_column(rng, n, 5000));
    const auto results = sweep_thresholds(columns);
    ASSERT_EQ(results.size(), columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j) {
        const auto& c = columns[j];
        // The reference reads every row for each threshold, so the 70000-row column is sampled at
        // every 97th threshold.
        for (std::size_t k = 0; k < c.thresholds.size(); k += (c.scores.size() > 1000 ? 97 : 1)) {
            const auto want = naive(c.scores, c.classes, c.thresholds[k]);
            EXPECT_EQ(results[j].acc_norm[k], want[0]) << "column " << j << " threshold " << k;
            EXPECT_EQ(results[j].acc_anom[k], want[1]) << "column " << j << " threshold " << k;
            EXPECT_EQ(results[j].anomaly_acc[k], want[2]) << "column " << j << " threshold " << k;
        }
    }
}

TEST(ThresholdSweep, OrderIsByScoreThenRowWithNaNLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> s{2.0, nan, 1.0, 2.0, -0.0, 0.0, nan, 1.0};
    const std::vector<std::int8_t> c(s.size(), 0);
    const auto r = sweep_thresholds(s, c, std::vector<double>{});
    // -0.0 and 0.0 compare equal, so rows 4 and 5 stay in row order; then come 1.0 (rows 2, 7),
    // 2.0 (rows 0, 3) and the NaN rows 1 and 6.
    EXPECT_EQ(r.order, (std::vector<std::int64_t>{4, 5, 2, 7, 0, 3, 1, 6}));
    EXPECT_TRUE(r.acc_norm.empty());
}

TEST(ThresholdSweep, ClassesWithoutMembersGiveOne) {
    // Only rows of neither class: every ratio is 1 whatever the threshold.
    const std::vector<double> s{0.1, 0.5, 0.9};
    const std::vector<std::int8_t> c{2, -1, 5};
    const auto r = sweep_thresholds(s, c, std::vector<double>{0.0, 0.5, 2.0});
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(r.acc_norm[k], 1.0);
        EXPECT_EQ(r.acc_anom[k], 1.0);
        EXPECT_EQ(r.anomaly_acc[k], 1.0);
    }
    // Anomalies present, nothing predicted anomalous above every score.
    const auto above = sweep_thresholds(s, std::vector<std::int8_t>{0, 1, 1}, std::vector<double>{1.0});
    EXPECT_EQ(above.acc_anom[0], 0.0);
    EXPECT_EQ(above.anomaly_acc[0], 0.0);
    EXPECT_EQ(above.acc_norm[0], 1.0);
}

TEST(ThresholdSweep, RefusesMismatchedLengths) {
    EXPECT_THROW(sweep_thresholds(std::vector<double>{1.0, 2.0}, std::vector<std::int8_t>{1}, std::vector<double>{0.0}),
                 std::invalid_argument);
    std::vector<SweepColumn> columns(1);
    // Scores are set but classes stay empty, so the lengths are 1 and 0.
    columns[0].scores = {1.0};
    EXPECT_THROW(sweep_thresholds(columns), std::invalid_argument);
}
