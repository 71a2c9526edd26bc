#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "divevi/causal/parcorr.hpp"

using namespace divevi::causal;

TEST(CausalParcorr, PerfectCorrelationAndIndependenceGivenACommonCause) {
    // y = 2x + 1: correlation 1, p-value 0.
    std::vector<double> d;
    for (int i = 0; i < 10; ++i) d.insert(d.end(), {double(i), 2.0 * i + 1.0});
    const auto r = partial_correlation(d.data(), 10, 2, 0, 1, {});
    EXPECT_NEAR(r.r, 1.0, 1e-12);
    EXPECT_EQ(r.pvalue, 0.0);
    EXPECT_EQ(r.dof, 8.0);
    // x and y both exact linear functions of z plus independent noise: given z, their correlation
    // is that of the noises.
    std::mt19937_64 gen(1);
    std::normal_distribution<double> n;
    std::vector<double> s;
    for (int i = 0; i < 500; ++i) {
        const double z = n(gen);
        s.insert(s.end(), {z + 0.1 * n(gen), z + 0.1 * n(gen), z});
    }
    EXPECT_GT(partial_correlation(s.data(), 500, 3, 0, 1, {}).r, 0.9);
    const auto given = partial_correlation(s.data(), 500, 3, 0, 1, {2});
    EXPECT_LT(std::fabs(given.r), 0.15);
    EXPECT_EQ(given.dof, 497.0);
}

TEST(CausalParcorr, LaggedEqualsTheExplicitDesign) {
    std::mt19937_64 gen(3);
    std::normal_distribution<double> n;
    const int T = 50, N = 3, tau = 2;
    std::vector<double> series(T * N);
    for (auto& v : series) v = n(gen);
    // Design: x(t-2), y(t), y(t-1), y(t-2), v2(t-1), v2(t-2) for t = 2 ... T-1.
    std::vector<double> design;
    for (int t = tau; t < T; ++t) {
        design.insert(design.end(), {series[(t - 2) * N + 0], series[t * N + 1], series[(t - 1) * N + 1],
                                     series[(t - 2) * N + 1], series[(t - 1) * N + 2], series[(t - 2) * N + 2]});
    }
    const auto lagged = lagged_partial_correlation(series.data(), T, N, 0, 1, {2}, tau);
    const auto direct = partial_correlation(design.data(), T - tau, 6, 0, 1, {2, 3, 4, 5});
    EXPECT_NEAR(lagged.pvalue, direct.pvalue, 1e-12);
    EXPECT_EQ(lagged.dof, double(T - tau - 6));
    EXPECT_THROW(lagged_partial_correlation(series.data(), T, N, 0, 3, {}, 1), std::out_of_range);
    EXPECT_THROW(lagged_partial_correlation(series.data(), 2, N, 0, 1, {}, 2), std::invalid_argument);
}

TEST(CausalParcorr, RefusesTablesWithoutADegreeOfFreedom) {
    // rows >= 3 + |z| gives at least one degree of freedom; fewer rows are refused, also an empty
    // table with many conditioning columns (whose empty co-moment product must never run).
    for (const std::size_t k : {std::size_t{0}, std::size_t{3}, std::size_t{48}, std::size_t{60}}) {
        const auto cols = static_cast<std::int64_t>(2 + k);
        std::vector<std::int64_t> z(k);
        for (std::size_t i = 0; i < k; ++i) z[i] = static_cast<std::int64_t>(2 + i);
        std::mt19937_64 gen(k);
        std::normal_distribution<double> n;
        std::vector<double> data(static_cast<std::size_t>((3 + cols) * cols));
        for (auto& v : data) v = n(gen);
        for (const std::int64_t rows : {std::int64_t{0}, std::int64_t{1}, cols}) {
            EXPECT_THROW(partial_correlation(data.data(), rows, cols, 0, 1, z), std::invalid_argument) << rows << " " << k;
        }
        const auto r = partial_correlation(data.data(), cols + 1, cols, 0, 1, z);
        EXPECT_EQ(r.dof, 1.0);
    }
}
