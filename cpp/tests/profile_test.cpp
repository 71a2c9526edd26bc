/*
 * Checks the matrix profile kernels against two plain quadratic references and pins the arc curve
 * on a hand-built index. A profile holds, for each subsequence of length m, the distance to its
 * nearest z-normalised neighbour outside an exclusion zone and that neighbour's start. Seeded
 * random walks go through a reference and then through the kernels, and distances are compared
 * within 1e-7 and indices exactly where a single winner is expected. The references share
 * default_exclusion with the library, so they do not test that value itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "divevi/profile/matrix_profile.hpp"

namespace {

using namespace divevi::profile;

// Normalises both windows with the population deviation (divided by m) and returns the Euclidean
// distance. A constant window has deviation 0 and would give NaN, so callers must pass varying
// data; defined_profile handles the flat case.
double znorm_distance(const std::vector<double>& t, std::size_t i, std::size_t j, std::size_t m) {
    auto stats = [&](std::size_t s, double& mu, double& sd) {
        mu = 0;
        for (std::size_t q = 0; q < m; ++q) mu += t[s + q];
        mu /= static_cast<double>(m);
        sd = 0;
        for (std::size_t q = 0; q < m; ++q) sd += (t[s + q] - mu) * (t[s + q] - mu);
        sd = std::sqrt(sd / static_cast<double>(m));
    };
    double mi, si, mj, sj;
    stats(i, mi, si);
    stats(j, mj, sj);
    double d = 0;
    for (std::size_t q = 0; q < m; ++q) {
        const double a = (t[i + q] - mi) / si - (t[j + q] - mj) / sj;
        d += a * a;
    }
    return std::sqrt(d);
}

Profile brute_force(const std::vector<double>& t, std::size_t m) {
    // The subtraction is unsigned, so m must not exceed t.size(). 300 values with m = 64 give 237
    // subsequences.
    const std::size_t l = t.size() - m + 1;
    const auto excl = static_cast<std::size_t>(default_exclusion(static_cast<std::int64_t>(m)));
    Profile p{std::vector<double>(l, std::numeric_limits<double>::infinity()), std::vector<std::int64_t>(l, -1)};
    for (std::size_t i = 0; i < l; ++i)
        for (std::size_t j = 0; j < l; ++j) {
            // The offset is taken larger minus smaller because the indices are unsigned. Without
            // this skip a window would match itself at distance 0.
            if ((i > j ? i - j : j - i) <= excl) continue;
            const double d = znorm_distance(t, i, j, m);
            // Strict comparison keeps the lowest j among equal distances. A window with no
            // admissible partner keeps infinity and index -1.
            if (d < p.distances[i]) {
                p.distances[i] = d;
                p.indices[i] = static_cast<std::int64_t>(j);
            }
        }
    return p;
}

TEST(MatrixProfile, ExactKernelsEqualTheBruteForceProfile) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> normal;
    std::vector<double> t(300);
    double walk = 50.0;
    for (auto& v : t) v = (walk += normal(rng));
    for (std::size_t m : {4u, 17u, 64u}) {
        const auto want = brute_force(t, m);
        for (const auto& got : {stomp(t.data(), t.size(), m), stomp(t.data(), t.size(), m, 1),
                                stamp(t.data(), t.size(), m, 1.0), scrimp_plus_plus(t.data(), t.size(), m, 0.25, -1)}) {
            ASSERT_EQ(got.distances.size(), want.distances.size());
            for (std::size_t i = 0; i < want.distances.size(); ++i) {
                EXPECT_NEAR(got.distances[i], want.distances[i], 1e-7) << "m=" << m << " i=" << i;
                // Indices can be compared exactly because two neighbours at the same distance are
                // not to be expected in a Gaussian random walk.
                EXPECT_EQ(got.indices[i], want.indices[i]) << "m=" << m << " i=" << i;
            }
        }
    }
}

// The profile by its definition: subsequences z-normalised one by one, every pair compared; one holding a
// non-finite value is nobody's neighbour, two constant ones are at distance 0, a constant and a varying
// one at sqrt(m). Ties go to the first neighbour (the kernels give a constant subsequence's farthest
// partner instead, so only distances are compared there).
Profile defined_profile(const std::vector<double>& t, std::size_t m) {
    const std::size_t l = t.size() - m + 1;
    const auto excl = static_cast<std::size_t>(default_exclusion(static_cast<std::int64_t>(m)));
    std::vector<std::vector<double>> z(l);
    std::vector<int> kind(l);  // 0 varying, 1 constant, 2 holding a non-finite value
    for (std::size_t i = 0; i < l; ++i) {
        double mu = 0, sd = 0;
        bool finite = true;
        for (std::size_t q = 0; q < m; ++q) finite = finite && std::isfinite(t[i + q]);
        // The finiteness test comes before the sums, since one NaN would spoil the mean. The
        // skipped window leaves z[i] empty, so the pair loop has to drop kind 2 before it reads z.
        if (!finite) {
            kind[i] = 2;
            continue;
        }
        for (std::size_t q = 0; q < m; ++q) mu += t[i + q];
        mu /= static_cast<double>(m);
        for (std::size_t q = 0; q < m; ++q) sd += (t[i + q] - mu) * (t[i + q] - mu);
        sd = std::sqrt(sd / static_cast<double>(m));
        // Rounding can leave a tiny deviation on equal values, hence a threshold in place of a
        // test for 0. Constant windows get zeros so that nothing is divided by that deviation.
        kind[i] = sd < 1e-9 ? 1 : 0;
        for (std::size_t q = 0; q < m; ++q) z[i].push_back(kind[i] ? 0.0 : (t[i + q] - mu) / sd);
    }
    Profile p{std::vector<double>(l, std::numeric_limits<double>::infinity()), std::vector<std::int64_t>(l, -1)};
    for (std::size_t i = 0; i < l; ++i)
        for (std::size_t j = 0; j < l; ++j) {
            if ((i > j ? i - j : j - i) <= excl || kind[i] == 2 || kind[j] == 2) continue;
            double d = 0;
            if (kind[i] || kind[j]) {
                d = kind[i] && kind[j] ? 0.0 : std::sqrt(static_cast<double>(m));
            } else {
                for (std::size_t q = 0; q < m; ++q) d += (z[i][q] - z[j][q]) * (z[i][q] - z[j][q]);
                d = std::sqrt(d);
            }
            if (d < p.distances[i]) {
                p.distances[i] = d;
                p.indices[i] = static_cast<std::int64_t>(j);
            }
        }
    return p;
}

TEST(MatrixProfile, ExactProfileOfALongSeriesWithGapsAndFlatStretches) {
    // Long enough for the kernels to restart their running dot products and to split the series into
    // many pieces of work; with and without values that keep subsequences out of every comparison.
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal;
    std::vector<double> walk(4400);
    double level = 0.0;
    for (auto& v : walk) v = (level += normal(rng));
    // Values 2999 to 3039 are now equal, so the 34 windows of length 8 starting at 2999 to 3032
    // are constant.
    for (std::size_t i = 3000; i < 3040; ++i) walk[i] = walk[2999];  // a flat stretch
    auto gaps = walk;
    // One bad value spoils the m windows that cover it: starts 693 to 700 here, and 4143 to 4150
    // for the infinity below.
    gaps[700] = std::numeric_limits<double>::quiet_NaN();
    gaps[4150] = std::numeric_limits<double>::infinity();
    const std::size_t m = 8;
    for (const auto* t : {&walk, &gaps}) {
        const auto want = defined_profile(*t, m);
        for (int threads : {0, 1}) {
            const auto got = stomp(t->data(), t->size(), m, threads);
            ASSERT_EQ(got.distances.size(), want.distances.size());
            for (std::size_t i = 0; i < want.distances.size(); ++i) {
                if (std::isinf(want.distances[i])) {
                    EXPECT_TRUE(std::isinf(got.distances[i])) << "i=" << i;
                } else {
                    EXPECT_NEAR(got.distances[i], want.distances[i], 1e-7) << "i=" << i;
                }
                // Exact equality works because defined_profile assigns these same two expressions,
                // 0.0 and sqrt(8). An infinite distance does not count as constant, so its index
                // is still compared and must be -1.
                const bool with_constant = want.distances[i] == 0.0 || want.distances[i] == std::sqrt(static_cast<double>(m));
                if (!with_constant) {
                    EXPECT_EQ(got.indices[i], want.indices[i]) << "threads=" << threads << " i=" << i;
                }
            }
        }
    }
}

TEST(MatrixProfile, ArcCurveOfTwoRegimesDipsAtTheBoundary) {
    // Every subsequence's neighbour lies in its own half: no arc crosses the middle.
    std::vector<std::int64_t> index(100);
    // Each half is mirrored onto itself: 0 points to 49 and 49 to 0, 50 points to 99 and 99 to 50.
    for (std::size_t i = 0; i < 100; ++i) index[i] = static_cast<std::int64_t>(i < 50 ? 49 - i : 149 - i);
    const auto cac = fluss(index, -1);
    EXPECT_DOUBLE_EQ(cac[49], 0.0);
    EXPECT_DOUBLE_EQ(cac[0], 1.0);
    const auto trimmed = fluss(index, 2);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(trimmed[i], 1.0);
}

TEST(MatrixProfile, RefusesSeriesShorterThanTheSubsequence) {
    std::vector<double> t(5, 1.0);
    // Five values hold no window of length 6. The next call has a length that fits, so there it is
    // the 0.0 that must be refused.
    EXPECT_THROW(stomp(t.data(), t.size(), 6), std::invalid_argument);
    EXPECT_THROW(stamp(t.data(), t.size(), 3, 0.0), std::invalid_argument);
}

}  // namespace
