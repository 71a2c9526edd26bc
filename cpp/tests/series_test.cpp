/*
 * Tests the sums behind the autocorrelation: squared deviations from a given mean and products of
 * deviations a given lag apart. Small cases are worked by hand, and the batch over many lags is
 * compared with a plain loop. The mean is passed in by the caller, so the sums need not use the
 * sample mean.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/series/autocorrelation.hpp"

namespace {

using divevi::series::lag_product_sum;
using divevi::series::lag_product_sums;
using divevi::series::squared_deviation_sum;

TEST(Autocorrelation, WorkedSeries) {
    const std::vector<double> x{1, 2, 3, 4};
    // The deviations are -1.5, -0.5, 0.5 and 1.5, whose squares add up to 5. At lag 1 the products
    // are 0.75, -0.25 and 0.75, together 1.25; at lag 2 they are -0.75 twice.
    EXPECT_DOUBLE_EQ(squared_deviation_sum(x, 2.5), 5.0);
    EXPECT_DOUBLE_EQ(lag_product_sum(x, 2.5, 0), 5.0);
    EXPECT_DOUBLE_EQ(lag_product_sum(x, 2.5, 1), 1.25);
    EXPECT_DOUBLE_EQ(lag_product_sum(x, 2.5, 2), -1.5);
    // A lag of n or more leaves no pair, which gives 0 and not an error.
    EXPECT_EQ(lag_product_sum(x, 2.5, 4), 0.0);
    EXPECT_EQ(lag_product_sum(x, 2.5, 100), 0.0);
    EXPECT_THROW(lag_product_sum(x, 2.5, -1), std::invalid_argument);
    EXPECT_EQ(squared_deviation_sum({}, 0.0), 0.0);
}

TEST(Autocorrelation, ParallelSumsEqualSequentialLoop) {
    std::mt19937_64 gen(7);
    std::normal_distribution<double> normal;
    std::vector<double> x(5000);
    for (auto& v : x) v = normal(gen);
    std::vector<std::int64_t> lags;
    for (std::int64_t k = 0; k < 120; ++k) lags.push_back(k * 3);
    const double mean = 0.125;
    const auto sums = lag_product_sums(x, mean, lags);
    ASSERT_EQ(sums.size(), lags.size());
    for (std::size_t j = 0; j < lags.size(); ++j) {
        double s = 0.0;  // the reference order: increasing i
        for (std::size_t i = static_cast<std::size_t>(lags[j]); i < x.size(); ++i) {
            s += (x[i] - mean) * (x[i - static_cast<std::size_t>(lags[j])] - mean);
        }
        // Exact comparison fixes the order of additions too, since floating-point sums depend on
        // it.
        EXPECT_EQ(sums[j], s) << "lag " << lags[j];
    }
    // The negative lag stands second, so the whole list has to be checked.
    const std::vector<std::int64_t> bad{1, -2};
    EXPECT_THROW(lag_product_sums(x, mean, bad), std::invalid_argument);
}

TEST(Autocorrelation, NanPropagates) {
    const std::vector<double> x{1, NAN, 3};
    EXPECT_TRUE(std::isnan(squared_deviation_sum(x, 2.0)));
    // At lag 1 the NaN takes part in both products.
    EXPECT_TRUE(std::isnan(lag_product_sum(x, 2.0, 1)));
}

}  // namespace
