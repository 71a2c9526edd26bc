#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "divevi/causal/align.hpp"

using namespace divevi::causal;

TEST(CausalAlign, CausalRuleTrailingPointPadded) {
    // 0, 13, 26 at step 10: four grid points, 26 goes to 20, 30 stays empty.
    const std::vector<std::int64_t> ts{0, 13, 26};
    const auto r = align_int(ts, 4, 10, BucketRule::causal, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->indexes, (std::vector<std::int64_t>{0, 1, 2, -1}));
    EXPECT_EQ(r->times, (std::vector<std::int64_t>{0, 10, 20, 30}));
    EXPECT_EQ(r->padded, 1);
    EXPECT_EQ(r->dropped, 0);
}

TEST(CausalAlign, NearestRuleRoundsHalfToEven) {
    // 5 is halfway between 0 and 10 (goes to 0), 15 between 10 and 20 (goes to 20).
    const std::vector<double> ts{0.0, 5.0, 15.0, 30.0};
    const auto r = align_float(ts, 4, 10.0, std::nullopt, BucketRule::nearest, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->indexes, (std::vector<std::int64_t>{0, -1, 2, 3}));
    EXPECT_EQ(r->dropped, 1);  // 5 loses to 0 at grid time 0
}

TEST(CausalAlign, ClosestEventWinsAndTiesAreLeftToTheCaller) {
    const std::vector<std::int64_t> ts{0, 12, 11, 20};
    const auto r = align_int(ts, 3, 10, BucketRule::causal, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->indexes, (std::vector<std::int64_t>{0, 2, 3}));
    // 14 and 6 are both 4 from grid time 10 under the nearest rule: no decision.
    const std::vector<std::int64_t> tied{0, 14, 6, 20};
    EXPECT_FALSE(align_int(tied, 3, 10, BucketRule::nearest, std::nullopt));
    // A tie that a closer event later beats decides nothing.
    const std::vector<std::int64_t> beaten{0, 14, 6, 10, 20};
    const auto b = align_int(beaten, 3, 10, BucketRule::nearest, std::nullopt);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->indexes, (std::vector<std::int64_t>{0, 3, 4}));
    EXPECT_EQ(b->dropped, 2);
}

TEST(CausalAlign, DropLengthCutsPaddingRuns) {
    // Events at 0 and 60 with five empty points between them.
    const std::vector<std::int64_t> ts{0, 60};
    const auto keep2 = align_int(ts, 7, 10, BucketRule::causal, 3);
    ASSERT_TRUE(keep2);
    EXPECT_EQ(keep2->indexes, (std::vector<std::int64_t>{0, -1, -1, 1}));
    EXPECT_EQ(keep2->times, (std::vector<std::int64_t>{0, 10, 20, 60}));
    EXPECT_EQ(keep2->skipped, 3);
    EXPECT_EQ(keep2->padded, 5);
    const auto none = align_int(ts, 7, 10, BucketRule::causal, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->indexes.empty());
}

TEST(CausalAlign, IntegerStepBesideFloatingTimes) {
    const std::vector<double> ts{0.5, 3.0, 7.25};
    const auto r = align_float(ts, 4, 3.0, 3, BucketRule::causal, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->times, (std::vector<double>{0.5, 3.5, 6.5, 9.5}));
    EXPECT_EQ(r->indexes, (std::vector<std::int64_t>{0, -1, 2, -1}));  // 3.0 loses to 0.5 at grid time 0.5
}

TEST(CausalAlign, OverflowAndUnusableSteps) {
    const std::vector<std::int64_t> big{INT64_MAX - 5, INT64_MAX - 1};
    EXPECT_FALSE(align_int(big, 3, 4, BucketRule::causal, std::nullopt));
    const std::vector<std::int64_t> ts{0};
    EXPECT_THROW(align_int(ts, 1, 0, BucketRule::causal, std::nullopt), std::invalid_argument);
    EXPECT_THROW(align_int({}, 1, 1, BucketRule::causal, std::nullopt), std::invalid_argument);
}
