/*
 * Tests the running median, the pairwise sum and the phase mean fit used for finding periods. Each
 * function gets small series worked by hand, and the median and the batch scores are also run on
 * long random series against a slower equivalent. Most comparisons are exact, because a faster
 * route is expected to give the same doubles and not just close ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "divevi/series/period.hpp"

namespace {

using divevi::series::pairwise_sum;
using divevi::series::phase_mean_fit;
using divevi::series::phase_mean_scores;
using divevi::series::running_median;

// One median per centre that has half values on both sides, so the result has x.size() - 2 * half
// entries, or none when the window is wider than the series.
std::vector<double> brute_medians(const std::vector<double>& x, std::size_t half) {
    std::vector<double> out;
    for (std::size_t c = half; c + half < x.size(); ++c) {
        std::vector<double> w(x.begin() + static_cast<std::ptrdiff_t>(c - half),
                              x.begin() + static_cast<std::ptrdiff_t>(c + half + 1));
        // NaN has no place in the ordering nth_element relies on, so such windows are answered
        // before the selection.
        if (std::any_of(w.begin(), w.end(), [](double v) { return std::isnan(v); })) {
            out.push_back(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        std::nth_element(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(half), w.end());
        out.push_back(w[half]);
    }
    return out;
}

void expect_same(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // NaN compares unequal to itself, so it needs its own check.
        if (std::isnan(b[i])) EXPECT_TRUE(std::isnan(a[i])) << i;
        else EXPECT_EQ(a[i], b[i]) << i;
    }
}

TEST(RunningMedian, WorkedSeriesAndDegenerateWidths) {
    const std::vector<double> x{1, 9, 2, 8, 3, 7, 4};
    // Windows are 2 * 2 + 1 = 5 wide: 1,9,2,8,3 has median 3, then 9,2,8,3,7 gives 7 and 2,8,3,7,4
    // gives 4. With half = 4 the width of 9 exceeds the 7 values and nothing comes out.
    EXPECT_EQ(running_median(x, 2), (std::vector<double>{3, 7, 4}));
    EXPECT_EQ(running_median(x, 0), x);
    EXPECT_TRUE(running_median(x, 4).empty());
    EXPECT_EQ(running_median(x, 3), (std::vector<double>{4}));
    EXPECT_TRUE(running_median({}, 0).empty());
}

TEST(RunningMedian, EqualsSortedWindowsWithTiesNaNAndManyBlocks) {
    std::mt19937_64 gen(3);
    std::uniform_int_distribution<int> small(-20, 20);
    for (const auto& [n, half] : {std::pair<std::size_t, std::size_t>{500, 3}, {2000, 511}, {30000, 7}, {20000, 600}}) {
        std::vector<double> x(n);
        // Only 41 distinct values occur, so windows are full of ties, and multiples of 0.5 are
        // exact in a double.
        for (auto& v : x) v = small(gen) * 0.5;
        for (std::size_t k = 0; k < 4; ++k) x[(k * 7919) % n] = std::numeric_limits<double>::quiet_NaN();
        expect_same(running_median(x, half), brute_medians(x, half));
    }
}

TEST(PairwiseSum, BlocksOfEightAndHalves) {
    std::vector<double> x(1000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 17);
    for (std::size_t n : {0, 1, 7, 8, 9, 128, 129, 1000}) {
        double exact = 0;
        for (std::size_t i = 0; i < n; ++i) exact += x[i];  // integers: every order is exact
        EXPECT_EQ(pairwise_sum(x.data(), n), exact) << n;
    }
    // Eight partial sums: 1e16 + 1 + ... loses the ones a plain loop loses differently.
    std::vector<double> y(9, 1.0);
    y[0] = 1e16;
    // Doubles near 1e16 are 2 apart. The first pair rounds to 1e16, the next adds 2, the other
    // four add 4, and the last 1 lands on a tie that rounds to 1e16 + 8. Adding the ones singly
    // from the left would stay at 1e16.
    EXPECT_EQ(pairwise_sum(y.data(), 9), ((1e16 + 1.0) + (1.0 + 1.0)) + ((1.0 + 1.0) + (1.0 + 1.0)) + 1.0);
}

TEST(PhaseMean, WorkedSeries) {
    // Phase 0 holds 1 and 3, phase 1 holds 2 and 4, so the means are 2 and 3 and each value is 1
    // away from its mean.
    auto fit = phase_mean_fit(std::vector<double>{1, 2, 3, 4}, 2);
    EXPECT_DOUBLE_EQ(fit.score, 4.0);
    EXPECT_EQ(fit.means, (std::vector<double>{2.0, 3.0}));
    fit = phase_mean_fit(std::vector<double>{1, 3, 1, 3, 1, 3}, 2);
    EXPECT_EQ(fit.score, 0.0);
    // Phase 0 gets 1 and 4, the other phases one value each. The means are still returned although
    // the score is NaN.
    fit = phase_mean_fit(std::vector<double>{1, 2, 3, 4}, 3);
    EXPECT_TRUE(std::isnan(fit.score));
    EXPECT_EQ(fit.means, (std::vector<double>{2.5, 2.0, 3.0}));
    EXPECT_THROW(phase_mean_fit(std::vector<double>{1.0}, 0), std::invalid_argument);
}

TEST(PhaseMean, ScoresInParallelEqualOneByOne) {
    std::mt19937_64 gen(9);
    std::normal_distribution<double> normal;
    std::vector<double> x(20000);
    for (auto& v : x) v = normal(gen);
    std::vector<std::int64_t> periods;
    for (std::int64_t p = 1; p <= 300; p += 3) periods.push_back(p);
    const auto scores = phase_mean_scores(x, periods);
    for (std::size_t k = 0; k < periods.size(); ++k) {
        // Exact equality demands that the batch does the same arithmetic in the same order for a
        // period as the single fit.
        EXPECT_EQ(scores[k], phase_mean_fit(x, static_cast<std::size_t>(periods[k])).score);
    }
    const std::vector<std::int64_t> bad{3, 0};
    EXPECT_THROW(phase_mean_scores(x, bad), std::invalid_argument);
}

}  // namespace
