/*
 * Tests the shape distance against a direct search over every shift, then checks that k-shape
 * clustering separates two clearly different groups of curves. Both use vectors and matrices with
 * one series per row.
 */
#include <gtest/gtest.h>

#include <random>

#include "divevi/cluster/kshape.hpp"

namespace {

using namespace divevi::cluster;

TEST(KShape, DistanceEqualsTheBruteForceCrossCorrelation) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> normal;
    for (int length : {1, 2, 5, 33}) {
        Vector x(length), y(length);
        for (int i = 0; i < length; ++i) {
            x[i] = normal(rng);
            y[i] = normal(rng);
        }
        double best = -1e300;
        std::int64_t best_shift = 0;
        for (int s = -(length - 1); s <= length - 1; ++s) {
            double c = 0;
            for (int i = 0; i < length; ++i)
                if (i - s >= 0 && i - s < length) c += x[i] * y[i - s];
            // A positive s pairs x[i] with the earlier y[i - s]. The strict comparison keeps the
            // lowest shift if two sums are equal.
            if (c > best) {
                best = c;
                best_shift = s;
            }
        }
        const auto d = sbd(x, y);
        EXPECT_NEAR(d.distance, 1.0 - best / (x.norm() * y.norm()), 1e-10);
        EXPECT_EQ(d.shift, best_shift);
    }
}

TEST(KShape, SeparatesTwoShapes) {
    const int length = 40;
    Matrix rows(6, length);
    for (int r = 0; r < 6; ++r)
        for (int i = 0; i < length; ++i) {
            // r % 3 starts each curve up to two samples later, so members of a group differ by a
            // small shift.
            const double t = static_cast<double>(i + r % 3) / length;
            rows(r, i) = r < 3 ? std::sin(6.283 * 2 * t) : (t < 0.5 ? -1.0 : 1.0);
        }
    for (int r = 0; r < 6; ++r) rows.row(r) = znormalise(rows.row(r).transpose()).transpose();
    const auto result = kshape(rows, 2, 3, true, Init::PlusPlus, 0);
    // Only equality between labels is checked, because the cluster numbers themselves carry no
    // meaning.
    EXPECT_EQ(result.labels[0], result.labels[1]);
    EXPECT_EQ(result.labels[0], result.labels[2]);
    EXPECT_EQ(result.labels[3], result.labels[5]);
    EXPECT_NE(result.labels[0], result.labels[3]);
}

}  // namespace
