/*
 * Tests shape_distance, one minus the best normalised cross-correlation over all shifts, and the
 * ShapeModel built on it. Random series are compared with padded_distance, which slides one series
 * over a zero-padded copy of the other. The model tests cover assignment, cluster measures,
 * single-member and empty clusters, and refused arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "divevi/mining/shape_model.hpp"

using namespace divevi::mining;

namespace {

// Cross-correlation by padding x with m - 1 zeros on each side and sliding y over every overlap.
double padded_distance(const std::vector<double>& x, const std::vector<double>& y) {
    // With m - 1 zeros on each side there are n + m - 1 start positions, from x[0] meeting the
    // last element of y to the last element of x meeting y[0].
    const std::size_t n = x.size(), m = y.size(), frame = n + 2 * (m - 1);
    std::vector<double> px(frame, 0.0);
    for (std::size_t i = 0; i < n; ++i) px[m - 1 + i] = x[i];
    // The best value starts far below zero because all correlations can be negative: for {1} and
    // {-1} it is -1 and the distance is 2.
    double best = -1e300, nx = 0, ny = 0;
    for (double v : x) nx += v * v;
    for (double v : y) ny += v * v;
    for (std::size_t start = 0; start + m <= frame; ++start) {
        double c = 0;
        for (std::size_t j = 0; j < m; ++j) c += px[start + j] * y[j];
        best = std::max(best, c);
    }
    // Neither series may be all zeros here, or this becomes 0 / 0. The random test draws normal
    // values, and all-zero series are checked apart with fixed answers.
    return 1.0 - best / std::sqrt(nx * ny);
}

}  // namespace

TEST(ShapeDistance, EqualsTheZeroPaddedSlide) {
    std::mt19937 rng(9);
    std::normal_distribution<double> g;
    std::uniform_int_distribution<int> len(1, 12);
    for (int round = 0; round < 500; ++round) {
        std::vector<double> x(static_cast<std::size_t>(len(rng))), y(static_cast<std::size_t>(len(rng)));
        for (auto& v : x) v = g(rng);
        for (auto& v : y) v = g(rng);
        ASSERT_NEAR(shape_distance(x, y), padded_distance(x, y), 1e-12);
        ASSERT_NEAR(shape_distance(x, x), 0.0, 1e-12);
    }
    // Two all-zero series count as alike, while one against a non-zero series gives the distance
    // of no correlation.
    EXPECT_DOUBLE_EQ(shape_distance({0, 0}, {0, 0}), 0.0);
    EXPECT_DOUBLE_EQ(shape_distance({0, 0}, {1, 0}), 1.0);
}

TEST(ShapeModel, MeasuresOfTwoSeparatedClusters) {
    // Two shapes that no shift makes alike, two members each.
    ShapeModel model({{1, 2, 3}, {3, -2, 3}}, {{1, 2, 3}, {2, 4, 6.5}, {3, -2, 3}, {3, -2.5, 3}}, {0, 0, 1, 1});
    EXPECT_EQ(model.assign({1, 2, 3.1}).first, 0u);
    EXPECT_EQ(model.assign({3, -2, 3.2}).first, 1u);
    auto intra = model.intra_cluster_distances();
    // The first member equals its centroid and adds 0, so the mean over the two members is half
    // the other distance.
    EXPECT_NEAR(intra[0], shape_distance({2, 4, 6.5}, {1, 2, 3}) / 2, 1e-15);
    auto inter = model.inter_cluster_distances();
    EXPECT_DOUBLE_EQ(inter[0][0], 0.0);
    EXPECT_DOUBLE_EQ(inter[0][1], inter[1][0]);
    for (double s : model.silhouette_coefficients()) EXPECT_GT(s, 0.5);
    double squares = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Each member is measured against the centroid its own label names.
        const double d = shape_distance(model.members()[i], model.centroids()[model.labels()[i]]);
        squares += d * d;
    }
    EXPECT_DOUBLE_EQ(model.sum_squares(), squares);
}

TEST(ShapeModel, LonelyMembersAndEmptyClusters) {
    // The third centroid has no member, so its mean distance is NaN. The other clusters have one
    // member each, for which the silhouette is 0.
    ShapeModel model({{1, 0}, {0, 1, 0, -1}, {5, 5}}, {{1, 0}, {0, 1, 0, -1}}, {0, 1});
    EXPECT_TRUE(std::isnan(model.intra_cluster_distances()[2]));
    for (double s : model.silhouette_coefficients()) EXPECT_EQ(s, 0.0);
    EXPECT_THROW(ShapeModel({}, {}, {}), std::invalid_argument);
    // Label 1 needs a second centroid, and the next line has fewer labels than members.
    EXPECT_THROW(ShapeModel({{1.0}}, {{1.0}}, {1}), std::invalid_argument);
    EXPECT_THROW(ShapeModel({{1.0}}, {{1.0}}, {}), std::invalid_argument);
    EXPECT_THROW(model.silhouette({1, 0}, 3), std::invalid_argument);
}
