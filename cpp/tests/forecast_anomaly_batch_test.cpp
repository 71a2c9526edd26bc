// Batch judging, feeding, voting and interval scores against their one-point forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "divevi/forecast/anomaly_batch.hpp"

using namespace divevi::forecast;

namespace {

// Nothing here is random, so equal n gives equal models, which the feeding comparison relies on.
// Timestamps run from 0 to n - 1, so after 120 points the next one is 120.
std::shared_ptr<Model> trained_model(std::size_t n) {
    auto model = std::make_shared<HoltWinters>(HoltWintersConfig{false, 12, 48, false, -1, -1, -1});
    std::vector<std::int64_t> t(n);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = std::int64_t(i);
        v[i] = 20.0 + 5.0 * std::sin(2 * M_PI * double(i) / 12.0) + 0.1 * double(i % 5);
    }
    model->update(t, v);
    return model;
}

}  // namespace

TEST(ForecastAnomalyBatch, JudgingEqualsOnePointJudging) {
    auto model = trained_model(120);
    ASSERT_TRUE(model->is_initialized());
    BoundedDetector detector(0.95);
    std::vector<std::int64_t> t;
    std::vector<double> v;
    for (int i = 0; i < 40; ++i) {
        t.push_back(120 + i);
        // The trained series stays between 15 and 25.4, so 60 at every seventh point is a clear
        // outlier, while the other points continue the sine without its small ripple.
        v.push_back(i % 7 == 0 ? 60.0 : 20.0 + 5.0 * std::sin(2 * M_PI * double(120 + i) / 12.0));
    }
    // A missing value has to come out as an anomaly (verdict 1) and not as an error.
    v[3] = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::uint8_t> verdicts(t.size());
    std::vector<PointError> errors;
    judge_bounded(detector, *model, t.data(), v.data(), t.size(), verdicts.data(), errors);
    EXPECT_TRUE(errors.empty());
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(bool(verdicts[i]), detector.is_anomaly(*model, t[i], v[i])) << i;
    EXPECT_EQ(verdicts[3], 1);
    EXPECT_EQ(verdicts[0], 1);
}

TEST(ForecastAnomalyBatch, BoundsReportFailingPoints) {
    auto untrained = std::make_shared<HoltWinters>(HoltWintersConfig{false, 12, 48, false, -1, -1, -1});
    std::vector<std::int64_t> t{1, 2};
    std::vector<double> lo(2), hi(2);
    std::vector<PointError> errors;
    bounds_many(*untrained, t.data(), 2, 0.95, lo.data(), hi.data(), errors);
    // Each failing point gets its own entry with its position, and its bounds become NaN; one
    // failure does not end the batch.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].index, 1u);
    EXPECT_TRUE(std::isnan(lo[0]) && std::isnan(hi[1]));
    auto model = trained_model(120);
    errors.clear();
    bounds_many(*model, t.data(), 2, 0.95, lo.data(), hi.data(), errors);
    EXPECT_TRUE(errors.empty());
    // Timestamp 2 is element 1 of t, hence the comparison with lo[1] and hi[1]. It lies inside the
    // training range, so bounds are available for past points too.
    const auto [l, h] = model->bounds_at(2.0, 0.95);
    EXPECT_EQ(lo[1], l);
    EXPECT_EQ(hi[1], h);
}

TEST(ForecastAnomalyBatch, FeedingStopsAtTheFirstError) {
    // Two equal detectors, each with its own model, so that nothing fed to one can reach the
    // other: a takes the batch, b the same points singly.
    WindowedResidualDetector a(1, 4, trained_model(120), WindowedKnn({0.95, 1, 2, 1, 4, 100}));
    WindowedResidualDetector b(1, 4, trained_model(120), WindowedKnn({0.95, 1, 2, 1, 4, 100}));
    // Timestamp 100 goes back behind 122, so feeding stops at index 3 and the valid point 123
    // after it is never fed.
    std::vector<std::int64_t> t{120, 121, 122, 100, 123};
    std::vector<double> v{20, 21, 50, 20, 20};
    std::vector<std::uint8_t> verdicts(t.size(), 0);
    PointError error;
    EXPECT_FALSE(feed_windowed(a, t.data(), v.data(), t.size(), verdicts.data(), error));
    EXPECT_EQ(error.index, 3u);
    EXPECT_TRUE(error.invalid_argument);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bool(verdicts[i]), b.is_anomaly(t[i], v[i]));
    // The one-point form signals the same refusal by an exception, whose type the batch form
    // reports as the flag error.invalid_argument.
    EXPECT_THROW(b.is_anomaly(100, 20), std::invalid_argument);
    EXPECT_EQ(a.serialize(), b.serialize());  // both fed the same points
}

TEST(ForecastAnomalyBatch, VoteFollowsTheOrderOfTheLabels) {
    // rows: [1 0 0 1] -> 0, [0 1 1 0] -> 1, [1 -1] -> -1, [-1 1 1] -> 1, no label -> unknown
    const std::vector<std::int64_t> labels{1, 0, 0, 1, 0, 1, 1, 0, 1, -1, 5, 5, -1, 1, 1, 5, 1, 1, 1, 1};
    // The 5s lie outside the label range -1 to 1 but sit in cells marked invalid, so they are
    // skipped and the call returns -1.
    const std::vector<std::uint8_t> valid{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0};
    std::vector<std::int64_t> winners(5);
    std::vector<std::uint8_t> has(5);
    EXPECT_EQ(vote_rows(labels.data(), valid.data(), 5, 4, -1, 1, 0, winners.data(), has.data()), -1);
    // The first two rows hold two labels of each kind and still get opposite winners, so order
    // settles a tie. The last row has no label and receives the given 0; since 0 is also a real
    // label, only has tells the two apart.
    EXPECT_EQ(winners, (std::vector<std::int64_t>{0, 1, -1, 1, 0}));
    EXPECT_EQ(has, (std::vector<std::uint8_t>{1, 1, 1, 1, 0}));
    std::vector<std::uint8_t> all(labels.size(), 1);
    // With every cell valid, the return value is the flat position of the first label out of
    // range: row 2, column 2 of 4 columns is 10.
    EXPECT_EQ(vote_rows(labels.data(), all.data(), 5, 4, -1, 1, 0, winners.data(), has.data()), 10);
}

TEST(ForecastAnomalyBatch, IntervalScores) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double c = 1.959963984540054;
    std::vector<double> lo{8, 12, 10, 10, -inf, nan, nan}, hi{12, 8, 10, 10, 3, 12, nan}, gt{14, 14, 11, 10, 9, 14, 5};
    std::vector<double> s(lo.size());
    interval_scores(lo.data(), hi.data(), gt.data(), lo.size(), c, 1e10, s.data());
    // The score is the distance from the middle of the interval in units of half its width over c:
    // |14 - 10| / (2 / c) = 2c. Swapped bounds give the same.
    EXPECT_NEAR(s[0], 3.919928, 1e-6);
    EXPECT_EQ(s[0], s[1]);
    // A zero-width interval gives the cap when the value misses it and 0 when the value lies on
    // it.
    EXPECT_EQ(s[2], 1e10);
    EXPECT_EQ(s[3], 0.0);
    EXPECT_EQ(s[4], 0.0);
    // With only the upper bound 12 known, the result is 14 / 12 * c, as for an interval from -12
    // to 12.
    EXPECT_NEAR(s[5], 2.286625, 1e-6);
    EXPECT_EQ(s[6], 0.0);
}

TEST(ForecastAnomalyBatch, LongSeriesJudgedInChunksEqualOnePointJudging) {
    auto model = trained_model(120);
    BoundedDetector detector(0.9);
    const std::size_t n = 30000;
    std::mt19937_64 rng(7);
    std::normal_distribution<double> e(20.0, 8.0);
    std::vector<std::int64_t> t(n);
    std::vector<double> v(n), lo(n), hi(n);
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = std::int64_t(120 + i);
        // Values spread more widely than the model's series, so verdicts of both kinds can be
        // expected. The exact draws do not matter, because both forms judge the same vector.
        v[i] = e(rng);
    }
    std::vector<std::uint8_t> verdicts(n);
    std::vector<PointError> errors;
    judge_bounded(detector, *model, t.data(), v.data(), n, verdicts.data(), errors);
    bounds_many(*model, t.data(), n, 0.9, lo.data(), hi.data(), errors);
    EXPECT_TRUE(errors.empty());
    for (std::size_t i = 0; i < n; i += 7) {
        // ASSERT stops at the first mismatch instead of printing thousands; every seventh point is
        // compared, 4286 in all.
        ASSERT_EQ(bool(verdicts[i]), detector.is_anomaly(*model, t[i], v[i])) << i;
        const auto [l, h] = model->bounds_at(double(t[i]), 0.9);
        ASSERT_EQ(lo[i], l);
        ASSERT_EQ(hi[i], h);
    }
}
