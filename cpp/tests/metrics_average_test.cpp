/*
 * Checks forecast_step_means, which averages overlapping forecasts that each start one step after
 * the one before. Hand-worked inputs fix the values, the NaN handling and the refusals, while
 * random inputs are compared with staggered_means, a slower reference that builds the whole table.
 * The last test runs the pointer form on interleaved series.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/metrics/forecast_average.hpp"

using namespace divevi::metrics;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The staggered table: row r holds r NaN cells, then forecast r; the mean of a column skips NaN.
std::vector<double> staggered_means(const std::vector<double>& values, std::size_t horizon) {
    // Values hold the forecasts one after another, so forecast r starts at r * horizon.
    const std::size_t n = values.size() / horizon;
    // The last forecast starts at step n - 1 and covers horizon steps, so 3 forecasts of horizon 2
    // span 4 steps. Zero forecasts are handled apart, or the width would come out as horizon - 1.
    const std::size_t width = n == 0 ? 0 : n + horizon - 1;
    std::vector<std::vector<double>> table(n, std::vector<double>(width, kNaN));
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t k = 0; k < horizon; ++k) table[r][r + k] = values[r * horizon + k];
    std::vector<double> out(width, kNaN);
    for (std::size_t t = 0; t < width; ++t) {
        double sum = 0.0;
        std::size_t seen = 0;
        for (std::size_t r = 0; r < n; ++r) {
            if (!std::isnan(table[r][t])) {
                sum += table[r][t];
                ++seen;
            }
        }
        // A step with no known value keeps the NaN it was created with, and the division by zero
        // is avoided.
        if (seen) out[t] = sum / static_cast<double>(seen);
    }
    return out;
}

}  // namespace

TEST(ForecastStepMeans, WorkedExample) {
    // Horizon 2, forecasts (a0 a1) (b0 b1) (c0 c1): a0, (a1 + b0) / 2, (b1 + c0) / 2, c1.
    const auto out = forecast_step_means({1.0, 2.0, 4.0, 6.0, 10.0, 20.0}, 2);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    EXPECT_DOUBLE_EQ(out[1], 3.0);
    EXPECT_DOUBLE_EQ(out[2], 8.0);
    EXPECT_DOUBLE_EQ(out[3], 20.0);
}

TEST(ForecastStepMeans, NaNIsSkippedAndAStepOfOnlyNaNIsNaN) {
    // The forecasts are (NaN 2) and (4 NaN). The middle step averages 2 and 4, while the outer
    // steps have a single NaN each.
    const auto out = forecast_step_means({kNaN, 2.0, 4.0, kNaN}, 2);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_DOUBLE_EQ(out[1], 3.0);
    EXPECT_TRUE(std::isnan(out[2]));
}

TEST(ForecastStepMeans, EmptyAndBadArguments) {
    EXPECT_TRUE(forecast_step_means({}, 3).empty());
    // Three values cannot be cut into whole forecasts of horizon 2.
    EXPECT_THROW(forecast_step_means({1.0, 2.0, 3.0}, 2), std::invalid_argument);
    EXPECT_THROW(forecast_step_means({1.0}, 0), std::invalid_argument);
}

TEST(ForecastStepMeans, AgreesWithTheStaggeredTable) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> value(0.0, 10.0);
    std::bernoulli_distribution missing(0.15);
    // Horizon 1 has no overlap, so a missing value there directly yields a NaN step. The count of
    // 40 gives steps where up to 24 forecasts meet.
    for (std::size_t horizon = 1; horizon <= 24; ++horizon) {
        for (std::size_t n : {1u, 2u, 5u, 40u}) {
            std::vector<double> values(n * horizon);
            for (auto& v : values) v = missing(rng) ? kNaN : value(rng);
            const auto want = staggered_means(values, horizon);
            const auto got = forecast_step_means(values, horizon);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t t = 0; t < want.size(); ++t) {
                // NaN positions are compared first, because EXPECT_NEAR fails on NaN even when
                // both sides agree.
                ASSERT_EQ(std::isnan(got[t]), std::isnan(want[t])) << "horizon " << horizon << " step " << t;
                if (!std::isnan(want[t])) {
                    // The bound grows with the mean but never drops below 1e-12, so sums that
                    // nearly cancel do not fail on rounding alone.
                    EXPECT_NEAR(got[t], want[t], 1e-12 * (1.0 + std::abs(want[t])));
                }
            }
        }
    }
}

TEST(ForecastStepMeans, StridedInputAndOutput) {
    // Two interleaved series; each is averaged on its own.
    const std::vector<double> both = {1.0, 10.0, 3.0, 30.0, 5.0, 50.0, 7.0, 70.0};
    std::vector<double> out(6, 0.0);
    // The even cells hold 1 3 5 7, that is the forecasts (1 3) and (5 7), which give 1, 4 and 7.
    // The second call shifts both pointers by one and must leave those results intact.
    forecast_step_means(both.data(), 2, 4, 2, out.data(), 2);
    forecast_step_means(both.data() + 1, 2, 4, 2, out.data() + 1, 2);
    const std::vector<double> want = {1.0, 10.0, 4.0, 40.0, 7.0, 70.0};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(out[i], want[i]);
}
