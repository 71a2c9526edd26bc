// Kernel densities and radius neighbourhoods of the rows of a point set, by
// exact sums over all pairs (no tree, no tolerance), in parallel over rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace divevi::mining {

// Row-major n x d points.
struct Points {
    const double* data = nullptr;
    std::size_t n = 0;
    std::size_t d = 0;
    const double* row(std::size_t i) const { return data + i * d; }
};

// Squared Euclidean distance of two rows of d values, summed in dimension order.
double squared_distance(const double* a, const double* b, std::size_t d);

// Gaussian kernel density of bandwidth h > 0 at every row of `points`: the sum over
// all rows j (the row itself included) of exp(-|x_i - x_j|^2 / (2 h^2)), times
// (2 pi)^(-d/2) h^(-d). Not divided by n.
std::vector<double> gaussian_density(const Points& points, double h);

// Sets mask[j] to 1 for every row j within distance `radius` (|x_j - x_c| <= radius)
// of a row c listed in `centers` (each 0 <= c < n); other entries are left as they are.
void mark_within(const Points& points, std::span<const std::int64_t> centers, double radius,
                 std::span<std::uint8_t> mask);

}  // namespace divevi::mining
