/*
 * Checks that amplify_spans scales the step from one row to the next inside half-open spans, in
 * place. A row x[i] becomes x[i] + gain * (x[i] - x[i-1]), where the predecessor is the value held
 * before the current span was applied. Spans are worked in list order, so a later one sees what an
 * earlier one wrote.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "divevi/series/spans.hpp"

namespace {

using divevi::series::amplify_spans;

std::vector<double> amplified(std::vector<double> x, std::vector<std::int64_t> s, std::vector<std::int64_t> e,
                              double factor) {
    // The library takes the gain, not the factor: factor 1 means gain 0 and no change. The copy in
    // x keeps the caller's series intact.
    amplify_spans<double>(x, s, e, factor - 1.0);
    return x;
}

TEST(AmplifySpans, WorkedExamples) {
    // Gain 2 on rows 2 to 4: 3 + 2 * 2 = 7, 6 + 2 * 3 = 12, 10 + 2 * 4 = 18. Row 5 is the excluded
    // end.
    EXPECT_EQ(amplified({0, 1, 3, 6, 10, 15}, {2}, {5}, 3), (std::vector<double>{0, 1, 7, 12, 18, 15}));
    // Row 0 has no predecessor and stays 5, even inside the span.
    EXPECT_EQ(amplified({5, 7, 4, 4}, {0}, {3}, 2), (std::vector<double>{5, 9, 1, 4}));
    // Factor 0: every row other than row 0 takes its predecessor's value.
    EXPECT_EQ(amplified({5, 7, 4, 4}, {0}, {4}, 0), (std::vector<double>{5, 5, 7, 4}));
}

TEST(AmplifySpans, OverlappingSpansCompoundAndEmptySpansDoNothing) {
    // First span: rows 1..2 of 0,1,3,6 with factor 2 -> 0,2,5,6; second reads those.
    EXPECT_EQ(amplified({0, 1, 3, 6}, {1, 2, 3}, {3, 4, 3}, 2), (std::vector<double>{0, 2, 8, 7}));
}

TEST(AmplifySpans, NanCarriedToTheNextRowOfTheSpan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto y = amplified({1, nan, 3, 4, 5}, {2}, {4}, 5);
    EXPECT_TRUE(std::isnan(y[1]));
    EXPECT_TRUE(std::isnan(y[2]));
    // Row 3 is computed from the original 3 in row 2, not from the NaN just stored there, so the
    // NaN spreads by one row only.
    EXPECT_EQ(y[3], 8.0);  // 4 + 4 * (4 - 3)
    EXPECT_EQ(y[4], 5.0);
}

TEST(AmplifySpans, FloatArithmeticStaysInFloat) {
    std::vector<float> x{0.1f, 0.7f, 0.3f};
    const float g = static_cast<float>(7.0);
    amplify_spans<float>(x, std::vector<std::int64_t>{1}, std::vector<std::int64_t>{3}, g);
    const float a = 0.7f + g * (0.7f - 0.1f);
    // The step uses the original 0.7f, not the new value a.
    const float b = 0.3f + g * (0.3f - 0.7f);
    EXPECT_EQ(x[1], a);
    EXPECT_EQ(x[2], b);
}

TEST(AmplifySpans, RejectsSpansOutsideTheSeries) {
    std::vector<double> x{1, 2, 3};
    // An end equal to the length is allowed, as in the factor 0 example, but 4 on three values is
    // not.
    EXPECT_THROW(amplify_spans<double>(x, std::vector<std::int64_t>{1}, std::vector<std::int64_t>{4}, 1.0),
                 std::out_of_range);
    EXPECT_THROW(amplify_spans<double>(x, std::vector<std::int64_t>{-1}, std::vector<std::int64_t>{2}, 1.0),
                 std::out_of_range);
}

}  // namespace
