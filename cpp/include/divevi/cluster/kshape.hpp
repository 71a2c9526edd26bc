// k-Shape clustering: series compared by their shape-based distance (one minus the largest normalised
// cross-correlation over all shifts), centroids extracted as the shape that best correlates with the
// aligned members of a cluster.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace divevi::cluster {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::VectorXd;

struct ShapeDistance {
    double distance;     // in [0, 2]; 0 for two all-zero series, 1 when exactly one is all zero
    std::int64_t shift;  // y delayed by `shift` (negative: advanced) lines up best with x
};

// Shape-based distance of two series of equal length.
ShapeDistance sbd(const Vector& x, const Vector& y);

// y moved by `shift` (delayed when positive), with zeros where it has no value.
Vector shifted(const Vector& y, std::int64_t shift);

// z-normalised copy (population deviation); a constant series becomes all zeros.
Vector znormalise(const Vector& x);

enum class Init { Random = 0, Zero = 1, PlusPlus = 2 };

struct KShapeResult {
    Matrix centroids;                  // one z-normalised centroid per row
    std::vector<std::int64_t> labels;  // cluster of each series
    double sum_squares = 0.0;          // sum over the series of the squared distance to their centroid
    int iterations = 0;
};

// One clustering of the rows of `series` (already z-normalised, equal lengths) into k clusters, the best of
// `runs` runs by the sum of squares. `use_eigen` extracts centroids by the leading eigenvector, otherwise
// by the mean of the aligned members. Runs are seeded from `seed`, so results repeat.
KShapeResult kshape(const Matrix& series, int k, int runs, bool use_eigen, Init init, std::uint64_t seed,
                    int max_iterations = 100);

// Distances of every row of `a` to every row of `b`.
Matrix sbd_matrix(const Matrix& a, const Matrix& b);

}  // namespace divevi::cluster
