// Exact nearest-neighbour graph and local outlier factors over a grid of
// neighbour counts.
//
// The graph holds, for every row of a data matrix, its k nearest other rows by
// Euclidean distance: the row itself is left out by its index, so a duplicate
// row is still a neighbour at distance 0. A distance is the square root of the
// sum, over the columns in order, of the squared differences; equal distances
// are ordered by row. One graph of the largest k serves every smaller k, since
// the k nearest rows are the first k of the k_max nearest.
//
// The local outlier factor of a row with k neighbours N(i):
//
//   k_distance(j)  = distance from j to its k-th neighbour
//   reach(i, j)    = max(distance(i, j), k_distance(j))
//   lrd(i)         = 1 / (mean over j in N(i) of reach(i, j) + 1e-10)
//   lof(i)         = mean over j in N(i) of lrd(j) / lrd(i)
//
// and the negated factor -lof(i) is what is returned (larger means more normal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace divevi::anomaly {

struct NeighbourGraph {
    std::size_t rows = 0;
    std::size_t k = 0;
    std::vector<double> distances;      // rows x k, row-major, ascending within a row
    std::vector<std::int64_t> indices;  // rows x k, the neighbours' rows
};

// How the neighbours are found. Both searches are exact and give the same
// graph bit for bit (the same squared distances, summed in column order, and
// the same order of ties); `automatic` takes the k-d tree in up to
// kTreeMaxColumns columns while k is below half the rows, and compares every
// pair of rows otherwise.
enum class NeighbourSearch { automatic, brute_force, kd_tree };

inline constexpr std::size_t kTreeMaxColumns = 15;

// The k nearest other rows of every row of `data`, a row-major rows x columns
// matrix of finite values. Throws std::invalid_argument unless
// data.size() == rows * columns, columns >= 1 and 1 <= k < rows. Rows run in
// parallel.
NeighbourGraph nearest_neighbours(std::span<const double> data, std::size_t rows, std::size_t columns,
                                  std::size_t k, NeighbourSearch search = NeighbourSearch::automatic);

// The negated local outlier factor of every row with k neighbours, read from
// the first k neighbours of the graph. Throws std::invalid_argument unless
// 1 <= k <= graph.k.
std::vector<double> negative_outlier_factors(const NeighbourGraph& graph, std::size_t k);

}  // namespace divevi::anomaly
