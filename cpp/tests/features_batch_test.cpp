/*
 * Checks the batch feature kernel on small windows whose results can be worked out by hand. The
 * feature tests fill a BatchPlan, and run() wraps the flat values in a view, sizes the output from
 * the plan and calls batch_features. An output row holds the functions in plan order, then the
 * aggregations, and the rows follow window by window. A separate flag per window marks those the
 * kernel hands back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "divevi/features/batch.hpp"

using namespace divevi::features;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A batch of `windows` windows of `length` rows and one column, row-major.
BatchView batch_of(const std::vector<double>& v, std::int64_t windows, std::int64_t length) {
    // Only the pointer is handed over, so v must outlive the view.
    return BatchView{v.data(), windows, length, 1, length, 1, 1};
}

std::vector<double> run(const std::vector<double>& values, std::int64_t windows, std::int64_t length,
                        const BatchPlan& plan, std::vector<std::uint8_t>* irregular = nullptr, int threads = 1) {
    const auto view = batch_of(values, windows, length);
    // The plan and the window length alone decide the row width, so a short or flagged window
    // still takes its full share of out.
    std::vector<double> out(static_cast<std::size_t>(windows * batch_row_width(plan, length, 1)));
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(windows));
    batch_features(view, plan, out.data(), flags.data(), threads);
    if (irregular) *irregular = flags;
    return out;
}

}  // namespace

TEST(BatchFeatures, NamesRoundTrip) {
    for (const auto& name : batch_function_names()) EXPECT_TRUE(batch_function(name).has_value()) << name;
    for (const auto& name : batch_aggregation_names()) EXPECT_TRUE(batch_aggregation(name).has_value()) << name;
    // Functions and aggregations are looked up separately: "mean" is known as an aggregation but
    // must not be found as a function.
    EXPECT_FALSE(batch_function("mean").has_value());
    EXPECT_FALSE(batch_aggregation("quantile_25").has_value());
}

TEST(BatchFeatures, SummaryAggregationsOfAWorkedWindow) {
    // Window 1, 2, 4 with a missing value: the aggregations skip it.
    const std::vector<double> v = {1.0, kNaN, 2.0, 4.0};
    BatchPlan plan;
    for (const char* name : {"mean", "max", "min", "median", "sum", "std", "var", "count"}) {
        plan.aggregations.push_back(*batch_aggregation(name));
    }
    const auto out = run(v, 1, 4, plan);
    EXPECT_DOUBLE_EQ(out[0], 7.0 / 3.0);
    EXPECT_DOUBLE_EQ(out[1], 4.0);
    EXPECT_DOUBLE_EQ(out[2], 1.0);
    EXPECT_DOUBLE_EQ(out[3], 2.0);
    EXPECT_DOUBLE_EQ(out[4], 7.0);
    // Sample statistics: the squared deviations from 7/3 add up to 14/3, dividing by 3 - 1 gives
    // the variance 7/3, and std is its root.
    EXPECT_NEAR(out[5], 1.5275252316519468, 1e-15);
    EXPECT_NEAR(out[6], 7.0 / 3.0, 1e-15);
    EXPECT_DOUBLE_EQ(out[7], 3.0);
}

TEST(BatchFeatures, ShortAndConstantWindows) {
    BatchPlan plan;
    plan.aggregations = {BatchAggregation::Skew, BatchAggregation::Kurt, BatchAggregation::Sum,
                         BatchAggregation::Mean};
    plan.functions = {BatchFunction::RateOfChange, BatchFunction::MeanSecondDerivativeCentral};
    // Windows: [3, 3, 3, 3] (constant) and [NaN, NaN, NaN, 5] (one value).
    const std::vector<double> v = {3, 3, 3, 3, kNaN, kNaN, kNaN, 5};
    // Each row is six wide, two functions then four aggregations, so the second window starts at
    // out[6].
    const auto out = run(v, 2, 4, plan);
    EXPECT_DOUBLE_EQ(out[0], 0.0);           // rate of change of a constant
    EXPECT_DOUBLE_EQ(out[1], 0.0);
    EXPECT_DOUBLE_EQ(out[2], 0.0);           // skew of equal values
    EXPECT_DOUBLE_EQ(out[3], 0.0);           // kurt of equal values
    EXPECT_TRUE(std::isnan(out[6]));         // one value: no change
    EXPECT_TRUE(std::isnan(out[7]));
    EXPECT_TRUE(std::isnan(out[8]));
    EXPECT_TRUE(std::isnan(out[9]));
    EXPECT_DOUBLE_EQ(out[10], 5.0);
    EXPECT_DOUBLE_EQ(out[11], 5.0);
}

TEST(BatchFeatures, LocationsQuantilesAndLine) {
    BatchPlan plan;
    plan.functions = {BatchFunction::FirstLocationOfMaximum, BatchFunction::LastLocationOfMaximum,
                      BatchFunction::Quantile25, BatchFunction::QuantileRange, BatchFunction::TrendSlope,
                      BatchFunction::CorrCoefficient, BatchFunction::CountAboveMean};
    const std::vector<double> v = {1, 5, 2, 5, 0};
    const auto out = run(v, 1, 5, plan);
    // The first maximum is at index 1 of 5, hence 1 / 5. The last one, at index 3, is measured
    // from the end as 1 - 1 / 5 = 0.8, which is the position just after it.
    EXPECT_DOUBLE_EQ(out[0], 0.2);
    EXPECT_DOUBLE_EQ(out[1], 1.0 - 1.0 / 5.0);
    // Sorted, the values are 0, 1, 2, 5, 5. The quartiles fall exactly on ranks 1 and 3, giving 1
    // and 5, so the range is 4.
    EXPECT_DOUBLE_EQ(out[2], 1.0);
    EXPECT_DOUBLE_EQ(out[3], 4.0);
    EXPECT_NEAR(out[4], -0.2, 1e-15);        // least-squares slope over positions 0..4: -2 / 10
    // The squared deviations are 10 for the positions and 55 - 5 * 2.6 * 2.6 = 21.2 for the
    // values.
    EXPECT_NEAR(out[5], -2.0 / std::sqrt(10.0 * 21.2), 1e-12);
    EXPECT_DOUBLE_EQ(out[6], 2.0);
}

TEST(BatchFeatures, VaryingWidthFeaturesFlagWindowsWithMissingValues) {
    BatchPlan plan;
    plan.functions = {BatchFunction::FftCoefficientReal};
    const std::vector<double> v = {1, 2, 3, 4, 1, kNaN, 3, 4};
    std::vector<std::uint8_t> irregular;
    const auto out = run(v, 2, 4, plan, &irregular);
    // Four values have 4 / 2 + 1 = 3 coefficients, so two windows need six slots.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(irregular, (std::vector<std::uint8_t>{0, 1}));
    // By hand: 1 + 2 + 3 + 4 = 10, then 1 - 3 = -2, then 1 - 2 + 3 - 4 = -2. The flagged window's
    // slots hold NaN instead.
    EXPECT_NEAR(out[0], 10.0, 1e-12);
    EXPECT_NEAR(out[1], -2.0, 1e-12);
    EXPECT_NEAR(out[2], -2.0, 1e-12);
    EXPECT_TRUE(std::isnan(out[3]) && std::isnan(out[4]) && std::isnan(out[5]));
}

TEST(BatchFeatures, HaarBands) {
    EXPECT_EQ(haar_levels(1), 0);
    EXPECT_EQ(haar_levels(7), 2);
    EXPECT_EQ(haar_levels(64), 6);
    const std::vector<double> v = {1, 2, 3};  // odd length: the last value is mirrored
    // The pairs (1, 2) and (3, 3) give sums 3 and 6 and differences -1 and 0, each scaled by
    // sqrt(1/2). The band of sums comes first.
    const auto bands = haar_bands(v.data(), 3);
    ASSERT_EQ(bands.size(), 2u);
    const double s = std::sqrt(0.5);
    EXPECT_NEAR(bands[0][0], 3 * s, 1e-15);
    EXPECT_NEAR(bands[0][1], 6 * s, 1e-15);
    EXPECT_NEAR(bands[1][0], -s, 1e-15);
    EXPECT_NEAR(bands[1][1], 0.0, 1e-15);
    EXPECT_EQ(batch_function_width(BatchFunction::HaarBandStatistics, 64), 84);
}

TEST(BatchFeatures, ThreadCountsGiveTheSameRows) {
    std::vector<double> v(2000 * 16);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.37 * static_cast<double>(i)) * (i % 7);
    BatchPlan plan;
    plan.functions = {BatchFunction::AbsEnergy, BatchFunction::HaarBandStatistics, BatchFunction::Quantile75};
    plan.aggregations = {BatchAggregation::Kurt};
    const auto one = run(v, 2000, 16, plan, nullptr, 1);
    // Vector equality is exact, so splitting the windows among threads must not change a single
    // result. A NaN in any row would also fail here, because NaN never equals itself.
    EXPECT_EQ(run(v, 2000, 16, plan, nullptr, 4), one);
    EXPECT_EQ(run(v, 2000, 16, plan, nullptr, 0), one);
}

TEST(BatchFeatures, SlotsAndWindowsHandedBack) {
    // An external slot is NaN; a kernel that cannot follow its library function
    // (permutation entropy of two values) hands its window back, as does an
    // infinity under a feature that treats infinities its own way.
    BatchPlan plan;
    plan.functions = {BatchFunction::External, *batch_function("perm_entropy"), BatchFunction::AbsEnergy};
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> v = {1, 3, 2, 4, kNaN, kNaN, 1, 2, 1, inf, 2, 3};
    std::vector<std::uint8_t> irregular;
    const auto out = run(v, 3, 4, plan, &irregular);
    // The second window keeps two values after its NaNs are dropped, too few for a pattern of
    // three; the third holds the infinity.
    EXPECT_EQ(irregular, (std::vector<std::uint8_t>{0, 1, 1}));
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_NEAR(out[1], 1.0, 1e-15);  // patterns (0 2 1) and (1 0 2): one bit
    EXPECT_DOUBLE_EQ(out[2], 30.0);
}
