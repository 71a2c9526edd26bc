// A clustering model of series by shape: centroids, the training series and their clusters, and
// the quality measures of that clustering under the shape-based distance.
//
// The shape-based distance of two series is 1 - the largest normalised cross-correlation over all
// shifts of one against the other (0 for the same shape, at most 2); a series of zeros is at
// distance 1 from everything but another series of zeros, to which it is at distance 0.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace divevi::mining {

double shape_distance(const std::vector<double>& x, const std::vector<double>& y);

class ShapeModel {
public:
    // Throws std::invalid_argument without centroids, with a label that names no centroid, or with
    // labels and members of different counts.
    ShapeModel(std::vector<std::vector<double>> centroids, std::vector<std::vector<double>> members,
               std::vector<std::size_t> labels);

    const std::vector<std::vector<double>>& centroids() const { return centroids_; }
    const std::vector<std::vector<double>>& members() const { return members_; }
    const std::vector<std::size_t>& labels() const { return labels_; }

    // The closest centroid (the first on ties) and its distance.
    std::pair<std::size_t, double> assign(const std::vector<double>& x) const;
    // Mean distance of each cluster's members to its centroid; NaN for a cluster without members.
    std::vector<double> intra_cluster_distances() const;
    // Distances between centroids, a symmetric matrix with zeros on its diagonal.
    std::vector<std::vector<double>> inter_cluster_distances() const;
    // Silhouette of every member: (b - a) / max(a, b), a the mean distance to the other members of its
    // cluster, b the smallest mean distance to the members of another cluster; 0 when its cluster has
    // no other member or no other cluster has members.
    std::vector<double> silhouette_coefficients() const;
    // Silhouette of a new series placed in cluster `cluster`, against all members.
    double silhouette(const std::vector<double>& x, std::size_t cluster) const;
    // Sum over members of the squared distance to their centroid.
    double sum_squares() const;

private:
    double silhouette_of(const std::vector<double>& x, std::size_t cluster, std::ptrdiff_t self) const;

    std::vector<std::vector<double>> centroids_;
    std::vector<std::vector<double>> members_;
    std::vector<std::size_t> labels_;
};

}  // namespace divevi::mining
