/*
 * Compares LaggedComoments, which answers many lagged partial correlation tests on one series,
 * with lagged_partial_correlation, which handles each test by itself. One shared object takes a
 * run of mixed cases, and a new object takes each case alone, so results must not depend on what
 * was asked before. The tests also cover when an object still matches its data and which arguments
 * it refuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "divevi/causal/lagged_comoments.hpp"
#include "divevi/causal/parcorr.hpp"

using namespace divevi::causal;

namespace {

std::vector<double> random_series(int T, int N, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> n;
    std::vector<double> s(static_cast<std::size_t>(T) * N);
    // Each variable after the first takes half of its left neighbour's previous value, so the
    // lagged tests have real dependence to find.
    for (int t = 0; t < T; ++t)
        for (int v = 0; v < N; ++v) s[t * N + v] = n(gen) + (t > 0 && v > 0 ? 0.5 * s[(t - 1) * N + v - 1] : 0.0);
    return s;
}

struct Case {
    std::int64_t x, y;
    std::vector<std::int64_t> z;
    std::int64_t tau;
};

}  // namespace

TEST(CausalLaggedComoments, SharedTestsEqualTheirOwnDesignAndEachOther) {
    const int T = 400, N = 6;
    const auto s = random_series(T, N, 5);
    // Lags go up and down and the first case comes back later, so the shared object is asked in no
    // convenient order.
    const std::vector<Case> cases = {{0, 1, {}, 1}, {1, 2, {0}, 1}, {2, 0, {3, 4}, 2}, {5, 3, {1, 2, 4}, 3},
                                     {0, 1, {}, 1}, {4, 5, {0}, 6}, {3, 4, {}, 5}, {1, 0, {2}, 4}, {2, 3, {5}, 2}};
    LaggedComoments shared(s.data(), T, N);
    EXPECT_TRUE(shared.holds(s.data(), T, N));
    for (const auto& c : cases) {
        const auto got = shared.test(c.x, c.y, c.z, c.tau);
        const auto own = lagged_partial_correlation(s.data(), T, N, c.x, c.y, c.z, c.tau);
        EXPECT_NEAR(got.r, own.r, 1e-12);
        // The tolerance is relative to the p-value but never below 1e-15, so tiny p-values are not
        // held to impossible precision.
        EXPECT_NEAR(got.pvalue, own.pvalue, 1e-12 * std::max(own.pvalue, 1e-3));
        EXPECT_EQ(got.dof, own.dof);
        // A fresh object, asked this test first, gives the same bits.
        LaggedComoments fresh(s.data(), T, N);
        const auto alone = fresh.test(c.x, c.y, c.z, c.tau);
        EXPECT_EQ(alone.pvalue, got.pvalue);
        EXPECT_EQ(alone.r, got.r);
    }
    auto changed = s;
    changed[7] = std::nextafter(changed[7], 1e9);  // one unit in the last place
    EXPECT_FALSE(shared.holds(changed.data(), T, N));
    EXPECT_FALSE(shared.holds(s.data(), T - 1, N));
}

TEST(CausalLaggedComoments, RefusesBadArguments) {
    const auto s = random_series(10, 3, 1);
    LaggedComoments c(s.data(), 10, 3);
    EXPECT_THROW(c.test(0, 1, {}, 0), std::invalid_argument);
    EXPECT_THROW(c.test(0, 1, {}, 10), std::invalid_argument);
    EXPECT_THROW(c.test(3, 1, {}, 1), std::out_of_range);
    EXPECT_THROW(c.test(0, 1, {-1}, 1), std::out_of_range);
    // At lag 2, 8 rows: x, y, y's two lags and z's two lags per variable need 3 + 2 * (1 + |z|) rows.
    EXPECT_EQ(c.test(0, 1, {2}, 2).dof, 2.0);
    // Two conditioning variables need 3 + 2 * 3 = 9 rows, one more than the 8 available.
    EXPECT_THROW(c.test(0, 1, {2, 0}, 2), std::invalid_argument);
}
