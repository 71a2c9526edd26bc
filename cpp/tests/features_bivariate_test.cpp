/*
 * Checks how a value is spread over a regular grid and how the Lomb-Scargle periodogram finds a
 * known frequency in unevenly spaced samples. The periodogram test prepares the inputs itself,
 * mapping times to grid positions and removing the mean, then compares the reported peak with sums
 * computed directly from the samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "divevi/features/lomb_scargle.hpp"

using namespace divevi::features;

TEST(Extirpolation, LagrangeWeights) {
    std::vector<double> grid(128);
    // Position 5.5 lies midway among cells 4..7, so the cubic Lagrange weights are symmetric:
    // -1/16, 9/16, 9/16, -1/16. They add up to 1, which preserves the total.
    extirpolate(1.0, grid.data(), 128, 5.5, 4);
    EXPECT_DOUBLE_EQ(grid[4], -0.0625);
    EXPECT_DOUBLE_EQ(grid[5], 0.5625);
    EXPECT_DOUBLE_EQ(grid[6], 0.5625);
    EXPECT_DOUBLE_EQ(grid[7], -0.0625);
    std::vector<double> edge(128);
    // Centring on 126.5 would need cell 128, past the end, so the four cells shift to 124..127 and
    // the weights become lopsided.
    extirpolate(1.0, edge.data(), 128, 126.5, 4);
    EXPECT_DOUBLE_EQ(edge[124], 0.0625);
    EXPECT_DOUBLE_EQ(edge[127], 0.3125);
    std::vector<double> whole(16);
    extirpolate(2.5, whole.data(), 16, 3.0, 4);
    // A whole position needs no spreading: the full value lands in one cell.
    EXPECT_DOUBLE_EQ(whole[3], 2.5);
    EXPECT_THROW(extirpolate(1.0, whole.data(), 16, 3.5, 11), std::invalid_argument);
    EXPECT_THROW(extirpolate(1.0, whole.data(), 16, std::nan(""), 4), std::out_of_range);
}

TEST(LombScargle, PeakOfASinusoidAndDirectSums) {
    // 40 irregular times over 20 time units, period 4: frequency 0.25.
    const std::int64_t n = 40, ndim = 1 << 14, nout = 480;
    const double ofac = 4.0;
    std::vector<double> t(n), v(n);
    for (std::int64_t i = 0; i < n; ++i) {
        t[i] = 0.5 * static_cast<double>(i) + 0.2 * std::sin(1.7 * static_cast<double>(i));
        v[i] = std::sin(2 * M_PI * t[i] / 4.0);
    }
    const double tmin = t[0];
    const double span = t[n - 1] - tmin;
    double mean = 0;
    for (double x : v) mean += x / static_cast<double>(n);
    double var = 0;
    for (double x : v) var += (x - mean) * (x - mean) / static_cast<double>(n - 1);
    std::vector<double> pos(n), dbl(n), centred(n);
    // Scales the span to ndim / ofac = 4096 cells. The doubled positions end at 8192, so neither
    // set wraps round the grid here.
    const double fac = static_cast<double>(ndim) / (span * ofac);
    for (std::int64_t i = 0; i < n; ++i) {
        pos[i] = std::fmod((t[i] - tmin) * fac, static_cast<double>(ndim));
        dbl[i] = std::fmod(2.0 * pos[i], static_cast<double>(ndim));
        centred[i] = v[i] - mean;
    }
    const auto r = lomb_scargle(pos.data(), dbl.data(), centred.data(), n, ndim, nout, 4, var, ofac);
    ASSERT_EQ(static_cast<std::int64_t>(r.power.size()), nout);
    const double df = 1.0 / (span * ofac);
    // Entry j of the power stands for the frequency (j + 1) * df, since zero frequency is left
    // out. The peak may miss 0.25 by at most one step.
    EXPECT_NEAR(static_cast<double>(r.jmax + 1) * df, 0.25, df);
    // The classical Lomb-Scargle sums at the peak frequency.
    const double w = 2 * M_PI * static_cast<double>(r.jmax + 1) * df;
    double s2 = 0, c2 = 0;
    for (double ti : t) {
        s2 += std::sin(2 * w * (ti - tmin));
        c2 += std::cos(2 * w * (ti - tmin));
    }
    // Shifting the times by tau makes the sine and cosine terms orthogonal, which lets the power
    // split into the two separate quotients below.
    const double tau = std::atan2(s2, c2) / (2 * w);
    double yc = 0, ys = 0, cc = 0, ss = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double a = w * (t[i] - tmin - tau);
        yc += centred[i] * std::cos(a);
        ys += centred[i] * std::sin(a);
        cc += std::cos(a) * std::cos(a);
        ss += std::sin(a) * std::sin(a);
    }
    const double direct = (yc * yc / cc + ys * ys / ss) / (2 * var);
    // The tolerance is relative, as spreading samples over a grid only approximates the direct
    // sums.
    EXPECT_NEAR(r.power[r.jmax], direct, 1e-3 * direct);
    EXPECT_LT(r.prob, 1e-3);
    EXPECT_THROW(lomb_scargle(pos.data(), dbl.data(), centred.data(), n, kLombScargleMaxGrid * 2, nout, 4, var, ofac),
                 std::invalid_argument);
}
