// GCC 12 reports Eigen's 512-bit packet code inlined here as "may be used uninitialized" (a
// false positive inside the compiler's own intrinsics header).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "divevi/causal/parcorr.hpp"

#include <boost/math/distributions/students_t.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace divevi::causal {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Co-moment matrix (sum of products of centred values) of the columns of `design`.
Matrix centred_comoments(const Matrix& design) {
    // The sums are not divided by the number of rows, since a common scale cancels in the
    // correlation.
    const Eigen::RowVectorXd mean = design.colwise().mean();
    const Matrix centred = design.rowwise() - mean;
    Matrix c = Matrix::Zero(design.cols(), design.cols());
    // Only the lower triangle is filled here; the returned view mirrors it into a full matrix.
    c.selfadjointView<Eigen::Lower>().rankUpdate(centred.transpose());
    return c.selfadjointView<Eigen::Lower>();
}

}  // namespace

// Expects x and y as the first two columns and the conditioning columns after them. What those
// columns explain is removed from the 2 x 2 block of x and y, and r is read from what remains.
PartialCorrelation partial_correlation_from_cov(const Matrix& cov, std::int64_t rows) {
    const Eigen::Index k = cov.rows() - 2;
    if (k < 0 || cov.cols() != cov.rows()) throw std::invalid_argument("covariance of at least x and y expected");
    PartialCorrelation out;
    // For 10 rows and two conditioning columns this is 10 - 2 - 2 = 6.
    out.dof = static_cast<double>(rows) - 2.0 - static_cast<double>(k);
    Eigen::Matrix2d s = cov.topLeftCorner(2, 2);
    if (k > 0) {
        const Eigen::LLT<Matrix> llt(cov.bottomRightCorner(k, k));
        // The factorisation fails when the conditioning block is not positive definite, as can
        // happen with duplicate columns; the answer is then NaN, not an exception.
        if (llt.info() != Eigen::Success) {
            out.r = out.pvalue = kNaN;
            return out;
        }
        // With C_zz = L L^T, w^T w equals C_abz C_zz^-1 C_zab, so the Schur complement needs no
        // explicit inverse.
        const Matrix w = llt.matrixL().solve(cov.bottomLeftCorner(k, 2));  // L^-1 C_zab
        s -= w.transpose() * w;
    }
    const double denom = std::sqrt(s(0, 0) * s(1, 1));
    out.r = s(0, 1) / denom;
    // A constant x or y gives 0 / 0 here, which ends as a NaN p-value.
    if (!std::isfinite(out.r) || !(out.dof > 0.0)) {
        out.pvalue = kNaN;
        return out;
    }
    // Rounding can push r slightly past 1 in size; the clamp keeps the returned value in range.
    out.r = std::clamp(out.r, -1.0, 1.0);
    const double one_minus = 1.0 - out.r * out.r;
    // A perfect correlation would divide by zero in t, so the limit of the p-value is returned
    // directly.
    if (one_minus <= 0.0) {
        out.pvalue = 0.0;
        return out;
    }
    // For r = 0.6 and dof = 16, one_minus is 0.64 and t = 0.6 * sqrt(25) = 3.
    const double t = std::fabs(out.r) * std::sqrt(out.dof / one_minus);
    const boost::math::students_t dist(out.dof);
    // Two-sided, so twice the upper tail; the complement keeps tiny tails that 1 - cdf would round
    // to 0.
    out.pvalue = 2.0 * boost::math::cdf(boost::math::complement(dist, t));
    return out;
}

PartialCorrelation partial_correlation(const double* data, std::int64_t rows, std::int64_t cols, std::int64_t x,
                                       std::int64_t y, const std::vector<std::int64_t>& z) {
    const auto check = [cols](std::int64_t c) {
        if (c < 0 || c >= cols) throw std::out_of_range("column index out of range");
    };
    check(x);
    check(y);
    for (auto c : z) check(c);
    // At least one degree of freedom: 2 + |z| parameters and the mean. Fewer rows give no test
    // (and no rows at all an empty product that the blocked kernels do not take).
    if (rows < 0 || static_cast<std::uint64_t>(rows) < 3 + z.size())
        throw std::invalid_argument("partial correlation needs more rows than 2 + the conditioning columns");
    // Reads the caller's row-major buffer in place; only the chosen columns are copied into the
    // design.
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> sample(data, rows,
                                                                                                          cols);
    Matrix design(rows, static_cast<Eigen::Index>(2 + z.size()));
    design.col(0) = sample.col(x);
    design.col(1) = sample.col(y);
    for (std::size_t i = 0; i < z.size(); ++i) design.col(static_cast<Eigen::Index>(2 + i)) = sample.col(z[i]);
    return partial_correlation_from_cov(centred_comoments(design), rows);
}

void check_lagged_test(std::int64_t T, std::int64_t N, std::int64_t x, std::int64_t y,
                       const std::vector<std::int64_t>& z, std::int64_t tau) {
    if (tau < 1) throw std::invalid_argument("tau_max should be at least 1");
    if (T <= tau) throw std::invalid_argument("the series needs more rows than tau_max");
    const auto check = [N](std::int64_t c) {
        if (c < 0 || c >= N) throw std::out_of_range("variable index out of range");
    };
    check(x);
    check(y);
    for (auto c : z) check(c);
}

// Builds the whole design afresh on each call. With no more rows than design columns, dof is not
// positive and the p-value comes back as NaN.
PartialCorrelation lagged_partial_correlation(const double* data, std::int64_t T, std::int64_t N, std::int64_t x,
                                              std::int64_t y, const std::vector<std::int64_t>& z, std::int64_t tau) {
    check_lagged_test(T, N, x, y, z, tau);
    const std::int64_t rows = T - tau;
    const auto p = static_cast<Eigen::Index>(2 + tau * static_cast<std::int64_t>(1 + z.size()));
    // Column j of the design: variable var[j] shifted back by lag[j].
    std::vector<std::int64_t> var(static_cast<std::size_t>(p)), lag(static_cast<std::size_t>(p));
    var[0] = x, lag[0] = tau;
    var[1] = y, lag[1] = 0;
    std::size_t j = 2;
    // j runs on through both loops: y's lags take columns 2 to tau + 1, and each z the next tau
    // columns.
    for (std::int64_t i = 1; i <= tau; ++i, ++j) var[j] = y, lag[j] = i;
    for (auto c : z) {
        for (std::int64_t s = 1; s <= tau; ++s, ++j) var[j] = c, lag[j] = s;
    }
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> series(data, T, N);
    Matrix design(rows, p);
    for (Eigen::Index c = 0; c < p; ++c) {
        const auto jj = static_cast<std::size_t>(c);
        // With T = 10 and tau = 3, x at lag 3 reads rows 0 to 6 and y at lag 0 reads rows 3 to 9.
        design.col(c) = series.col(var[jj]).segment(tau - lag[jj], rows);
    }
    return partial_correlation_from_cov(centred_comoments(design), rows);
}

}  // namespace divevi::causal
