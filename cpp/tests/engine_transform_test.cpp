/*
 * Checks the series transforms and the interpolation helpers against closed forms, hand-computed
 * recurrences and rejected arguments. Each test builds its own few literal values and shares no
 * state with the others, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "divevi/engine/interpolate.hpp"
#include "divevi/engine/transform.hpp"

using namespace divevi::engine;

TEST(EngineTransform, ChiSquaredTailMatchesKnownValues) {
    EXPECT_NEAR(transforms::chi2_sf(3.841458820694124, 1), 0.05, 1e-12);
    EXPECT_NEAR(transforms::chi2_sf(18.307038053275146, 10), 0.05, 1e-12);
    // With two degrees of freedom the tail is exp(-x / 2), so x = 2 gives exp(-1).
    EXPECT_NEAR(transforms::chi2_sf(2.0, 2), std::exp(-1.0), 1e-14);
    EXPECT_EQ(transforms::chi2_sf(0.0, 3), 1.0);
}

TEST(EngineTransform, EmaAndDifferenceFollowTheirRecurrences) {
    transforms::Numeric s{{0, 1, 2, 3}, {4.0, 8.0, 6.0, 6.0}};
    const auto e = transforms::ema(s, 0.25);
    // The factor 0.25 weights the past and 0.75 the new value: 4 + 4 * 0.75 = 7, then 7 - 1 * 0.75
    // = 6.25.
    EXPECT_DOUBLE_EQ(e.values[1], 4.0 + 4.0 * 0.75);
    EXPECT_DOUBLE_EQ(e.values[2], e.values[1] + (6.0 - e.values[1]) * 0.75);
    const auto d = transforms::difference(s);
    EXPECT_EQ(d.ticks, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(d.values, (std::vector<double>{4.0, -2.0, 0.0}));
}

TEST(EngineTransform, ArgumentsOutsideTheirRangeAreRefused) {
    transforms::Numeric s{{0, 1, 2, 3}, {1, 2, 3, 4}};
    EXPECT_THROW(transforms::paa(s, 0), std::invalid_argument);
    EXPECT_THROW(transforms::sax(s, 1.0, 1.0, 4), std::invalid_argument);
    EXPECT_THROW(transforms::decompose(s, 4, false), std::invalid_argument);
    EXPECT_THROW(transforms::ljung_box(s, 4, 1, 4, 1), std::invalid_argument);
    EXPECT_THROW(transforms::awgn(s, 0.0, -1.0, 1), std::invalid_argument);
}

TEST(EngineInterpolate, SplineThroughALineIsTheLine) {
    const std::vector<std::int64_t> t{0, 2, 5, 9};
    const std::vector<double> v{1, 5, 11, 19};
    // Ticks 12 and -2 lie outside 0..9, so both methods must continue the line beyond the data, to
    // 25 and -3.
    for (std::int64_t at : {1, 3, 7, 12, -2}) {
        EXPECT_NEAR(interpolate::spline(t, v, at), 1.0 + 2.0 * static_cast<double>(at), 1e-12);
        EXPECT_NEAR(interpolate::linear(t, v, at), 1.0 + 2.0 * static_cast<double>(at), 1e-12);
    }
    EXPECT_THROW(interpolate::linear({2, 1}, {0, 0}, 1), std::invalid_argument);
    EXPECT_DOUBLE_EQ(interpolate::average({1, 2, 6}), 3.0);
}
