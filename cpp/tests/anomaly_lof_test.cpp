/*
 * Checks the neighbour graph and the outlier factors of lof_grid.hpp against a full-sort
 * reference, and the two neighbour searches against each other. Data flows through
 * nearest_neighbours into a flat graph, which negative_outlier_factors then reads for a chosen k;
 * naive_graph and naive_factors follow the same two stages with nested vectors. Neighbour order is
 * by distance and then by row, and the index comparisons rely on that rule wherever distances tie.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/anomaly/lof_grid.hpp"

using namespace divevi::anomaly;

namespace {

// Entry i lists the neighbours of row i, nearest first. The library graph is flat instead, with
// neighbour j of row i at i * k_max + j.
struct Naive {
    std::vector<std::vector<double>> distances;
    std::vector<std::vector<std::int64_t>> indices;
};

// Every row's other rows sorted by (distance, row), by a full sort.
Naive naive_graph(const std::vector<double>& data, std::size_t rows, std::size_t columns, std::size_t k) {
    Naive g;
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<std::pair<double, std::int64_t>> all;
        for (std::size_t j = 0; j < rows; ++j) {
            // The row itself is skipped by index, not by zero distance, so that duplicates of it
            // remain as neighbours.
            if (j == i) continue;
            double s = 0.0;
            for (std::size_t c = 0; c < columns; ++c) s += std::pow(data[i * columns + c] - data[j * columns + c], 2);
            all.emplace_back(std::sqrt(s), static_cast<std::int64_t>(j));
        }
        // Pairs compare by distance first and row second, so equal distances are resolved towards
        // the lower row.
        std::sort(all.begin(), all.end());
        g.distances.emplace_back();
        g.indices.emplace_back();
        // all holds rows - 1 entries, so k must be below rows.
        for (std::size_t j = 0; j < k; ++j) {
            g.distances.back().push_back(all[j].first);
            g.indices.back().push_back(all[j].second);
        }
    }
    return g;
}

std::vector<double> naive_factors(const Naive& g, std::size_t k) {
    const std::size_t rows = g.distances.size();
    std::vector<double> lrd(rows), out(rows);
    // Densities of all rows come first, because the second loop divides the densities of a row's
    // neighbours by its own. Reading column k - 1 lets a graph built for a larger k serve smaller
    // ones.
    for (std::size_t i = 0; i < rows; ++i) {
        double reach = 0.0;
        for (std::size_t j = 0; j < k; ++j)
            reach += std::max(g.distances[i][j], g.distances[static_cast<std::size_t>(g.indices[i][j])][k - 1]);
        // The 1e-10 keeps the density finite when a row and its neighbours coincide: a mean reach
        // of 0 gives 1e10 instead of a division by zero.
        lrd[i] = 1.0 / (reach / static_cast<double>(k) + 1e-10);
    }
    for (std::size_t i = 0; i < rows; ++i) {
        double ratio = 0.0;
        for (std::size_t j = 0; j < k; ++j) ratio += lrd[static_cast<std::size_t>(g.indices[i][j])] / lrd[i];
        // The sign is flipped, so a row as dense as its neighbours scores -1 and an isolated row
        // scores far lower.
        out[i] = -ratio / static_cast<double>(k);
    }
    return out;
}

std::vector<double> normal_data(std::size_t rows, std::size_t columns, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> data(rows * columns);
    for (auto& v : data) v = normal(rng);
    return data;
}

}  // namespace

TEST(LofGrid, GraphAndFactorsEqualFullSortOnRandomData) {
    // 3000 rows span two reference blocks; one column and many columns.
    for (const auto& [rows, columns] : std::vector<std::pair<std::size_t, std::size_t>>{{3000, 3}, {200, 1}, {150, 24}}) {
        const auto data = normal_data(rows, columns, static_cast<unsigned>(rows + columns));
        const std::size_t k_max = 15;
        const auto graph = nearest_neighbours(data, rows, columns, k_max);
        const auto expected = naive_graph(data, rows, columns, k_max);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < k_max; ++j) {
                // Indices must match exactly while distances get a tolerance, since the two sides
                // may round their sums differently.
                ASSERT_EQ(graph.indices[i * k_max + j], expected.indices[i][j]) << i << " " << j;
                ASSERT_NEAR(graph.distances[i * k_max + j], expected.distances[i][j], 1e-12);
            }
        // One graph built for 15 neighbours serves every k, because the nearest k are a prefix of
        // each sorted list.
        for (const std::size_t k : {1u, 5u, 15u}) {
            const auto got = negative_outlier_factors(graph, k);
            const auto want = naive_factors(expected, k);
            for (std::size_t i = 0; i < rows; ++i) ASSERT_NEAR(got[i], want[i], 1e-12 * std::abs(want[i])) << k << " " << i;
        }
    }
}

TEST(LofGrid, DuplicatesAreNeighboursAtZeroAndTiesGoByRow) {
    // Rows 0, 2 and 3 coincide; row 1 and row 4 lie at distance 1 on either side of them.
    const std::vector<double> data{0.0, 1.0, 0.0, 0.0, -1.0};
    const auto graph = nearest_neighbours(data, 5, 1, 3);
    EXPECT_EQ((std::vector<std::int64_t>(graph.indices.begin(), graph.indices.begin() + 3)),
              (std::vector<std::int64_t>{2, 3, 1}));
    EXPECT_EQ((std::vector<double>(graph.distances.begin(), graph.distances.begin() + 3)),
              (std::vector<double>{0.0, 0.0, 1.0}));
    // With k 2 the three equal rows see only each other: reachability 0, density 1e10 and factor 1.
    const auto factors = negative_outlier_factors(graph, 2);
    EXPECT_DOUBLE_EQ(factors[0], -1.0);
    EXPECT_DOUBLE_EQ(factors[2], -1.0);
    // Row 1 has rows 0 and 2 at distance 1, so its density is about 1 against their 1e10, and its
    // factor is close to -1e10.
    EXPECT_LT(factors[1], -1e9);  // row 1's neighbours are far denser than row 1 itself
}

TEST(LofGrid, RefusesBadShapesAndCounts) {
    const std::vector<double> data{0.0, 1.0, 2.0, 3.0};
    // With four rows k may run from 1 to 3, as a row is not its own neighbour. The next cases give
    // a size that is not rows * columns and a zero column count.
    EXPECT_THROW(nearest_neighbours(data, 4, 1, 0), std::invalid_argument);
    EXPECT_THROW(nearest_neighbours(data, 4, 1, 4), std::invalid_argument);
    EXPECT_THROW(nearest_neighbours(data, 3, 1, 1), std::invalid_argument);
    EXPECT_THROW(nearest_neighbours(data, 4, 0, 1), std::invalid_argument);
    const auto graph = nearest_neighbours(data, 4, 1, 2);
    // The graph stores two neighbours per row, so a factor over three cannot be taken from it.
    EXPECT_THROW(negative_outlier_factors(graph, 3), std::invalid_argument);
    EXPECT_THROW(negative_outlier_factors(graph, 0), std::invalid_argument);
}

TEST(LofGrid, KdTreeGivesTheBruteForceGraphBitForBit) {
    // Normal data, then integer data full of equal distances and duplicate rows, where only the
    // order by row separates the candidates.
    struct Case {
        std::size_t rows, columns, k;
        bool integers;
    };
    // The last case is the smallest possible: two rows, each the other's only neighbour.
    for (const auto& c : std::vector<Case>{{5000, 3, 20, false}, {3000, 2, 40, true}, {700, 1, 9, true},
                                           {2000, 8, 15, false}, {33, 4, 16, false}, {2, 1, 1, false}}) {
        auto data = normal_data(c.rows, c.columns, static_cast<unsigned>(c.rows * 7 + c.columns));
        if (c.integers)
            for (auto& v : data) v = std::round(2.0 * v);
        const auto tree = nearest_neighbours(data, c.rows, c.columns, c.k, NeighbourSearch::kd_tree);
        const auto brute = nearest_neighbours(data, c.rows, c.columns, c.k, NeighbourSearch::brute_force);
        ASSERT_EQ(tree.indices, brute.indices) << c.rows << " x " << c.columns;
        // No tolerance here: the choice of search must not alter a single distance.
        ASSERT_EQ(tree.distances, brute.distances) << c.rows << " x " << c.columns;
    }
}
