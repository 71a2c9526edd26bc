/*
 * Checks a partition forest, a robust PCA and a CUSUM score on data whose answer is known
 * beforehand. planted supplies noise with outlier rows at the end and settings a small forest
 * configuration; the forest tests combine them to cover ranking, tree shape, seeding, constant
 * data, refused settings and stored bytes. The PCA test must recover the low-rank and sparse parts
 * it was built from, and the CUSUM test repeats the recursion by hand. The random generators have
 * fixed seeds, so failures can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "divevi/anomaly/cusum.hpp"
#include "divevi/anomaly/forest.hpp"
#include "divevi/anomaly/robust_pca.hpp"

using namespace divevi::anomaly;

namespace {

// rows x columns standard normal values, then `outliers` rows far out at the end.
std::vector<double> planted(std::size_t rows, std::size_t columns, std::size_t outliers, unsigned seed = 3) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> v(rows * columns);
    for (auto& x : v) x = normal(rng);
    // The outliers overwrite noise already drawn, so the earlier rows are the same for any outlier
    // count. That count must not exceed rows, or the unsigned start would wrap.
    for (std::size_t i = rows - outliers; i < rows; ++i)
        for (std::size_t c = 0; c < columns; ++c) v[i * columns + c] = 8.0 + normal(rng);
    return v;
}

// Depth 7 goes with 128 samples because 2^7 = 128: a balanced tree can just isolate each of them.
ForestSettings settings(SplitRule rule, std::size_t level, std::uint64_t seed = 7) {
    ForestSettings s;
    s.rule = rule;
    s.n_trees = 50;
    s.sample_size = 128;
    s.extension_level = level;
    s.max_depth = 7;
    s.seed = seed;
    return s;
}

}  // namespace

TEST(AveragePathLength, KnownValues) {
    // Sizes 0, 1 and 2 need fixed answers: the formula below would take the logarithm of a
    // negative number or zero for the first two, and give about 0.154 for 2.
    EXPECT_EQ(average_path_length(0), 0.0);
    EXPECT_EQ(average_path_length(1), 0.0);
    EXPECT_EQ(average_path_length(2), 1.0);
    // The ten-digit Euler constant matters. The full one would move the result by about 3e-12,
    // more than the tolerance of 1e-12.
    EXPECT_NEAR(average_path_length(256), 2.0 * (std::log(255.0) + 0.5772156649) - 2.0 * 255.0 / 256.0, 1e-12);
}

TEST(PartitionForest, OutliersScoreHighestUnderEveryRule) {
    const std::size_t rows = 400, columns = 3;
    const auto data = planted(rows, columns, 4);
    // With three columns, level 0 splits on one column and level 2 on all three, so both ends of
    // the hyperplane rule are covered beside the axis rule.
    for (const auto& s : {settings(SplitRule::Hyperplane, 0), settings(SplitRule::Hyperplane, 2),
                          settings(SplitRule::RangeWeightedAxis, 0)}) {
        const auto forest = PartitionForest::grow(data, rows, columns, s);
        const auto scores = forest.scores(data, rows);
        // The range stops before the four planted rows, so even the weakest outlier has to beat
        // the highest normal score.
        const double normal_max = *std::max_element(scores.begin(), scores.end() - 4);
        for (std::size_t i = rows - 4; i < rows; ++i) EXPECT_GT(scores[i], normal_max);
        for (const double v : scores) EXPECT_TRUE(v > 0.0 && v < 1.0);
    }
}

TEST(PartitionForest, SplitShapesFollowTheRule) {
    const std::size_t rows = 200, columns = 4;
    const auto data = planted(rows, columns, 0);
    // Level 3 is the largest that four columns allow, as a split uses level + 1 coefficients.
    for (std::size_t level : {0u, 1u, 3u}) {
        const auto forest = PartitionForest::grow(data, rows, columns, settings(SplitRule::Hyperplane, level));
        for (const auto& tree : forest.trees())
            for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
                const auto& node = tree.nodes[i];
                // A negative left index marks a leaf, which has no split to check.
                if (node.left < 0) continue;
                ASSERT_EQ(node.coef_count, level + 1);
                // Children are stored after their parent, so a walk down the tree only moves
                // forward and has to end.
                ASSERT_GT(node.left, static_cast<int>(i));
                if (level == 0) {
                    // With a single coefficient of 1 the projection is the column's own value.
                    ASSERT_EQ(tree.coef_values[node.coef_begin], 1.0);
                }
            }
    }
}

TEST(PartitionForest, SameSeedSameForestAndDepthZeroScoresOneHalf) {
    const std::size_t rows = 300, columns = 2;
    const auto data = planted(rows, columns, 3);
    const auto a = PartitionForest::grow(data, rows, columns, settings(SplitRule::Hyperplane, 1, 5));
    const auto b = PartitionForest::grow(data, rows, columns, settings(SplitRule::Hyperplane, 1, 5));
    // Only the seed differs from a and b, so unequal bytes show that it reaches the trees.
    const auto c = PartitionForest::grow(data, rows, columns, settings(SplitRule::Hyperplane, 1, 6));
    EXPECT_EQ(a.serialize(), b.serialize());
    EXPECT_NE(a.serialize(), c.serialize());

    auto s = settings(SplitRule::Hyperplane, 0);
    // At depth 0 each tree is one leaf holding its whole sample. The path length then equals the
    // average used to normalise it, and the usual score 2^(-path / average) is 2^-1 = 0.5.
    s.max_depth = 0;
    const auto stump = PartitionForest::grow(data, rows, columns, s);
    for (const double v : stump.scores(data, rows)) EXPECT_DOUBLE_EQ(v, 0.5);
}

TEST(PartitionForest, ConstantDataMakeLeaves) {
    // Neither column has any range to split, so each tree stays a lone root although depth 7 is
    // allowed.
    const std::vector<double> data(200 * 2, 1.5);
    const auto forest = PartitionForest::grow(data, 200, 2, settings(SplitRule::RangeWeightedAxis, 0));
    for (const auto& tree : forest.trees()) EXPECT_EQ(tree.nodes.size(), 1u);
}

TEST(PartitionForest, RejectsBadSettings) {
    const auto data = planted(10, 2, 0);
    auto s = settings(SplitRule::Hyperplane, 2);
    EXPECT_THROW(PartitionForest::grow(data, 10, 2, s), std::invalid_argument);  // level >= columns
    s = settings(SplitRule::Hyperplane, 0);
    s.sample_size = 11;
    EXPECT_THROW(PartitionForest::grow(data, 10, 2, s), std::invalid_argument);
    // Back to a sample size that ten rows can supply, so the tree count of zero is the only thing
    // wrong.
    s.sample_size = 10;
    s.n_trees = 0;
    EXPECT_THROW(PartitionForest::grow(data, 10, 2, s), std::invalid_argument);
    EXPECT_THROW(PartitionForest::grow(data, 9, 2, settings(SplitRule::Hyperplane, 0)), std::invalid_argument);
}

TEST(PartitionForest, BytesRoundTripAndMalformedBytesAreRefused) {
    const std::size_t rows = 150, columns = 3;
    const auto data = planted(rows, columns, 2);
    const auto forest = PartitionForest::grow(data, rows, columns, settings(SplitRule::Hyperplane, 2));
    const std::string bytes = forest.serialize();
    const auto back = PartitionForest::deserialize(bytes);
    // Compared exactly, not within a tolerance: stored numbers must come back bit for bit, or
    // scores and re-encoded bytes would drift.
    EXPECT_EQ(back.scores(data, rows), forest.scores(data, rows));
    EXPECT_EQ(back.serialize(), bytes);

    EXPECT_THROW(PartitionForest::deserialize(""), std::invalid_argument);
    // One byte too few and one too many are both refused, so the length has to fit the content
    // exactly.
    EXPECT_THROW(PartitionForest::deserialize(bytes.substr(0, bytes.size() - 1)), std::invalid_argument);
    EXPECT_THROW(PartitionForest::deserialize(bytes + "x"), std::invalid_argument);
    // Header: magic 4, version 4, rule 1, columns 8, sample size 8, trees 8; then the first
    // tree's node and coefficient counts (8 + 8) and its root node (left at offset 0).
    const std::size_t root = 4 + 4 + 1 + 8 + 8 + 8 + 16;
    // Each damaged string starts from a fresh copy of the good bytes, so one field is wrong at a
    // time. The root begins at byte 49, and following a node that is its own child would never
    // end.
    std::string cyclic = bytes;
    const std::int32_t self = 0;
    std::memcpy(cyclic.data() + root, &self, sizeof self);  // the root as its own left child
    EXPECT_THROW(PartitionForest::deserialize(cyclic), std::invalid_argument);
    std::string huge = bytes;
    // All bits set gives 2^64 - 1 trees. The error must be invalid_argument, so the count has to
    // be refused before it leads to a failed allocation.
    const std::uint64_t many = ~std::uint64_t{0};
    std::memcpy(huge.data() + 4 + 4 + 1 + 8 + 8, &many, sizeof many);  // tree count
    EXPECT_THROW(PartitionForest::deserialize(huge), std::invalid_argument);
    std::string narrow = bytes;
    // The trees were grown at level 2 and their splits use three columns, so a header claiming one
    // column contradicts them.
    const std::uint64_t one = 1;
    std::memcpy(narrow.data() + 4 + 4 + 1, &one, sizeof one);  // one column: coefficients name others
    EXPECT_THROW(PartitionForest::deserialize(narrow), std::invalid_argument);
}

TEST(RobustPca, RecoversPlantedLowRankAndSparseParts) {
    const std::size_t rows = 120, columns = 40, rank = 3;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform;
    // low becomes the product of a 120 x 3 and a 3 x 40 matrix, so its rank cannot exceed 3.
    std::vector<double> a(rows * rank), b(rank * columns), low(rows * columns, 0.0), sparse(rows * columns, 0.0);
    for (auto& x : a) x = normal(rng);
    for (auto& x : b) x = normal(rng);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < columns; ++j)
            for (std::size_t k = 0; k < rank; ++k) low[i * columns + j] += a[i * rank + k] * b[k * columns + j];
    std::vector<double> data = low;
    // About one cell in twenty is shifted by +10 or -10, and sparse records the exact shift.
    for (std::size_t i = 0; i < data.size(); ++i)
        if (uniform(rng) < 0.05) {
            sparse[i] = 10.0 * (uniform(rng) < 0.5 ? -1.0 : 1.0);
            data[i] += sparse[i];
        }
    const auto r = robust_pca(data, rows, columns, {});
    // Fatal on failure, since the comparisons below mean nothing for an unfinished solution.
    ASSERT_TRUE(r.converged);
    EXPECT_EQ(r.rank, rank);
    double err = 0.0, norm = 0.0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        err += std::pow(r.low_rank[i] - low[i], 2);
        norm += low[i] * low[i];
        EXPECT_NEAR(r.low_rank[i] + r.sparse[i], data[i], 1e-5);
    }
    // The error is relative to the size of the whole low-rank part, while the sum of both parts is
    // checked cell by cell above.
    EXPECT_LT(std::sqrt(err / norm), 1e-4);

    // The transpose is solved as the same problem.
    std::vector<double> t(data.size());
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < columns; ++j) t[j * rows + i] = data[i * columns + j];
    const auto rt = robust_pca(t, columns, rows, {});
    // An equal iteration count shows that both orientations take the same steps, not just that
    // they end near each other.
    EXPECT_EQ(rt.iterations, r.iterations);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < columns; ++j) EXPECT_NEAR(rt.low_rank[j * rows + i], r.low_rank[i * columns + j], 1e-9);
}

TEST(RobustPca, ZeroMatrixAndBadSettings) {
    const std::vector<double> zero(12, 0.0);
    const auto r = robust_pca(zero, 3, 4, {});
    EXPECT_TRUE(r.converged);
    // An all-zero matrix is already solved, so no iteration may run.
    EXPECT_EQ(r.iterations, 0u);
    for (const double v : r.low_rank) EXPECT_EQ(v, 0.0);
    RobustPcaSettings s;
    // The same zero matrix now has to throw, so the shortcut for it must not bypass the settings
    // check.
    s.rho = 1.0;
    EXPECT_THROW(robust_pca(zero, 3, 4, s), std::invalid_argument);
    const std::vector<double> holey{1.0, NAN, 2.0, 3.0};
    EXPECT_THROW(robust_pca(holey, 2, 2, {}), std::invalid_argument);
}

TEST(Cusum, MatchesTheRecursion) {
    const std::size_t rows = 60, columns = 3;
    const auto data = planted(rows, columns, 5);
    const std::vector<double> means{0.1, -0.2, 0.0}, scales{1.0, 2.0, 0.5};
    const auto scores = cusum_scores(data, rows, columns, means, scales, 0.5);
    std::vector<double> expected(rows, 0.0);
    for (std::size_t j = 0; j < columns; ++j) {
        double up = 0.0, down = 0.0;
        for (std::size_t i = 0; i < rows; ++i) {
            const double z = (data[i * columns + j] - means[j]) / scales[j];
            // Each column keeps two sums that never fall below zero, and 0.5 is the slack taken
            // off at each step. From zero, z = 8 twice gives up = 7.5 and then 15, while down
            // stays 0.
            up = std::max(0.0, up + z - 0.5);
            down = std::max(0.0, down - z - 0.5);
            // A row's score is the largest sum over both directions and all columns.
            expected[i] = std::max({expected[i], up, down});
        }
    }
    EXPECT_EQ(scores, expected);
    // One mean for three columns is refused, not spread over them.
    const std::vector<double> one_mean{0.0};
    EXPECT_THROW(cusum_scores(data, rows, columns, one_mean, scales, 0.5), std::invalid_argument);
}
