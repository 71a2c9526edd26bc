/*
 * Compares the library's augmented Dickey-Fuller regression, which picks its lag order by AIC,
 * with a slow reference that solves every order from scratch. The reference builds a design matrix
 * and a response per order, keeps the order with the lowest AIC and refits it on more rows to get
 * the statistic. Seeded series of three shapes feed both sides. Further tests cover the default
 * largest order, dependent columns and refused arguments.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "divevi/series/unit_root.hpp"

using namespace divevi::series;

namespace {

// One regression per order, each solved on its own by a rank-revealing
// decomposition, with the coefficient covariance from the inverse Gram matrix.
struct Naive {
    double statistic;
    std::int64_t used_lag;
    double aic;
};

// Columns are the first trend of constant, s and s squared, then the level x[t], then lag past
// differences, so the level sits at index trend. Needs first >= lag, or t - j would fall below 0.
Eigen::MatrixXd design(const std::vector<double>& x, int trend, std::int64_t lag, std::int64_t first, std::int64_t rows) {
    Eigen::MatrixXd d(rows, trend + 1 + lag);
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::int64_t t = first + i;
        const double s = static_cast<double>(i + 1);
        if (trend >= 1) d(i, 0) = 1.0;
        if (trend >= 2) d(i, 1) = s;
        if (trend >= 3) d(i, 2) = s * s;
        d(i, trend) = x[static_cast<std::size_t>(t)];
        for (std::int64_t j = 1; j <= lag; ++j)
            d(i, trend + j) = x[static_cast<std::size_t>(t - j + 1)] - x[static_cast<std::size_t>(t - j)];
    }
    return d;
}

// Row i is the step from x[t] to x[t + 1] with t = first + i, matching the row of design that
// holds x[t]. At most n - 1 - first rows exist.
Eigen::VectorXd response(const std::vector<double>& x, std::int64_t first, std::int64_t rows) {
    Eigen::VectorXd y(rows);
    for (std::int64_t i = 0; i < rows; ++i)
        y[i] = x[static_cast<std::size_t>(first + i + 1)] - x[static_cast<std::size_t>(first + i)];
    return y;
}

Naive naive(const std::vector<double>& x, int trend, std::int64_t max_lag) {
    const auto n = static_cast<std::int64_t>(x.size());
    // Every order is fitted on the same rows, those left by the largest one. AIC values from
    // samples of different size could not be compared.
    const std::int64_t rows = n - 1 - max_lag;
    Naive out{0.0, 0, std::numeric_limits<double>::infinity()};
    for (std::int64_t lag = 0; lag <= max_lag; ++lag) {
        const Eigen::MatrixXd d = design(x, trend, lag, max_lag, rows);
        const Eigen::VectorXd y = response(x, max_lag, rows);
        const Eigen::VectorXd beta = d.completeOrthogonalDecomposition().solve(y);
        const double ssr = (y - d * beta).squaredNorm();
        const double nobs = static_cast<double>(rows);
        // AIC is -2 times the Gaussian log-likelihood at the fitted variance ssr / nobs, plus 2
        // for each column.
        const double aic = -2.0 * (-nobs / 2.0 * (std::log(2.0 * std::numbers::pi * ssr / nobs) + 1.0)) +
                           2.0 * static_cast<double>(d.cols());
        // On a tie the smaller lag stays, as orders are tried upwards.
        if (aic < out.aic) {
            out.aic = aic;
            out.used_lag = lag;
        }
    }
    // The chosen order loses just used_lag rows to its own lags, so the refit regains max_lag -
    // used_lag rows. The AIC kept in out still belongs to the common sample.
    const std::int64_t final_rows = n - 1 - out.used_lag;
    const Eigen::MatrixXd d = design(x, trend, out.used_lag, out.used_lag, final_rows);
    const Eigen::VectorXd y = response(x, out.used_lag, final_rows);
    const Eigen::VectorXd beta = d.completeOrthogonalDecomposition().solve(y);
    const double s2 = (y - d * beta).squaredNorm() / static_cast<double>(final_rows - d.cols());
    const Eigen::MatrixXd inverse = (d.transpose() * d).inverse();
    // The t ratio of the level coefficient: estimate over standard error, with the residual
    // variance divided by rows minus columns.
    out.statistic = beta[trend] / std::sqrt(s2 * inverse(trend, trend));
    return out;
}

// Gives a random walk for "walk", an autoregression with factor 0.6 around a slow drift for "ar",
// and for other names a noisy sine of period 24. The same seed repeats the same series.
std::vector<double> series(const char* kind, std::int64_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> e(0.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(n));
    double level = 0.0, previous = 0.0;
    for (std::int64_t t = 0; t < n; ++t) {
        const double s = static_cast<double>(t);
        if (std::string(kind) == "walk") {
            level += e(rng);
            x[static_cast<std::size_t>(t)] = level;
        } else if (std::string(kind) == "ar") {
            previous = 0.6 * previous + e(rng);
            x[static_cast<std::size_t>(t)] = previous + 0.01 * s;
        } else {
            x[static_cast<std::size_t>(t)] = std::sin(2.0 * std::numbers::pi * s / 24.0) + 0.25 * e(rng);
        }
    }
    return x;
}

}  // namespace

TEST(AdfRegression, MatchesOneSolvePerOrder) {
    struct Case {
        const char* kind;
        std::int64_t n;
        int trend;
    };
    // The 27-value case is tight: with a largest order of 9 there are 17 common rows for up to 12
    // columns.
    for (const Case c : {Case{"walk", 400, 2}, Case{"ar", 1500, 2}, Case{"seasonal", 1500, 2}, Case{"seasonal", 27, 2},
                         Case{"walk", 300, 0}, Case{"ar", 300, 1}, Case{"ar", 300, 3}}) {
        const auto x = series(c.kind, c.n, 7);
        const std::int64_t max_lag = adf_default_max_lag(c.n, c.trend);
        const AdfRegression fast = adf_aic_regression(x.data(), c.n, c.trend, max_lag);
        const Naive slow = naive(x, c.trend, max_lag);
        SCOPED_TRACE(std::string(c.kind) + " n=" + std::to_string(c.n) + " trend=" + std::to_string(c.trend));
        ASSERT_TRUE(fast.full_rank);
        EXPECT_EQ(fast.used_lag, slow.used_lag);
        EXPECT_EQ(fast.nobs, c.n - 1 - slow.used_lag);
        // Tolerances are relative to the reference, as the two sides solve by different
        // arithmetic. The chosen lag and row count must agree exactly.
        EXPECT_NEAR(fast.statistic, slow.statistic, 1e-8 * std::abs(slow.statistic));
        EXPECT_NEAR(fast.aic, slow.aic, 1e-9 * std::abs(slow.aic));
    }
}

TEST(AdfRegression, DefaultLargestOrder) {
    EXPECT_EQ(adf_default_max_lag(100, 2), 12);
    EXPECT_EQ(adf_default_max_lag(1500, 2), 24);  // ceil(12 * 15^(1/4)) = ceil(23.6)
    // 12 * 0.27^(1/4) is about 8.65, rounded up to 9, which is below the bound 13 - 2 - 1 = 10.
    EXPECT_EQ(adf_default_max_lag(27, 2), 9);
    EXPECT_EQ(adf_default_max_lag(10, 2), 2);  // bounded by 10 / 2 - 2 - 1
    // The bound is 4 / 2 - 2 - 1 = -1, so a negative result says the series is too short.
    EXPECT_LT(adf_default_max_lag(4, 2), 0);
}

TEST(AdfRegression, DependentColumnsAreNotDecided) {
    // A straight line has constant differences: they repeat the constant column.
    std::vector<double> line(200);
    for (std::size_t t = 0; t < line.size(); ++t) line[t] = 3.0 + 0.5 * static_cast<double>(t);
    // The level column is itself a combination of the constant and the linear column. Dependence
    // is reported through full_rank, not by an exception.
    EXPECT_FALSE(adf_aic_regression(line.data(), 200, 2, 4).full_rank);
    std::vector<double> flat(200, 1.25);
    // Here the level is 1.25 times the constant column and the differences are all 0.
    EXPECT_FALSE(adf_aic_regression(flat.data(), 200, 1, 4).full_rank);
}

TEST(AdfRegression, RefusesBadArguments) {
    const auto x = series("walk", 50, 1);
    EXPECT_THROW(adf_aic_regression(x.data(), 50, 4, 2), std::invalid_argument);
    // Order 23 would leave 50 - 1 - 23 = 26 rows for 2 + 1 + 23 = 26 columns, and so no residual
    // degrees of freedom.
    EXPECT_THROW(adf_aic_regression(x.data(), 50, 2, 23), std::invalid_argument);
    EXPECT_THROW(adf_aic_regression(x.data(), 50, 2, -1), std::invalid_argument);
    auto holed = x;
    holed[10] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(adf_aic_regression(holed.data(), 50, 2, 2), std::invalid_argument);
}
