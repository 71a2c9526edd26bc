/*
 * Checks Grubbs critical values against known figures and the repeated removal of outliers against
 * a plain reference. direct recomputes mean and deviation at each step, and random, tied and
 * extreme series run through both it and grubbs_threshold, which must remove the same positions in
 * the same order and keep the same largest value. Small hand-made series settle ties, constant
 * data, limits and refused arguments. Positions refer to the series as passed in, even after
 * removals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/anomaly/grubbs.hpp"

using namespace divevi::anomaly;

namespace {

// The threshold here is a value, while the tested functions return a position, so the tests look
// that position up in the series before comparing.
struct Direct {
    double threshold;
    std::vector<std::int64_t> removed;
};

// The removal loop as a direct pass: mean, population deviation and the first
// largest distance over the remaining values at every step.
Direct direct(const std::vector<double>& values, double alpha, std::int64_t max_outliers) {
    std::vector<double> v = values;
    std::vector<std::int64_t> pos(values.size());
    // pos carries the original index of each remaining value and is erased in step with v. After
    // the first of {10, 5, 0} goes, v[0] is 5 and pos[0] is 1.
    std::iota(pos.begin(), pos.end(), std::int64_t{0});
    Direct out;
    for (std::int64_t it = 0; it < max_outliers; ++it) {
        const double n = static_cast<double>(v.size());
        const double critical = grubbs_critical_value(n, alpha);
        // Summed in long double, which is wider than double on some platforms, to keep the
        // reference's own rounding small.
        long double sum = 0;
        for (double x : v) sum += x;
        const double m = static_cast<double>(sum / v.size());
        long double sq = 0;
        for (double x : v) sq += (x - m) * (x - m);
        const double s = std::sqrt(static_cast<double>(sq / v.size()));
        std::size_t at = 0;
        for (std::size_t i = 1; i < v.size(); ++i) {
            // The strict comparison keeps the earliest of equally distant values.
            if (std::fabs(v[i] - m) > std::fabs(v[at] - m)) at = i;
        }
        const double g = std::fabs(v[at] - m) / s;
        // Written as a negation so that NaN also stops the loop: a constant series gives 0 / 0,
        // and the critical value is NaN below three values.
        if (!(g > critical)) break;
        out.removed.push_back(pos[at]);
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(at));
        pos.erase(pos.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Needs a value to be left. The callers start with at least three, and the NaN critical value
    // stops removal before v runs empty.
    out.threshold = *std::max_element(v.begin(), v.end());
    return out;
}

}  // namespace

TEST(GrubbsCriticalValue, KnownValuesAndUndefinedCases) {
    const std::vector<std::pair<double, double>> known = {
        {3, 1.1543}, {6, 1.8871}, {10, 2.2900}, {20, 2.7082}, {39, 3.0253}, {40, 3.0361}, {100, 3.3841}};
    // The figures have four decimals, so the tolerance is half a unit of the last one.
    for (const auto& [n, g] : known) EXPECT_NEAR(grubbs_critical_value(n, 0.05), g, 5e-5) << n;
    EXPECT_TRUE(std::isnan(grubbs_critical_value(2, 0.05)));
    EXPECT_TRUE(std::isnan(grubbs_critical_value(1, 0.05)));
    EXPECT_TRUE(std::isnan(grubbs_critical_value(10, 0.0)));    // probability 1: infinite quantile
    // The probability is 1 - alpha / (2n): with n 10, alpha 20 gives 1 - 20 / 20 = 0, and alpha -1
    // gives 1.05.
    EXPECT_TRUE(std::isnan(grubbs_critical_value(10, 20.0)));   // probability 0
    EXPECT_TRUE(std::isnan(grubbs_critical_value(10, -1.0)));   // probability above 1
    EXPECT_TRUE(std::isnan(grubbs_critical_value(10, std::numeric_limits<double>::quiet_NaN())));
}

TEST(GrubbsThreshold, WorkedSeries) {
    std::vector<double> spike(19, 1.0);
    spike.push_back(10.0);
    // The mean is 1.45 and the deviation about 1.96, so the 10 lies 8.55 / 1.96 = 4.36 deviations
    // out, above the critical 2.7082.
    auto out = grubbs_threshold(spike, 0.05, 1);
    EXPECT_EQ(spike[static_cast<std::size_t>(out.threshold_position)], 1.0);
    EXPECT_EQ(out.removed, std::vector<std::int64_t>{19});

    std::vector<double> ramp(20);
    std::iota(ramp.begin(), ramp.end(), 1.0);
    // The ends of 1 to 20 lie only 9.5 / 5.77 = 1.65 deviations from the mean, so nothing goes and
    // the largest value is the last.
    out = grubbs_threshold(ramp, 0.05, 1);
    EXPECT_EQ(out.threshold_position, 19);
    EXPECT_TRUE(out.removed.empty());

    std::vector<double> tail(39);
    std::iota(tail.begin(), tail.end(), 1.0);
    tail.insert(tail.begin() + 5, 100.0);
    // Two removals are allowed but only the 100 qualifies. Without it the farthest value is 19 /
    // 11.25 = 1.69 deviations out, below 3.0253.
    out = grubbs_threshold(tail, 0.05, 2);
    EXPECT_EQ(out.removed, std::vector<std::int64_t>{5});
    EXPECT_EQ(tail[static_cast<std::size_t>(out.threshold_position)], 39.0);

    const std::vector<double> constant(30, 2.5);
    out = grubbs_threshold(constant, 0.05, 5);
    EXPECT_TRUE(out.removed.empty());
    EXPECT_EQ(out.threshold_position, 0);  // the earliest copy of the largest value
}

TEST(GrubbsThreshold, EqualDistancesTakeTheEarliestPosition) {
    // 0 and 10 lie at the same distance from the mean 5; the 10 comes first.
    std::vector<double> v = {10, 5, 5, 5, 5, 5, 5, 5, 0};
    // Both ends are 5 / 2.36 = 2.12 deviations away; the high alpha lowers the critical value
    // enough for one to go.
    auto out = grubbs_threshold(v, 0.5, 1);
    ASSERT_EQ(out.removed.size(), 1u);
    EXPECT_EQ(out.removed[0], 0);
    // Copies of the largest value go in the order of their positions.
    v = {9, 1, 1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9};
    // The nines sit at positions 0, 3 and 17, so a wrong order among equal values would show in
    // removed.
    out = grubbs_threshold(v, 0.5, 3);
    const auto reference = direct(v, 0.5, 3);
    EXPECT_EQ(out.removed, reference.removed);
    EXPECT_EQ(v[static_cast<std::size_t>(out.threshold_position)], reference.threshold);
}

TEST(GrubbsThreshold, AgreesWithTheDirectPassOnRandomAndTiedSeries) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> small(0, 6);
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t n = 3 + static_cast<std::size_t>(rng() % 400);
        std::vector<double> v(n);
        const bool tied = trial % 2 == 1;
        // Odd trials draw integers from 0 to 6, which forces many ties; even trials are
        // continuous.
        for (auto& x : v) x = tied ? small(rng) : normal(rng);
        for (std::size_t k = 0; k < n / 20; ++k) v[rng() % n] = tied ? 40 + small(rng) : 8 * normal(rng);
        // alpha runs from 0.01 to 0.50 in ten equal steps.
        const double alpha = 0.01 + 0.49 * static_cast<double>(trial % 10) / 9.0;
        // Series shorter than ten values get a limit of 0, so the case without any removal is
        // covered too.
        const auto max_outliers = static_cast<std::int64_t>(n / 10);
        const auto out = grubbs_threshold(v, alpha, max_outliers);
        const auto reference = direct(v, alpha, max_outliers);
        EXPECT_EQ(out.removed, reference.removed) << trial;
        EXPECT_EQ(v[static_cast<std::size_t>(out.threshold_position)], reference.threshold) << trial;
    }
}

TEST(GrubbsThreshold, KeepsPrecisionWhenHugeOutliersLeave) {
    // Outliers of a million over unit noise move the mean by many deviations as they go.
    std::mt19937_64 rng(3);
    std::normal_distribution<double> normal;
    std::vector<double> v(2000);
    for (auto& x : v) x = 1e6 + normal(rng);
    // Sixty distinct positions, the last 59 * 31 = 1829, hold 1e12 to 6e13. They sum to 1.83e15,
    // where doubles lie 0.25 apart, so merely subtracting them from a running double sum would
    // leave rounding errors behind.
    for (std::size_t k = 0; k < 60; ++k) v[k * 31] = 1e12 * (1.0 + static_cast<double>(k));
    const auto out = grubbs_threshold(v, 0.05, 100);
    const auto reference = direct(v, 0.05, 100);
    EXPECT_EQ(out.removed, reference.removed);
    EXPECT_EQ(v[static_cast<std::size_t>(out.threshold_position)], reference.threshold);
    // All sixty have to go; the limit of 100 leaves room for noise values to follow.
    EXPECT_GE(out.removed.size(), 60u);
}

TEST(GrubbsThreshold, SortedEntryAndArgumentChecks) {
    const std::vector<double> sorted = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 10};
    // With no positions given, the index in the sorted series is the position. Once the 10 has
    // gone, the earliest 1 is the threshold.
    const auto out = grubbs_threshold_sorted(sorted, {}, 0.05, 1);
    EXPECT_EQ(out.removed, std::vector<std::int64_t>{19});
    EXPECT_EQ(out.threshold_position, 0);
    EXPECT_TRUE(grubbs_threshold(sorted, 0.05, 0).removed.empty());
    // A negative limit acts like 0: nothing is removed, and the 10 at position 19 stays the
    // largest.
    EXPECT_EQ(grubbs_threshold(sorted, 0.05, -3).threshold_position, 19);

    const std::vector<double> none;
    EXPECT_THROW(grubbs_threshold(none, 0.05, 1), std::invalid_argument);
    const std::vector<double> with_nan = {1.0, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_THROW(grubbs_threshold(with_nan, 0.05, 1), std::invalid_argument);
    const std::vector<double> unsorted = {2.0, 1.0};
    EXPECT_THROW(grubbs_threshold_sorted(unsorted, {}, 0.05, 1), std::invalid_argument);
    // Positions must be empty or match the values one to one; a single one for twenty values is
    // refused.
    const std::vector<std::int64_t> short_positions = {0};
    EXPECT_THROW(grubbs_threshold_sorted(sorted, short_positions, 0.05, 1), std::invalid_argument);
}
