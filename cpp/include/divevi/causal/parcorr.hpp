// Gaussian partial-correlation test with intercept.
//
// For columns x and y of a sample and conditioning columns z, the partial correlation r of x and
// y given z (and a constant) is read from the covariance matrix of [x, y, z]: with S the Schur
// complement of the z block (by Cholesky), r = S_xy / sqrt(S_xx * S_yy). The statistic
// t = r * sqrt(df / (1 - r^2)), df = rows - 2 - |z|, has Student's t distribution under
// independence; the p-value is 2 * P(T >= |t|).
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace divevi::causal {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;

struct PartialCorrelation {
    double r = 0.0;
    double dof = 0.0;
    double pvalue = 1.0;
};

// From the covariance (or co-moment) matrix of [x, y, z...] (order fixed: x, y, then z) and the
// number of rows. A singular z block gives NaN.
PartialCorrelation partial_correlation_from_cov(const Matrix& cov, std::int64_t rows);

// The test on columns of a row-major sample (rows x cols). Throws std::out_of_range for a column
// outside the sample and std::invalid_argument for fewer than 3 + z.size() rows (no degree of freedom).
PartialCorrelation partial_correlation(const double* data, std::int64_t rows, std::int64_t cols, std::int64_t x,
                                       std::int64_t y, const std::vector<std::int64_t>& z);

// Checks the arguments of a lagged test on a T x N series: tau at least 1, more rows than tau, and
// every variable index inside the series (std::invalid_argument / std::out_of_range otherwise).
void check_lagged_test(std::int64_t T, std::int64_t N, std::int64_t x, std::int64_t y,
                       const std::vector<std::int64_t>& z, std::int64_t tau);

// The lagged test on a T x N series (row-major): x at t - tau against y at t, given y at
// t - 1 ... t - tau and every variable of z at t - 1 ... t - tau, over t = tau ... T - 1. The
// co-moments are summed straight from the series.
PartialCorrelation lagged_partial_correlation(const double* data, std::int64_t T, std::int64_t N, std::int64_t x,
                                              std::int64_t y, const std::vector<std::int64_t>& z, std::int64_t tau);

}  // namespace divevi::causal
