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

}  // namespace divevi::anomaly
