/*
 * Checks fill_previous on small hand-worked tables, on a large random one and on bad arguments. A
 * Table points at the test's own vector, so filling happens in place and the test reads that
 * vector back. For the large case the reference is fill_column, run on columns copied from an
 * untouched original.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/impute/fill.hpp"

namespace {

using divevi::impute::Marker;
using divevi::impute::Table;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN never equals itself, so two NaN cells need their own case. Other values are compared
// exactly, because a fill copies values and does no arithmetic.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The previous-value fill of one column, written as the plain loop.
std::vector<double> fill_column(std::vector<double> x, double fallback, Marker marker) {
    // Starting from the fallback is what gives leading gaps the default: with -3, the column NaN,
    // 5, NaN becomes -3, 5, 5.
    double last = fallback;
    for (auto& v : x) {
        if (std::isnan(v) || (!marker.is_nan && v == marker.value))
            v = last;
        else
            last = v;
    }
    return x;
}

TEST(FillPrevious, LeadingGapsTakeTheDefaultLaterGapsThePreviousValue) {
    std::vector<double> t{kNaN, 1, kNaN, 7, kNaN, kNaN, 5, kNaN, 8, kNaN};  // 5 rows x 2 columns, row major
    // The last two numbers are the row and column steps: cell (r, c) lies at r * 2 + c here.
    const Table table{t.data(), 5, 2, 2, 1};
    const std::vector<std::int64_t> columns{0};
    const std::vector<double> defaults{-3};
    divevi::impute::fill_previous(table, columns, defaults, Marker{});
    // Column 1 is not listed, so its gaps at indices 5, 7 and 9 must stay NaN.
    const std::vector<double> expected{-3, 1, -3, 7, -3, kNaN, 5, kNaN, 8, kNaN};
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_TRUE(same(t[i], expected[i])) << i;
}

TEST(FillPrevious, NumericMarkerAndNaNBothMissing) {
    std::vector<double> t{-1, kNaN, 2, -1, kNaN, 4};
    const Table table{t.data(), 6, 1, 1, 1};
    const std::vector<std::int64_t> columns{0};
    const std::vector<double> defaults{kNaN};
    divevi::impute::fill_previous(table, columns, defaults, Marker{-1, false});
    const std::vector<double> expected{kNaN, kNaN, 2, 2, 2, 4};
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_TRUE(same(t[i], expected[i])) << i;
}

TEST(FillPrevious, LargeTablesInColumnOrderAgreeWithTheColumnLoop) {
    const std::int64_t R = 40000, C = 12;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> t(R * C);  // column major: (r, c) at c * R + r
    // Ordinary values lie in [0, 1), so a 9.0 can come only from the marker branch.
    for (auto& v : t) v = u(rng) < 0.3 ? kNaN : (u(rng) < 0.1 ? 9.0 : u(rng));
    const auto original = t;
    // Columns 1, 2 and 10 are left out and must come back unchanged. Defaults follow this list's
    // order, not the column number: column 11 gets -4 and column 0 gets -3.
    const std::vector<std::int64_t> columns{11, 0, 3, 4, 5, 6, 7, 8, 9};
    std::vector<double> defaults;
    for (std::size_t k = 0; k < columns.size(); ++k) defaults.push_back(static_cast<double>(k) - 4);
    const Marker marker{9.0, false};
    divevi::impute::fill_previous(Table{t.data(), R, C, 1, R}, columns, defaults, marker);
    for (std::int64_t c = 0; c < C; ++c) {
        std::vector<double> column(original.begin() + c * R, original.begin() + (c + 1) * R);
        for (std::size_t k = 0; k < columns.size(); ++k)
            if (columns[k] == c) column = fill_column(column, defaults[k], marker);
        for (std::int64_t r = 0; r < R; ++r) ASSERT_TRUE(same(t[c * R + r], column[r])) << r << "," << c;
    }
}

TEST(FillPrevious, RefusesPositionsOutsideTheTableAndMissingDefaults) {
    std::vector<double> t{1, 2};
    const Table table{t.data(), 2, 1, 1, 1};
    const std::vector<std::int64_t> outside{1}, inside{0};
    const std::vector<double> one{0}, none;
    EXPECT_THROW(divevi::impute::fill_previous(table, outside, one, Marker{}), std::invalid_argument);
    EXPECT_THROW(divevi::impute::fill_previous(table, inside, none, Marker{}), std::invalid_argument);
}

}  // namespace
