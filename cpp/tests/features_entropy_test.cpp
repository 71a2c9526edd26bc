/*
 * Checks approximate entropy, the absolute difference between phi at template lengths m + 1 and m,
 * with an absolute tolerance r. Small cases are worked out by hand, including lengths that leave
 * no templates and tolerances that match nothing. naive_phi then serves as a slow reference that
 * the library must agree with on seeded random series, and its treatment of NaN is part of what is
 * compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/features/entropy.hpp"

using divevi::features::approximate_entropy;
using divevi::features::approximate_entropy_phi;
using divevi::features::ZeroNormaliser;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Straight transcription: explicit template lists and a running maximum.
double naive_phi(const std::vector<double>& x, std::int64_t k, double r) {
    const auto n = static_cast<std::int64_t>(x.size());
    std::vector<std::vector<double>> templates;
    // Needs k >= 1, because the distance below starts from element 0 of each template.
    for (std::int64_t i = 0; i < n - k + 1; ++i)
        templates.emplace_back(x.begin() + i, x.begin() + i + k);
    double sum = 0.0;
    for (const auto& yi : templates) {
        std::int64_t count = 0;
        for (const auto& yj : templates) {
            double d = std::fabs(yi[0] - yj[0]);
            for (std::size_t t = 1; t < yi.size(); ++t) {
                const double e = std::fabs(yi[t] - yj[t]);
                // A comparison with NaN is false, so a NaN met later leaves d alone, while a NaN
                // in the first difference stays in d and fails the test against r.
                if (e > d) d = e;
            }
            if (d <= r) ++count;
        }
        // Each template is compared with itself too, so for r >= 0 and no NaN the count is at
        // least 1. A count of 0 makes the logarithm, and with it the sum, minus infinity.
        sum += std::log(static_cast<double>(count) / (static_cast<double>(n - k) + 1.0));
    }
    return std::pow(static_cast<double>(n - k) + 1.0, -1.0) * sum;
}

}  // namespace

TEST(ApproximateEntropy, WorkedExamples) {
    // Level 2: counts 2, 1, 2 over 3 templates; level 1: counts 2 over 4.
    const std::vector<double> alternating{1, 2, 1, 2};
    const double expected = std::fabs((2 * std::log(2.0 / 3) + std::log(1.0 / 3)) / 3 - std::log(0.5));
    EXPECT_NEAR(approximate_entropy(alternating, 1, 0.2), expected, 1e-15);
    EXPECT_NEAR(approximate_entropy(alternating, 1, 0.2), 0.0566330, 1e-7);
    // Level 1 has two templates that match only themselves, giving log(1/2). Level 2 has a single
    // template, giving log(1) = 0, so the difference is log(2).
    EXPECT_NEAR(approximate_entropy(std::vector<double>{1, 2}, 1, 0.2), std::log(2.0), 1e-15);
    EXPECT_EQ(approximate_entropy(std::vector<double>(7, 3.5), 2, 0.2), 0.0);
}

TEST(ApproximateEntropy, DistanceEqualToToleranceMatches) {
    // |1 - 1.5| = 0.5 = r, so every template matches every other.
    EXPECT_EQ(approximate_entropy(std::vector<double>{1, 1.5, 1, 1.5}, 1, 0.5), 0.0);
    EXPECT_GT(approximate_entropy(std::vector<double>{1, 1.5, 1, 1.5}, 1, 0.4999), 0.0);
}

TEST(ApproximateEntropy, DegenerateLengths) {
    const std::vector<double> one{5};
    // The template count n - k + 1 is the divisor. Here level m + 1 = 2 has 1 - 2 + 1 = 0
    // templates; in the next case level m = 3 does.
    EXPECT_THROW(approximate_entropy(one, 1, 0.2), ZeroNormaliser);  // n == m
    EXPECT_THROW(approximate_entropy(std::vector<double>{1, 2}, 3, 0.2), ZeroNormaliser);  // n == m - 1
    // The divisors are -1 and -2, not zero, so both empty sums give 0 rather than an exception.
    EXPECT_EQ(approximate_entropy(one, 3, 0.2), 0.0);  // no templates at either level
    EXPECT_THROW(approximate_entropy(std::vector<double>{1, 2, 3}, 0, 0.2), std::invalid_argument);
    EXPECT_THROW(approximate_entropy(std::vector<double>{1, 2, 3}, -2, 0.2), std::invalid_argument);
}

TEST(ApproximateEntropy, NegativeOrNaNToleranceMatchesNothing) {
    const std::vector<double> x{1, 2, 3, 4};
    // With no matches both levels are minus infinity, and their difference is NaN.
    EXPECT_TRUE(std::isnan(approximate_entropy(x, 1, -0.1)));
    EXPECT_TRUE(std::isnan(approximate_entropy(x, 1, kNaN)));
    EXPECT_EQ(approximate_entropy_phi(x, 2, -0.1), -std::numeric_limits<double>::infinity());
}

TEST(ApproximateEntropy, NaNOnlyBlocksAMatchAsFirstDifference) {
    // Templates of length 2 over {0, NaN, 0, 0}: (0, NaN), (NaN, 0), (0, 0).
    // (0, NaN) vs (0, 0): first difference 0, the NaN later is passed over -> match.
    // (NaN, 0) vs anything: first difference NaN -> no match, not even itself.
    const std::vector<double> x{0, kNaN, 0, 0};
    const double phi2 = approximate_entropy_phi(x, 2, 0.2);
    EXPECT_EQ(phi2, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(naive_phi(x, 2, 0.2), phi2);
    // The same three templates in another order, so one of them again starts with NaN and matches
    // nothing.
    const std::vector<double> y{0, 0, kNaN, 0};
    EXPECT_EQ(approximate_entropy_phi(y, 2, 0.2), naive_phi(y, 2, 0.2));
}

TEST(ApproximateEntropy, AgreesWithNaiveCountingOnRandomSeries) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    std::uniform_int_distribution<int> level(0, 3);
    for (const std::int64_t n : {2, 3, 10, 57, 300, 700}) {
        std::vector<double> x(static_cast<std::size_t>(n));
        // Few distinct levels plus noise, so both matches and misses occur.
        for (auto& v : x) v = level(gen) * 0.3 + 0.1 * value(gen);
        for (const std::int64_t m : {1, 2, 3}) {
            // Keeps at least one template at level m + 1, so neither side divides by zero.
            if (n < m + 1) continue;
            for (const double r : {0.05, 0.2, 0.5}) {
                const double got = approximate_entropy(x, m, r);
                const double want = std::fabs(naive_phi(x, m + 1, r) - naive_phi(x, m, r));
                EXPECT_DOUBLE_EQ(got, want) << "n=" << n << " m=" << m << " r=" << r;
            }
        }
    }
}
