/*
 * Checks lag_order_path(), which fits autoregressions of order 0 to P in one pass, against a
 * separate least squares fit of each order. Simulated series go through both, and the residual
 * sums of squares, t statistics and information criteria must agree. The remaining tests cover a
 * rank-deficient series and the bound on how many values a given lag needs, including lags where
 * the plain formula would overflow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/forecast/lag_order.hpp"

using divevi::forecast::lag_order_path;

namespace {

// The first 200 values are dropped so that the zero start has faded from the series. The level is
// added after the recursion, so it shifts the data without changing the lag dynamics.
std::vector<double> ar_series(std::size_t n, const std::vector<double>& coef, unsigned seed, double level) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> e(0.0, 1.0);
    std::vector<double> y(n + 200, 0.0);
    for (std::size_t t = 0; t < y.size(); ++t) {
        double v = e(rng);
        // The test j < t keeps t - 1 - j from going below zero, which would wrap because the index
        // is unsigned; early values simply use fewer lags.
        for (std::size_t j = 0; j < coef.size() && j < t; ++j) v += coef[j] * y[t - 1 - j];
        y[t] = v;
    }
    std::vector<double> out(y.begin() + 200, y.end());
    for (auto& v : out) v += level;
    return out;
}

// Residual sum of squares and the newest lag's t statistic of the order-p fit,
// by modified Gram-Schmidt on the design matrix (a reference independent of the
// normal equations).
std::pair<double, double> ols(const std::vector<double>& y, std::int64_t P, std::int64_t p) {
    const auto n = static_cast<std::size_t>(y.size());
    // Each order uses the same n - P rows, not the n - p it could have, so that the sums of
    // squares and criteria are comparable across orders. With 400 values and P = 12 that is 388
    // rows.
    const auto rows = n - static_cast<std::size_t>(P);
    const auto cols = static_cast<std::size_t>(p + 1);
    std::vector<std::vector<long double>> q(cols, std::vector<long double>(rows));
    std::vector<long double> r(rows);
    for (std::size_t t = 0; t < rows; ++t) {
        const std::size_t at = t + static_cast<std::size_t>(P);
        q[0][t] = 1.0L;
        for (std::size_t j = 1; j < cols; ++j) q[j][t] = y[at - j];
        r[t] = y[at];
    }
    // Orthogonalise the columns.
    for (std::size_t j = 0; j < cols; ++j) {
        // Columns before j already have unit length, so the plain dot product is the projection
        // coefficient. Subtracting each projection before computing the next dot product is what
        // makes this the modified form.
        for (std::size_t i = 0; i < j; ++i) {
            long double dot = 0.0L;
            for (std::size_t t = 0; t < rows; ++t) dot += q[i][t] * q[j][t];
            for (std::size_t t = 0; t < rows; ++t) q[j][t] -= dot * q[i][t];
        }
        long double norm = 0.0L;
        for (std::size_t t = 0; t < rows; ++t) norm += q[j][t] * q[j][t];
        norm = std::sqrt(norm);
        for (std::size_t t = 0; t < rows; ++t) q[j][t] /= norm;
    }
    long double z_last = 0.0L;
    for (std::size_t j = 0; j < cols; ++j) {
        long double dot = 0.0L;
        for (std::size_t t = 0; t < rows; ++t) dot += q[j][t] * r[t];
        // The residual is reduced column by column, so after the loop r holds the order-p residual
        // and z_last the coefficient on the newest lag, which is the last column.
        for (std::size_t t = 0; t < rows; ++t) r[t] -= dot * q[j][t];
        z_last = dot;
    }
    long double ssr = 0.0L;
    for (std::size_t t = 0; t < rows; ++t) ssr += r[t] * r[t];
    // Order 0 has only the constant column, so there is no lag to give a t statistic.
    if (p == 0) return {static_cast<double>(ssr), NAN};
    // beta_p = z_p / R_pp and var(beta_p) = sigma2 / R_pp^2, so t = z_p / sigma.
    const long double sigma = std::sqrt(ssr / static_cast<long double>(rows - cols));
    return {static_cast<double>(ssr), static_cast<double>(z_last / sigma)};
}

}  // namespace

TEST(LagOrderPath, EveryOrderMatchesItsOwnLeastSquaresFit) {
    // A level of 1000 makes the lag columns nearly parallel to the constant, which is hard on
    // normal equations; the same tolerances must hold there.
    for (double level : {0.0, 1000.0}) {
        const auto y = ar_series(400, {0.5, -0.3, 0.2}, 7, level);
        const std::int64_t P = 12;
        const auto path = lag_order_path(y.data(), static_cast<std::int64_t>(y.size()), P);
        ASSERT_EQ(path.nobs, 400 - P);
        for (std::int64_t p = 0; p <= P; ++p) {
            const auto [ssr, t] = ols(y, P, p);
            EXPECT_NEAR(path.ssr[p], ssr, 1e-8 * ssr) << "order " << p << " level " << level;
            if (p > 0) {
                EXPECT_NEAR(path.tstat[p], t, 1e-6 * std::abs(t) + 1e-9) << "order " << p;
            }
            const double nobs = double(path.nobs);
            // Minus twice the Gaussian log-likelihood at the variance estimate ssr / nobs. The
            // penalties below count p + 1 parameters, the lags and the constant, and leave the
            // variance out.
            const double m2llf = nobs * (std::log(2 * M_PI * ssr / nobs) + 1);
            EXPECT_NEAR(path.aic[p], m2llf + 2.0 * double(p + 1), 1e-7 * std::abs(m2llf));
            EXPECT_NEAR(path.bic[p], m2llf + std::log(nobs) * double(p + 1), 1e-7 * std::abs(m2llf));
        }
        EXPECT_DOUBLE_EQ(path.pacf[0], 1.0);
        EXPECT_TRUE(std::isnan(path.tstat[0]));
    }
}

TEST(LagOrderPath, ADependentColumnEndsThePath) {
    // A series of period 2 makes lag 2 a copy of lag 0 of the constant-adjusted fit.
    std::vector<double> y(60);
    for (std::size_t t = 0; t < y.size(); ++t) y[t] = (t % 2) ? 1.0 : -1.0;
    const auto path = lag_order_path(y.data(), 60, 5);
    // Order 0 fits only the mean, so its sum of squares exists; by order 5 the dependent lag has
    // been reached and the entry is NaN.
    EXPECT_FALSE(std::isnan(path.ssr[0]));
    EXPECT_TRUE(std::isnan(path.ssr[5]));
}

TEST(LagOrderPath, RefusesTooFewValues) {
    std::vector<double> y(10, 1.0);
    EXPECT_THROW(lag_order_path(y.data(), 10, 0), std::invalid_argument);
    // Lag 5 needs more than 2 * 5 + 1 = 11 values, so 10 are too few; lag 0 is refused whatever
    // the length.
    EXPECT_THROW(lag_order_path(y.data(), 10, 5), std::invalid_argument);
    // 2 * max_lag + 1 overflows for these: the bound must still refuse them, empty or not.
    constexpr std::int64_t huge = std::int64_t{1} << 62;
    for (const std::int64_t lag : {huge, huge + 1, std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_THROW(lag_order_path(y.data(), 0, lag), std::invalid_argument);
        EXPECT_THROW(lag_order_path(y.data(), 10, lag), std::invalid_argument);
    }
}

TEST(LagOrderPath, EnoughRowsMeansMoreThanTwiceTheLagPlusOne) {
    using divevi::forecast::enough_rows_for_lags;
    for (std::int64_t n = 0; n < 40; ++n)
        for (std::int64_t lag = 1; lag < 25; ++lag) EXPECT_EQ(enough_rows_for_lags(n, lag), n > 2 * lag + 1) << n << " " << lag;
    // The largest n is 2^63 - 1. Lag 2^62 - 1 needs more than exactly that number, so it fails by
    // one, while lag 2^62 - 2 needs more than 2^63 - 3 and passes.
    EXPECT_FALSE(enough_rows_for_lags(std::numeric_limits<std::int64_t>::max(), std::int64_t{1} << 62));
    EXPECT_FALSE(enough_rows_for_lags(std::numeric_limits<std::int64_t>::max(), (std::int64_t{1} << 62) - 1));
    EXPECT_TRUE(enough_rows_for_lags(std::numeric_limits<std::int64_t>::max(), (std::int64_t{1} << 62) - 2));
}
