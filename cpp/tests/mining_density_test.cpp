/*
 * Tests two operations on row-major point sets: gaussian_density against a direct sum over all
 * pairs, and mark_within on points along a line, where the marked cells can be read off.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "divevi/mining/density.hpp"

namespace {

using divevi::mining::gaussian_density;
using divevi::mining::mark_within;
using divevi::mining::Points;

TEST(GaussianDensity, MatchesTheDirectSum) {
    std::mt19937_64 gen(7);
    std::normal_distribution<double> normal;
    const std::size_t n = 700, d = 3;
    std::vector<double> x(n * d);
    for (auto& v : x) v = normal(gen);
    const Points p{x.data(), n, d};
    for (const double h : {1.0, 0.5}) {
        const auto dens = gaussian_density(p, h);
        // There is no division by n, so the expected density is a sum of kernels and not an
        // average.
        const double norm = std::pow(2.0 * std::numbers::pi, -0.5 * d) * std::pow(h, -static_cast<double>(d));
        // The direct sum costs a full pass per point, so a sample of every 37th point is checked.
        for (std::size_t i = 0; i < n; i += 37) {
            long double s = 0;
            for (std::size_t j = 0; j < n; ++j) {
                double r2 = 0;
                for (std::size_t k = 0; k < d; ++k) r2 += (x[i * d + k] - x[j * d + k]) * (x[i * d + k] - x[j * d + k]);
                // The point itself is included and adds 1, so the density is above zero and the
                // relative bound below makes sense.
                s += std::exp(-r2 / (2 * h * h));
            }
            EXPECT_NEAR(dens[i], norm * static_cast<double>(s), 1e-13 * dens[i]) << i;
        }
    }
    EXPECT_THROW(gaussian_density(p, 0.0), std::invalid_argument);
}

TEST(MarkWithin, FlagsClosedBallsAndKeepsEarlierFlags) {
    // Points on a line at 0, 1, ..., 9.
    std::vector<double> x(10);
    for (std::size_t i = 0; i < 10; ++i) x[i] = static_cast<double>(i);
    const Points p{x.data(), 10, 1};
    std::vector<std::uint8_t> mask(10, 0);
    mask[9] = 1;
    // Index 2 is given twice with no further effect. Points 1 and 3 lie exactly at the radius and
    // count as inside, and the flag already set at 9 survives.
    mark_within(p, std::vector<std::int64_t>{2, 2}, 1.0, mask);
    EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 1, 1, 1, 0, 0, 0, 0, 0, 1}));
    EXPECT_THROW(mark_within(p, std::vector<std::int64_t>{10}, 1.0, mask), std::out_of_range);
}

}  // namespace
