// Two-sided cumulative sums over the rows of a table, column by column.
//
// For column j with reference mean m_j and scale s_j, z_i = (x_ij - m_j) / s_j and
//
//   P_i = max(0, P_{i-1} + z_i - drift),   N_i = max(0, N_{i-1} - z_i - drift),   P_0 = N_0 = 0,
//
// and the score of row i is the largest of P_i and N_i over the columns. Columns
// run in parallel.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace divevi::anomaly {

// `data` is row-major rows x columns; `means` and `scales` hold one value per column.
// Throws std::invalid_argument when the sizes disagree.
std::vector<double> cusum_scores(std::span<const double> data, std::size_t rows, std::size_t columns,
                                 std::span<const double> means, std::span<const double> scales, double drift);

}  // namespace divevi::anomaly
