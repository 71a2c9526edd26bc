/*
 * Checks the kernels that turn a block of windows, stored as window, step, column, into one row
 * per window and column, and the one that scales rows back. Row r = k * columns + j holds column j
 * of window k in time order, and the per-row statistics use the same r. Expected numbers are
 * either recomputed here from the input or written out by hand. Each test sizes its output buffers
 * before the call, because the kernels receive bare pointers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/window/flatten_rows.hpp"

using divevi::window::flatten::Block;
namespace flatten = divevi::window::flatten;

namespace {

// Value t of column j in window k of a C-order (N, L, F) block.
double value(const std::vector<double>& w, const Block& b, std::int64_t k, std::int64_t t, std::int64_t j) {
    // Steps vary slower than columns: with lookback 3 and 2 columns, window 1, step 2, column 1
    // sits at (1 * 3 + 2) * 2 + 1 = 11.
    return w[static_cast<std::size_t>((k * b.lookback + t) * b.columns + j)];
}

// The caller's fixed seed makes the values repeat from run to run, so a failing case can be
// reproduced.
std::vector<double> random_block(const Block& b, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> dist(5.0, 3.0);
    std::vector<double> w(static_cast<std::size_t>(b.windows * b.lookback * b.columns));
    for (auto& v : w) v = dist(gen);
    return w;
}

std::size_t n(std::int64_t v) { return static_cast<std::size_t>(v); }

}  // namespace

TEST(FlattenRows, NormalizedMatchesTheTextbookFormula) {
    // The 1 x 1 x 1 block has a single value per row and so zero deviation, which exercises the
    // fallback scale of 1 alongside the ordinary shapes.
    for (const Block b : {Block{3, 4, 2}, Block{1, 1, 1}, Block{700, 50, 3}}) {
        const auto w = random_block(b, 11);
        const std::int64_t rows = b.windows * b.columns;
        std::vector<double> out(n(rows * b.lookback)), mean(n(rows)), scale(n(rows));
        flatten::normalized_rows(w.data(), b, out.data(), mean.data(), scale.data());
        for (std::int64_t k = 0; k < b.windows; ++k) {
            for (std::int64_t j = 0; j < b.columns; ++j) {
                const std::int64_t r = k * b.columns + j;
                double m = 0.0, s = 0.0;
                for (std::int64_t t = 0; t < b.lookback; ++t) m += value(w, b, k, t, j);
                m /= static_cast<double>(b.lookback);
                // This is the population deviation: the sum of squares is divided by the lookback,
                // not by the lookback minus one.
                for (std::int64_t t = 0; t < b.lookback; ++t) s += std::pow(value(w, b, k, t, j) - m, 2);
                s = std::sqrt(s / static_cast<double>(b.lookback));
                // A row without spread is divided by 1, so it becomes zeros instead of 0 / 0.
                if (s == 0.0) s = 1.0;
                EXPECT_NEAR(mean[n(r)], m, 1e-12);
                EXPECT_NEAR(scale[n(r)], s, 1e-12);
                for (std::int64_t t = 0; t < b.lookback; ++t)
                    EXPECT_NEAR(out[n(r * b.lookback + t)], (value(w, b, k, t, j) - m) / s, 1e-9);
            }
        }
    }
}

TEST(FlattenRows, ConstantRowsHaveExactStatistics) {
    const Block b{1, 3, 1};
    // Summing 0.1 three times in doubles and dividing by 3 gives slightly more than 0.1, which
    // would leave a tiny nonzero deviation. The exact comparisons below therefore fail for a
    // kernel that only applies the plain formula to constant rows.
    const std::vector<double> w{0.1, 0.1, 0.1};
    std::vector<double> out(3), mean(1), scale(1);
    flatten::normalized_rows(w.data(), b, out.data(), mean.data(), scale.data());
    EXPECT_EQ(mean[0], 0.1);
    EXPECT_EQ(scale[0], 1.0);
    for (double v : out) EXPECT_EQ(v, 0.0);
}

TEST(FlattenRows, DifferencesAndRatios) {
    const Block b{2, 3, 2};
    // Window k, step t, column j = (k + t + 1) * (j + 1) squared.
    std::vector<double> w;
    std::vector<std::int64_t> wi;
    for (std::int64_t k = 0; k < 2; ++k)
        for (std::int64_t t = 0; t < 3; ++t)
            for (std::int64_t j = 0; j < 2; ++j) {
                // Window 1, step 2, column 1 gives (4 * 2) squared = 64. Such small integers are
                // exact in a double, so the integer and floating-point results can be compared
                // with EXPECT_EQ.
                const std::int64_t v = (k + t + 1) * (j + 1) * (k + t + 1) * (j + 1);
                w.push_back(static_cast<double>(v));
                wi.push_back(v);
            }
    // Two windows of two columns make 4 rows, and three steps leave 2 differences or ratios in
    // each, hence 8 cells plus one last value per row.
    std::vector<double> d(8), last(4), ratio(8), ratio_last(4);
    std::vector<std::int64_t> di(8), last_i(4);
    flatten::difference_rows(w.data(), b, d.data(), last.data());
    flatten::difference_rows(wi.data(), b, di.data(), last_i.data());
    flatten::ratio_rows(w.data(), b, ratio.data(), ratio_last.data());
    for (std::int64_t k = 0; k < 2; ++k)
        for (std::int64_t j = 0; j < 2; ++j) {
            const auto r = n(k * 2 + j);
            EXPECT_EQ(last[r], value(w, b, k, 2, j));
            EXPECT_EQ(last_i[r], static_cast<std::int64_t>(last[r]));
            EXPECT_EQ(ratio_last[r], last[r]);
            for (std::int64_t t = 0; t < 2; ++t) {
                // For window 0, column 0 the steps are 1, 4, 9, so the differences are 3 and 5,
                // the ratios 4 and 2.25, and the last value 9.
                const double a = value(w, b, k, t, j), c = value(w, b, k, t + 1, j);
                EXPECT_EQ(d[r * 2 + n(t)], c - a);
                EXPECT_EQ(di[r * 2 + n(t)], static_cast<std::int64_t>(c - a));
                EXPECT_EQ(ratio[r * 2 + n(t)], c / a);
            }
        }
}

TEST(FlattenRows, IntegerDifferencesWrapLikeFixedWidthIntegers) {
    const Block b{1, 2, 1};
    // INT64_MAX - INT64_MIN is 2^64 - 1, which wraps to -1 in 64 bits. Signed overflow is
    // undefined in C++, so a plain signed subtraction cannot be relied on to give this.
    const std::vector<std::int64_t> w{INT64_MIN, INT64_MAX};
    std::vector<std::int64_t> d(1), last(1);
    flatten::difference_rows(w.data(), b, d.data(), last.data());
    EXPECT_EQ(d[0], -1);
    EXPECT_EQ(last[0], INT64_MAX);
}

TEST(FlattenRows, DifferenceNormalizedOfSingleValueWindowsIsNotANumber) {
    const Block b{2, 1, 1};
    const std::vector<double> w{3.0, 4.0};
    // One step leaves no difference, so the rows buffer is empty and the statistics over no values
    // are NaN. The last value is still delivered for each row.
    std::vector<double> rows(0), last(2), mean(2), scale(2);
    flatten::difference_normalized_rows(w.data(), b, rows.data(), last.data(), mean.data(), scale.data());
    EXPECT_TRUE(std::isnan(mean[0]) && std::isnan(scale[1]));
    EXPECT_EQ(last[1], 4.0);
}

TEST(FlattenRows, RestorePairsRowsOrBroadcastsASingleRow) {
    const std::vector<double> y{1, 2, 3, 4};  // two rows of two
    const std::vector<double> scale{10, 100}, shift{1, 2};
    std::vector<double> out(4);
    // Each row is multiplied by its scale and then shifted: 1 * 10 + 1 = 11 in the first row, 3 *
    // 100 + 2 = 302 in the second.
    flatten::restore_rows(y.data(), 2, 2, scale.data(), shift.data(), 2, out.data());
    EXPECT_EQ(out, (std::vector<double>{11, 21, 302, 402}));
    // A null shift adds nothing, and the single scale of 10 serves both rows.
    flatten::restore_rows(y.data(), 2, 2, scale.data(), nullptr, 1, out.data());
    EXPECT_EQ(out, (std::vector<double>{10, 20, 30, 40}));
    // Here the single row {1, 2} is repeated for two shifts, giving {1 + 1, 2 + 1} and {1 + 2, 2 +
    // 2}, so the output needs room for two rows.
    flatten::restore_rows(y.data(), 1, 2, nullptr, shift.data(), 2, out.data());
    EXPECT_EQ(out, (std::vector<double>{2, 3, 3, 4}));
    EXPECT_EQ(flatten::restored_rows(1, 7), 7);
    // Counts must be equal or one of them must be 1; 3 against 2 has no pairing.
    EXPECT_THROW(flatten::restored_rows(3, 2), std::invalid_argument);
}
