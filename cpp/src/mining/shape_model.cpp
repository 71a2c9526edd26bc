/*
 * Compares numeric series by shape, wherever the shape sits in time, and judges a finished
 * clustering with that measure. The constructor checks the labels once, so later methods index
 * centroids by label without further tests. Assignment, cluster distances, silhouettes and the sum
 * of squares all rest on shape_distance, and none of them changes the model.
 */
#include "divevi/mining/shape_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace divevi::mining {

// One minus the largest cross-correlation over all shifts, divided by the product of the norms, so
// a positive scale factor does not matter. {0, 1, 0} and {1, 0, 0} line up at shift 1 and give 0.
// Lengths may differ.
double shape_distance(const std::vector<double>& x, const std::vector<double>& y) {
    double nx = 0.0, ny = 0.0;
    for (double v : x) nx += v * v;
    for (double v : y) ny += v * v;
    // An empty or all-zero series has no norm to divide by: two such series are at distance 0, one
    // against any other at 1.
    if (nx == 0.0 || ny == 0.0) return (nx == 0.0 && ny == 0.0) ? 0.0 : 1.0;
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    const auto m = static_cast<std::ptrdiff_t>(y.size());
    double best = -std::numeric_limits<double>::infinity();
    // Shift s lines y[j] up with x[j + s].
    for (std::ptrdiff_t s = -(m - 1); s <= n - 1; ++s) {
        double c = 0.0;
        // These bounds keep both j and j + s in range; values without a partner add nothing.
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, -s);
        const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(m, n - s);
        for (std::ptrdiff_t j = lo; j < hi; ++j) c += x[static_cast<std::size_t>(j + s)] * y[static_cast<std::size_t>(j)];
        best = std::max(best, c);
    }
    return 1.0 - best / std::sqrt(nx * ny);
}

ShapeModel::ShapeModel(std::vector<std::vector<double>> centroids, std::vector<std::vector<double>> members,
                       std::vector<std::size_t> labels)
    : centroids_(std::move(centroids)), members_(std::move(members)), labels_(std::move(labels)) {
    if (centroids_.empty()) throw std::invalid_argument("a clustering model needs at least one centroid");
    if (labels_.size() != members_.size()) throw std::invalid_argument("every member needs one cluster label");
    for (auto l : labels_) {
        if (l >= centroids_.size()) throw std::invalid_argument("a cluster label names no centroid");
    }
}

// Ties go to the lowest index. A NaN distance never compares smaller, so if all are NaN the result
// is index 0 with infinity.
std::pair<std::size_t, double> ShapeModel::assign(const std::vector<double>& x) const {
    std::pair<std::size_t, double> best{0, std::numeric_limits<double>::infinity()};
    for (std::size_t k = 0; k < centroids_.size(); ++k) {
        const double d = shape_distance(x, centroids_[k]);
        if (d < best.second) best = {k, d};
    }
    return best;
}

std::vector<double> ShapeModel::intra_cluster_distances() const {
    std::vector<double> sum(centroids_.size(), 0.0);
    std::vector<std::size_t> count(centroids_.size(), 0);
    for (std::size_t i = 0; i < members_.size(); ++i) {
        sum[labels_[i]] += shape_distance(members_[i], centroids_[labels_[i]]);
        ++count[labels_[i]];
    }
    for (std::size_t k = 0; k < sum.size(); ++k) {
        // NaN marks a cluster without members, apart from one whose members lie at distance 0.
        sum[k] = count[k] == 0 ? std::numeric_limits<double>::quiet_NaN() : sum[k] / static_cast<double>(count[k]);
    }
    return sum;
}

std::vector<std::vector<double>> ShapeModel::inter_cluster_distances() const {
    const std::size_t k = centroids_.size();
    std::vector<std::vector<double>> d(k, std::vector<double>(k, 0.0));
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = a + 1; b < k; ++b) d[a][b] = d[b][a] = shape_distance(centroids_[a], centroids_[b]);
    return d;
}

// Weighs a, the mean distance to the members of cluster, against b, the smallest mean distance to
// another non-empty cluster: 0.2 and 0.5 give 0.3 / 0.5 = 0.6. self is the member to leave out, so
// its zero distance to itself does not lower a.
double ShapeModel::silhouette_of(const std::vector<double>& x, std::size_t cluster, std::ptrdiff_t self) const {
    const std::size_t k = centroids_.size();
    std::vector<double> sum(k, 0.0);
    std::vector<std::size_t> count(k, 0);
    for (std::size_t j = 0; j < members_.size(); ++j) {
        if (static_cast<std::ptrdiff_t>(j) == self) continue;
        sum[labels_[j]] += shape_distance(x, members_[j]);
        ++count[labels_[j]];
    }
    // A member alone in its cluster scores 0, as does any x when no other cluster has members.
    if (count[cluster] == 0) return 0.0;
    const double a = sum[cluster] / static_cast<double>(count[cluster]);
    double b = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < k; ++c) {
        if (c != cluster && count[c] > 0) b = std::min(b, sum[c] / static_cast<double>(count[c]));
    }
    if (std::isinf(b)) return 0.0;
    const double scale = std::max(a, b);
    return scale == 0.0 ? 0.0 : (b - a) / scale;
}

std::vector<double> ShapeModel::silhouette_coefficients() const {
    std::vector<double> s(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) {
        s[i] = silhouette_of(members_[i], labels_[i], static_cast<std::ptrdiff_t>(i));
    }
    return s;
}

double ShapeModel::silhouette(const std::vector<double>& x, std::size_t cluster) const {
    if (cluster >= centroids_.size()) throw std::invalid_argument("a cluster label names no centroid");
    // No index equals -1, so every member counts, even one identical to x.
    return silhouette_of(x, cluster, -1);
}

double ShapeModel::sum_squares() const {
    double total = 0.0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const double d = shape_distance(members_[i], centroids_[labels_[i]]);
        total += d * d;
    }
    return total;
}

}  // namespace divevi::mining
