// Row scores against a learnt signal subspace or covariance.
//
// Page matrix: each column of a (rows x columns) series is cut into
// segments of `window` consecutive rows (the last one padded by repeating the
// last row); the segments of all columns are the columns of a
// (window x columns * segments) matrix. Its leading left singular vectors span
// the signal of the series; the residual of a row is what the projection on
// that span leaves of the row's values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace divevi::anomaly {

// Leading `rank` left singular vectors of the page matrix of the centred
// series (values - mean, row-major rows x columns), as a column-major
// (window x rank) matrix; the singular values come in decreasing order and each
// vector's sign makes its largest-magnitude entry positive. Throws
// std::invalid_argument on empty input, window < 1, rank < 1 or rank > window.
std::vector<double> page_basis(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                               const std::vector<double>& mean, std::size_t window, std::size_t rank);

// Residuals (row-major rows x columns) of the centred series after projecting
// each page segment on the (window x rank, column-major) basis.
std::vector<double> page_residuals(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                                   const std::vector<double>& mean, const std::vector<double>& basis,
                                   std::size_t window, std::size_t rank);

// Squared Mahalanobis distance of each row (row-major rows x columns) to
// `location` under the (columns x columns, row-major) `precision`.
std::vector<double> mahalanobis_sq(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                                   const std::vector<double>& location, const std::vector<double>& precision);

// The raw minimum covariance determinant estimate: the subset of `support`
// rows whose covariance has the smallest determinant, searched from `starts`
// random subsets of columns + 1 rows, each improved by concentration steps
// (mean and covariance of the subset, then the `support` rows closest to it in
// Mahalanobis distance) until the determinant stops falling. Starts draw from
// generators seeded with `seed` and their index, so the result does not
// depend on the threads. Throws std::invalid_argument unless
// columns < support <= rows and starts >= 1.
struct McdEstimate {
    std::vector<double> location;    // columns
    std::vector<double> covariance;  // columns x columns, row-major (biased, over the support)
    std::vector<std::uint8_t> support;  // rows, 1 for the rows of the subset
    double log_det = 0.0;
};

McdEstimate mcd_concentration(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                              std::size_t support, std::size_t starts, std::uint64_t seed);

}  // namespace divevi::anomaly
