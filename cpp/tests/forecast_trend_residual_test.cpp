/*
 * Checks forecasts built as a trend plus a predicted residual, where each predicted residual
 * becomes the newest lag of the next step. The trend and residual kinds are first checked by hand
 * on small inputs. The multi-step forecast and the batched passes() are then compared with
 * plain_forecast, a direct loop over the same two pieces. Non-finite lags give an empty result,
 * while inputs of the wrong shape throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "divevi/forecast/trend_residual.hpp"

namespace {

namespace tr = divevi::forecast::trend_residual;

// The forecast written out step by step: predict, add the trend, roll the lags.
std::vector<double> plain_forecast(const tr::Trend& trend, const tr::Residual& residual, std::vector<double> lags,
                                   double t, std::size_t horizon) {
    std::vector<double> out;
    for (std::size_t k = 0; k < horizon; ++k) {
        // The dereference requires a prediction to exist, so callers must pass finite lags.
        const double ans = *residual.predict(lags.data());
        out.push_back(ans + trend.at(t + static_cast<double>(k) + 1.0));
        // Lags are held newest first. Only the residual goes back in, without the trend, and
        // dropping the oldest keeps the width that predict expects.
        lags.insert(lags.begin(), ans);
        lags.pop_back();
    }
    return out;
}

TEST(TrendResidual, TrendKinds) {
    // The affine value is 2 * 3 + 1 = 7. Polynomial coefficients start with the highest power, so
    // {1, 0, -1} at 4 gives 16 - 1 = 15, and an empty list gives 0.
    EXPECT_DOUBLE_EQ((tr::Trend{tr::TrendKind::Affine, {2.0}, 1.0}).at(3.0), 7.0);
    EXPECT_DOUBLE_EQ((tr::Trend{tr::TrendKind::Polynomial, {1.0, 0.0, -1.0}}).at(4.0), 15.0);
    EXPECT_DOUBLE_EQ((tr::Trend{tr::TrendKind::Polynomial, {}}).at(4.0), 0.0);
    EXPECT_DOUBLE_EQ((tr::Trend{tr::TrendKind::Constant, {2.5}}).at(100.0), 2.5);
}

TEST(TrendResidual, ResidualKinds) {
    const double row[3] = {5.0, 3.0, 2.0};
    tr::Residual linear{tr::ResidualKind::Linear, {1.0, 2.0, 3.0}, 0.5, 3};
    EXPECT_DOUBLE_EQ(*linear.predict(row), 5.0 + 6.0 + 6.0 + 0.5);
    tr::Residual difference{tr::ResidualKind::Difference, {1.0, -1.0}, 0.25, 3};
    // The successive differences of the row are 5 - 3 = 2 and 3 - 2 = 1. Weighted by 1 and -1 and
    // with the intercept they give 1.25, which is added to the newest lag for 6.25.
    EXPECT_DOUBLE_EQ(*difference.predict(row), (2.0 - 1.0 + 0.25) + 5.0);
    // The mean kind takes one coefficient more than there are lags; the extra one multiplies the
    // row mean, here 10 / 3, giving 11 with the intercept.
    tr::Residual mean{tr::ResidualKind::Mean, {0.0, 0.0, 0.0, 3.0}, 1.0, 3};
    EXPECT_DOUBLE_EQ(*mean.predict(row), 3.0 * (10.0 / 3.0) + 1.0);
    const double bad[3] = {1.0, std::numeric_limits<double>::infinity(), 0.0};
    EXPECT_FALSE(linear.predict(bad).has_value());
    EXPECT_FALSE(difference.predict(bad).has_value());
    EXPECT_FALSE(mean.predict(bad).has_value());
    // Three lags have two differences, so three coefficients do not fit. A single lag is refused
    // as well, although its empty coefficient list matches the count of zero differences.
    tr::Residual wrong{tr::ResidualKind::Difference, {1.0, 2.0, 3.0}, 0.0, 3};
    EXPECT_THROW(wrong.validate(), std::invalid_argument);
    tr::Residual narrow{tr::ResidualKind::Difference, {}, 0.0, 1};
    EXPECT_THROW(narrow.validate(), std::invalid_argument);
}

TEST(TrendResidual, ForecastRollsPredictedResidualsIntoTheLags) {
    const tr::Trend trend{tr::TrendKind::Affine, {0.5}, 10.0};
    const tr::Residual residual{tr::ResidualKind::Linear, {0.6, -0.2, 0.1}, 0.05, 3};
    const std::vector<double> lags{1.0, -0.5, 0.25};
    const auto out = tr::forecast(trend, residual, lags, 99.0, 8, {}, 0);
    ASSERT_TRUE(out.has_value());
    const auto expected = plain_forecast(trend, residual, lags, 99.0, 8);
    for (std::size_t k = 0; k < 8; ++k) EXPECT_DOUBLE_EQ(out->residual[k] + out->trend[k], expected[k]);
    EXPECT_TRUE(tr::forecast(trend, residual, lags, 99.0, 0, {}, 0)->residual.empty());
    // Exogenous inputs follow the lags, one row per step, and are never rolled back in.
    const tr::Residual with_exo{tr::ResidualKind::Linear, {0.6, -0.2, 2.0}, 0.0, 3};
    const std::vector<double> two_lags{1.0, -0.5}, exo{1.0, 0.0, 0.0};
    const auto a = tr::forecast(trend, with_exo, two_lags, 0.0, 3, exo, 1);
    // The first step gives 0.6 + 0.1 + 2.0 = 2.7. The second has an input of 0 and lags 2.7 and
    // 1.0, so it gives 1.62 - 0.2 = 1.42.
    EXPECT_DOUBLE_EQ(a->residual[0], 0.6 * 1.0 + -0.2 * -0.5 + 2.0 * 1.0);
    EXPECT_DOUBLE_EQ(a->residual[1], 0.6 * a->residual[0] - 0.2 * 1.0);
    // Four steps need four rows of exogenous input and only three are given.
    EXPECT_THROW(tr::forecast(trend, with_exo, two_lags, 0.0, 4, exo, 1), std::invalid_argument);
    const std::vector<double> nan_lags{std::nan(""), 0.0, 0.0};
    EXPECT_FALSE(tr::forecast(trend, residual, nan_lags, 0.0, 2, {}, 0).has_value());
}

TEST(TrendResidual, PassesEqualRowByRowForecasts) {
    std::mt19937_64 gen(5);
    std::normal_distribution<double> normal;
    const tr::Trend trend{tr::TrendKind::Polynomial, {0.001, 0.2, 3.0}};
    // The width of 4 is the row's own residual, predicted minus trend, followed by the 3 lag
    // columns.
    const tr::Residual residual{tr::ResidualKind::Difference, {0.3, -0.1, 0.05}, 0.01, 4};
    const std::size_t rows = 3000, horizon = 6, lag_cols = 3;
    std::vector<double> predicted(rows), trend_now(rows), time(rows), lags(rows * lag_cols);
    for (std::size_t r = 0; r < rows; ++r) {
        time[r] = static_cast<double>(r + 10);
        trend_now[r] = trend.at(time[r]);
        predicted[r] = trend_now[r] + normal(gen);
        // Lags are stored row by row in one flat array, so column j of row r is at r * lag_cols +
        // j.
        for (std::size_t j = 0; j < lag_cols; ++j) lags[r * lag_cols + j] = normal(gen);
    }
    const auto out = tr::passes(trend, residual, predicted, trend_now, time, lags, lag_cols, {}, 0, horizon);
    ASSERT_TRUE(out.has_value());
    for (std::size_t r = 0; r < rows; r += 97) {
        // Pass i forecasts row r + i from the prediction of row r and the lags before it.
        std::vector<double> start{predicted[r] - trend_now[r]};
        for (std::size_t j = 0; j < lag_cols; ++j) start.push_back(lags[r * lag_cols + j]);
        const tr::Residual three{residual.kind, residual.coef, residual.intercept, 4};
        const auto expected = plain_forecast(trend, three, start, time[r], horizon - 1);
        // Column 0 is the given prediction unchanged, so only horizon - 1 = 5 values per row are
        // forecast; a horizon of 0 would leave no room even for that column and throws.
        EXPECT_EQ((*out)[r * horizon], predicted[r]);
        for (std::size_t i = 1; i < horizon; ++i) EXPECT_NEAR((*out)[r * horizon + i], expected[i - 1], 1e-12 * std::abs(expected[i - 1]));
    }
    EXPECT_THROW(tr::passes(trend, residual, predicted, trend_now, time, lags, lag_cols, {}, 0, 0),
                 std::invalid_argument);
}

}  // namespace
