/*
 * Checks three separate groups of functions from subspace_scores.hpp: page bases with their
 * residuals, squared Mahalanobis scores, and the concentration search for a robust covariance.
 * Matrices are flat and row-major throughout. A page basis is built first and then handed to
 * page_residuals with the same shape, mean, window and rank. Expected values come from cases whose
 * answer is known by construction or from a direct double sum.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/anomaly/subspace_scores.hpp"

using namespace divevi::anomaly;

namespace {

// The fixed seed makes the draws repeat from run to run with the same standard library.
std::vector<double> noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d;
    std::vector<double> v(n);
    for (auto& x : v) x = d(gen);
    return v;
}

}  // namespace

TEST(PageBasis, ARankOneSeriesIsReconstructedExactly) {
    // Every segment of both columns is a multiple of one pattern: rank 1 leaves no residual.
    const std::size_t rows = 12, columns = 2, window = 4;
    const std::vector<double> pattern = {1.0, -2.0, 0.5, 3.0};
    std::vector<double> values(rows * columns);
    // i / window is an integer division, so the multiplier is constant within a segment. Row 5 of
    // column 1 gets (1 + 1 + 1) * pattern[1] = -6.
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < columns; ++j) values[i * columns + j] = (1.0 + i / window + j) * pattern[i % window];
    // A zero mean is essential: subtracting anything else would add a constant to each segment and
    // break the rank of one.
    const std::vector<double> mean(columns, 0.0);
    const auto basis = page_basis(values, rows, columns, mean, window, 1);
    // Rank 1 leaves a single basis vector of window entries, so this sum is its squared length.
    double norm = 0;
    for (double b : basis) norm += b * b;
    EXPECT_NEAR(norm, 1.0, 1e-12);
    EXPECT_GT(basis[3], 0.0);  // the largest-magnitude entry is positive
    for (double r : page_residuals(values, rows, columns, mean, basis, window, 1)) EXPECT_NEAR(r, 0.0, 1e-12);
}

TEST(PageBasis, FullRankLeavesNoResidualOnAPaddedSeries) {
    // Eleven rows fill two windows of 4 and leave three rows for a third, which has to be padded.
    const std::size_t rows = 11, columns = 3, window = 4;
    const auto values = noise(rows * columns, 3);
    const std::vector<double> mean(columns, 0.25);
    // With rank equal to window the basis spans every possible segment, so projecting loses
    // nothing, whatever the noise.
    const auto basis = page_basis(values, rows, columns, mean, window, window);
    for (double r : page_residuals(values, rows, columns, mean, basis, window, window)) EXPECT_NEAR(r, 0.0, 1e-10);
}

TEST(PageBasis, RefusesBadShapes) {
    const std::vector<double> values(6, 1.0), mean(2, 0.0);
    // In turn: a rank above the window, a zero window, six values for a 4 x 2 shape, no rows, and
    // a basis of 3 entries where window * rank is 2.
    EXPECT_THROW(page_basis(values, 3, 2, mean, 2, 3), std::invalid_argument);
    EXPECT_THROW(page_basis(values, 3, 2, mean, 0, 1), std::invalid_argument);
    EXPECT_THROW(page_basis(values, 4, 2, mean, 2, 1), std::invalid_argument);
    EXPECT_THROW(page_basis({}, 0, 2, mean, 2, 1), std::invalid_argument);
    EXPECT_THROW(page_residuals(values, 3, 2, mean, std::vector<double>(3), 2, 1), std::invalid_argument);
}

TEST(Mahalanobis, MatchesTheDirectQuadraticForm) {
    const std::size_t rows = 1000, columns = 3;
    const auto values = noise(rows * columns, 7);
    const std::vector<double> location = {0.1, -0.2, 0.3};
    // A symmetric 3 x 3 matrix; the nonzero entries off the diagonal make the cross terms count.
    const std::vector<double> precision = {2.0, 0.5, 0.0, 0.5, 1.0, 0.2, 0.0, 0.2, 3.0};
    const auto scores = mahalanobis_sq(values, rows, columns, location, precision);
    ASSERT_EQ(scores.size(), rows);
    for (std::size_t i = 0; i < rows; ++i) {
        double expected = 0;
        for (std::size_t a = 0; a < columns; ++a)
            for (std::size_t b = 0; b < columns; ++b)
                expected += (values[i * columns + a] - location[a]) * precision[a * columns + b] *
                            (values[i * columns + b] - location[b]);
        // The added 1 keeps the tolerance from vanishing for rows close to the location.
        EXPECT_NEAR(scores[i], expected, 1e-12 * (1 + std::abs(expected)));
    }
    EXPECT_THROW(mahalanobis_sq(values, rows, columns, location, {1.0}), std::invalid_argument);
}

TEST(McdConcentration, KeepsTheCleanRowsAndRepeatsForASeed) {
    const std::size_t clean = 200, planted = 40, columns = 2, rows = clean + planted;
    auto values = noise(rows * columns, 11);
    // The planted rows form a tight cluster near (10, 10), far from the clean rows around 0. There
    // are only 40 of them, so a support of 150 cannot consist of planted rows alone, and mixing
    // them in would inflate the covariance.
    for (std::size_t i = clean; i < rows; ++i)
        for (std::size_t j = 0; j < columns; ++j) values[i * columns + j] = 10.0 + 0.01 * values[i * columns + j];
    const auto estimate = mcd_concentration(values, rows, columns, 150, 10, 5);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        // support holds a 0 or 1 per row, so the sum counts the rows kept.
        kept += estimate.support[i];
        if (i >= clean) {
            EXPECT_EQ(estimate.support[i], 0);
        }
    }
    EXPECT_EQ(kept, 150u);
    EXPECT_NEAR(estimate.location[0], 0.0, 0.3);
    // The same arguments, seed included, must give identical results, hence exact equality on the
    // covariance.
    const auto again = mcd_concentration(values, rows, columns, 150, 10, 5);
    EXPECT_EQ(again.covariance, estimate.covariance);
    EXPECT_EQ(again.support, estimate.support);
}

TEST(McdConcentration, RefusesSupportsOutsideColumnsAndRows) {
    const std::vector<double> values(20, 1.0);
    // The support size must exceed the 2 columns and not exceed the 10 rows; the third call fails
    // on a zero number of starts.
    EXPECT_THROW(mcd_concentration(values, 10, 2, 2, 1, 0), std::invalid_argument);
    EXPECT_THROW(mcd_concentration(values, 10, 2, 11, 1, 0), std::invalid_argument);
    EXPECT_THROW(mcd_concentration(values, 10, 2, 5, 0, 0), std::invalid_argument);
    // Constant rows: every subset is singular, the search ends at once with an exact fit.
    EXPECT_EQ(mcd_concentration(values, 10, 2, 5, 3, 0).log_det, -std::numeric_limits<double>::infinity());
}
