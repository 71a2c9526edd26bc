/*
 * Pins the feature kernels to values worked out by hand: pairwise summation, rebuilding a series
 * from its delay embedding, ordinal pattern counts and band statistics. Inputs are small vectors
 * passed as raw pointers or wrapped by row_major into a MatrixView, and embed supplies embeddings
 * of a known series. Results come back as return values or through a buffer the caller has already
 * sized. Checks demand exact equality where the arithmetic is exact and allow a tolerance where
 * logarithms or interpolation round.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "divevi/features/band_statistics.hpp"
#include "divevi/features/delay_embedding.hpp"
#include "divevi/features/ordinal_patterns.hpp"

using divevi::features::MatrixView;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The view points into values, so the vector must outlive it. The last two fields are the steps
// between rows and between columns: entry (r, c) lies at r * cols + c.
MatrixView row_major(const std::vector<double>& values, std::int64_t rows, std::int64_t cols) {
    return MatrixView{values.data(), rows, cols, cols, 1};
}

// Delay embedding of x: row t holds x[t], x[t + delay], ...
std::vector<double> embed(const std::vector<double>& x, std::int64_t order, std::int64_t delay) {
    // The last row ends exactly on the last value: 7 values with order 3 and delay 1 give 5 rows.
    // A series too short for one row gives a count of 0 or less, and the result is empty.
    const auto rows = static_cast<std::int64_t>(x.size()) - (order - 1) * delay;
    std::vector<double> m;
    for (std::int64_t t = 0; t < rows; ++t) {
        for (std::int64_t k = 0; k < order; ++k) m.push_back(x[t + k * delay]);
    }
    return m;
}

}  // namespace

TEST(PairwiseSum, ExactForIntegersAtEveryBlockSize) {
    for (std::int64_t n : {0, 1, 7, 8, 9, 16, 127, 128, 129, 1000, 4099}) {
        std::vector<double> v(static_cast<std::size_t>(n));
        std::iota(v.begin(), v.end(), 1.0);
        // The largest sum is 8402950, far below 2^53, so every partial sum is exact in any order
        // and strict equality is justified.
        EXPECT_EQ(divevi::features::pairwise_sum(v.data(), n), static_cast<double>(n * (n + 1) / 2)) << n;
    }
}

TEST(PairwiseSum, AddsEightPartialSumsBeforeTheTail) {
    // 1e16 + 1 + ... loses the ones when added in sequence; the eight partial sums keep them apart.
    std::vector<double> v{1e16, 1, 1, 1, 1, 1, 1, 1, -1e16, 1, 1, 1, 1, 1, 1, 1};
    double sequential = 0.0;
    for (double value : v) sequential += value;
    // 1e16 and -1e16 are eight places apart and meet in one partial sum, giving 0; the other seven
    // hold 1 + 1 each, hence 14. In sequence the first seven ones are rounded away and only 7 is
    // left.
    EXPECT_EQ(divevi::features::pairwise_sum(v.data(), 16), 14.0);
    EXPECT_NE(sequential, 14.0);
}

TEST(ReverseDelayEmbed, InvertsTheEmbeddingWithUnitDelay) {
    const std::vector<double> x{0, 1.5, 2, 3, -4, 5, 6.25, 7, 8, 9};
    for (std::int64_t order : {2, 3, 5}) {
        const auto m = embed(x, order, 1);
        std::vector<double> back(x.size());
        divevi::features::reverse_delay_embed(row_major(m, static_cast<std::int64_t>(m.size()) / order, order),
                                              static_cast<std::int64_t>(x.size()), order, back.data());
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_DOUBLE_EQ(back[i], x[i]) << order << " " << i;
    }
}

TEST(ReverseDelayEmbed, AveragesAntiDiagonalsAndLeavesGapsNaN) {
    const std::vector<double> m{0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 7.3, 3, 4, 5.2, 6, 4, 6.5, 6, 7, 5.5, 6, 7, 8, 6, 7, 8, 9};
    std::vector<double> y(12);
    divevi::features::reverse_delay_embed(row_major(m, 7, 4), 12, 4, y.data());
    // Element i averages the entries whose row plus column is i. For 5 these are (5,0), (4,1),
    // (3,2) and (2,3); for 9 only the corner (6,3), and no entry reaches 10 or 11.
    EXPECT_DOUBLE_EQ(y[5], (5.5 + 6.5 + 5.2 + 7.3) / 4);
    EXPECT_DOUBLE_EQ(y[9], 9.0);
    EXPECT_TRUE(std::isnan(y[10]) && std::isnan(y[11]));

    std::vector<double> none(3);
    divevi::features::reverse_delay_embed(row_major(m, 7, 4), 3, 0, none.data());
    for (double v : none) EXPECT_TRUE(std::isnan(v));
}

TEST(ReverseDelayEmbed, RefusesMissingColumnsAndEmptyLengths) {
    const std::vector<double> m(8, 1.0);
    std::vector<double> y(10);
    // Row 0 already needs column 2 for element 2, but the matrix has two columns.
    EXPECT_THROW(divevi::features::reverse_delay_embed(row_major(m, 4, 2), 10, 3, y.data()), std::out_of_range);
    EXPECT_THROW(divevi::features::reverse_delay_embed(row_major(m, 4, 2), 0, 2, y.data()), std::invalid_argument);
    // Only the columns that some anti-diagonal reaches are needed.
    EXPECT_NO_THROW(divevi::features::reverse_delay_embed(row_major(m, 4, 2), 2, 3, y.data()));
}

TEST(OrdinalPatterns, CountsCodesInAscendingOrder) {
    const auto m = embed({4, 7, 9, 10, 6, 11, 3}, 3, 1);
    // Patterns 012, 012, 201, 102, 201 have codes 21, 21, 11, 19, 11.
    EXPECT_EQ(divevi::features::ordinal_pattern_counts(row_major(m, 5, 3)), (std::vector<std::int64_t>{2, 1, 2}));
}

TEST(OrdinalPatterns, TiesKeepTheirOrderAndNaNRanksLast) {
    const std::vector<double> m{2, 2, 2, kNaN, 1, 0, 1, kNaN, 1};
    // Codes: (0,1,2) -> 21, (2,1,0) -> 5, (0,2,1) -> 15.
    EXPECT_EQ(divevi::features::ordinal_pattern_counts(row_major(m, 3, 3)), (std::vector<std::int64_t>{1, 1, 1}));
    const std::vector<double> same{5, 5, 5, 5, 5, 5};
    // Only patterns that occur get a count, so equal rows give a single entry.
    EXPECT_EQ(divevi::features::ordinal_pattern_counts(row_major(same, 2, 3)), (std::vector<std::int64_t>{2}));
}

TEST(BandStatistics, SmallBand) {
    const std::vector<double> v{-1, 1, 1, 3};
    const auto r = divevi::features::band_statistics(v.data(), 4, 1);
    EXPECT_NEAR(r[0], 1.5 * std::log(2.0), 1e-15);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], 1);
    // Entries 3 to 6 agree with the 5, 25, 75 and 95 percent points interpolated between sorted
    // values: 0.05 * 3 = 0.15 of the way from -1 to 1 is -0.7.
    EXPECT_NEAR(r[3], -0.7, 1e-12);
    EXPECT_DOUBLE_EQ(r[4], 0.5);
    EXPECT_DOUBLE_EQ(r[5], 1.5);
    EXPECT_NEAR(r[6], 2.7, 1e-12);
    EXPECT_DOUBLE_EQ(r[7], 1.0);
    EXPECT_DOUBLE_EQ(r[8], 1.0);
    EXPECT_DOUBLE_EQ(r[9], std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(r[10], 2.0);
    EXPECT_DOUBLE_EQ(r[11], 1.5);
}

TEST(BandStatistics, NaNIsSkippedButCountedForTheEntropy) {
    const std::vector<double> v{kNaN, 2, kNaN, 4};
    const auto r = divevi::features::band_statistics(v.data(), 4, 1);
    EXPECT_NEAR(r[0], std::log(4.0), 1e-15);  // four values of their own
    EXPECT_DOUBLE_EQ(r[8], 3.0);
    EXPECT_DOUBLE_EQ(r[10], 1.0);
    EXPECT_DOUBLE_EQ(r[7], 3.0);

    const auto empty = divevi::features::band_statistics(nullptr, 0, 1);
    EXPECT_EQ(empty[0], 0.0);
    EXPECT_EQ(empty[1], 0.0);
    // No values is valid input even with a null pointer; the entries from 3 on then have nothing
    // to describe and are NaN.
    for (std::size_t k = 3; k < empty.size(); ++k) EXPECT_TRUE(std::isnan(empty[k])) << k;
}

TEST(BandStatistics, ReadsStridedValues) {
    const std::vector<double> v{1, 100, 2, 100, 3};
    // The count is of values read, not of the buffer's length: 3 values at step 2 are elements 0,
    // 2 and 4, so both 100s are passed over.
    const auto r = divevi::features::band_statistics(v.data(), 3, 2);
    EXPECT_DOUBLE_EQ(r[8], 2.0);
    EXPECT_NEAR(r[0], std::log(3.0), 1e-15);
}
