/*
 * Checks that overlapping windows are folded back into a series by averaging the copies of each
 * row. A NaN copy makes the row NaN in fold_mean, while fold_mean_present averages only the copies
 * that hold a value. The caller gives fold_mean the row count, whereas present_rows derives it
 * from the table's shape, which is needed to size the output of fold_mean_present.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "divevi/window/fold_back.hpp"

namespace {

using divevi::window::fold::Table;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Windows of `order` rows cut from a series of R x C values (C order).
std::vector<double> cut(const std::vector<double>& series, std::int64_t R, std::int64_t C, std::int64_t order) {
    // There are R - order + 1 windows: 7 rows cut at order 3 give 5 windows, each of order * C
    // values.
    std::vector<double> windows;
    for (std::int64_t w = 0; w + order <= R; ++w)
        for (std::int64_t k = 0; k < order; ++k)
            for (std::int64_t c = 0; c < C; ++c) windows.push_back(series[(w + k) * C + c]);
    return windows;
}

TEST(FoldBack, CutWindowsFoldBackToTheSeries) {
    const std::int64_t R = 7, C = 2, order = 3;
    std::vector<double> series;
    for (std::int64_t i = 0; i < R * C; ++i) series.push_back(0.5 * static_cast<double>(i * i) - 3.0);
    const auto windows = cut(series, R, C, order);
    const Table table{windows.data(), R - order + 1, order * C};
    std::vector<double> mean(R * C), present(R * C);
    divevi::window::fold::fold_mean(table, R, C, order, mean.data());
    // The count comes from 5 windows plus 6 / 2 - 1 further rows, which is 7. ASSERT stops the
    // test on a mismatch, before the next call writes into a buffer sized for R rows.
    ASSERT_EQ(divevi::window::fold::present_rows(table, C), R);
    divevi::window::fold::fold_mean_present(table, C, present.data());
    for (std::int64_t i = 0; i < R * C; ++i) {
        EXPECT_DOUBLE_EQ(mean[i], series[i]);
        EXPECT_DOUBLE_EQ(present[i], series[i]);
    }
}

TEST(FoldBack, CopiesAreAveragedAndNaNHandledPerForm) {
    // One column, order 2, three windows over four rows: rows 1 and 2 have two copies.
    const std::vector<double> windows{1, 10, 20, kNaN, 30, 40};
    const Table table{windows.data(), 3, 2};
    std::vector<double> mean(4), present(4);
    divevi::window::fold::fold_mean(table, 4, 1, 2, mean.data());
    divevi::window::fold::fold_mean_present(table, 1, present.data());
    EXPECT_EQ(mean[0], 1);
    EXPECT_EQ(mean[1], 15);
    EXPECT_TRUE(std::isnan(mean[2]));
    EXPECT_EQ(mean[3], 40);
    EXPECT_EQ(present[2], 30);
    // With no copy present there is nothing to average, so the result is NaN rather than zero.
    const std::vector<double> all_missing{kNaN, kNaN};
    std::vector<double> out(2);
    divevi::window::fold::fold_mean_present(Table{all_missing.data(), 1, 2}, 1, out.data());
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}

TEST(FoldBack, RefusesTablesThatDoNotFit) {
    const std::vector<double> windows(6, 1.0);
    std::vector<double> out(40);
    const Table table{windows.data(), 2, 3};
    EXPECT_THROW(divevi::window::fold::fold_mean(table, 5, 1, 3, out.data()), std::invalid_argument);  // needs 3 windows
    EXPECT_THROW(divevi::window::fold::fold_mean(table, 4, 1, 4, out.data()), std::invalid_argument);  // wider than the table
    // A width of 3 cannot be split into whole rows of 2 columns; the next case has no windows at
    // all.
    EXPECT_THROW(divevi::window::fold::present_rows(table, 2), std::invalid_argument);
    EXPECT_THROW(divevi::window::fold::present_rows(Table{windows.data(), 0, 3}, 1), std::invalid_argument);
    // Unlike the refused shapes above, a series shorter than the order is accepted and its rows
    // come out as NaN.
    divevi::window::fold::fold_mean(table, 2, 1, 3, out.data());   // no window fits two rows
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}

}  // namespace
