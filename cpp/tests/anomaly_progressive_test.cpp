/*
 * Checks running thresholds over growing prefixes of a reference, then the window scores and
 * forward means. For the thresholds, direct rebuilds each prefix from scratch and calls
 * threshold_of on it, which gives the result that progressive_thresholds must match. A flagged row
 * may leave all later prefixes, so the order of rows matters and one wrong flag would shift the
 * thresholds after it. The window kernels are checked by cutting the input short, by small worked
 * numbers and by direct sums. NaN marks a missing score throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "divevi/anomaly/progressive_threshold.hpp"
#include "divevi/anomaly/window_scores.hpp"

using namespace divevi::anomaly;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Needs n of at least 41 because of the fixed NaN at 40. Every 17th score is lifted by 12 to act
// as an outlier; the lift at 0 is then overwritten by the NaN run at the start. Rounding under
// ties produces many equal whole scores.
std::vector<double> gamma_scores(std::size_t n, unsigned seed, bool ties) {
    std::mt19937_64 rng(seed);
    std::gamma_distribution<double> gamma(2.0, 1.0);
    std::vector<double> v(n);
    for (auto& x : v) x = ties ? std::round(gamma(rng)) : gamma(rng);
    for (std::size_t i = 0; i < n; i += 17) v[i] += 12.0;
    for (std::size_t i = 0; i < 5; ++i) v[i] = kNaN;
    v[40] = kNaN;
    return v;
}

// One entry per compared value, in the same order as the fields of the library result.
struct Direct {
    std::vector<double> thresholds;
    std::vector<std::uint8_t> flagged;
};

// Every threshold taken afresh from its prefix with `threshold_of`.
Direct direct(const std::vector<double>& reference, std::size_t cols, const std::vector<double>& compared,
              std::size_t first_prefix, const ProgressiveOptions& options) {
    const std::size_t rows = reference.size() / cols;
    std::vector<std::uint8_t> keep(rows, 1);
    Direct out;
    for (std::size_t i = 0; i < compared.size(); ++i) {
        // Compared value i is judged against the first first_prefix + i rows, less those dropped
        // earlier. first_prefix must be at least 1, since end - 1 is used as a row below.
        const std::size_t end = first_prefix + i;
        std::vector<double> x;
        for (std::size_t r = 0; r < end; ++r) {
            // A dropped row leaves with all its columns, while a NaN removes only its own cell.
            if (!keep[r]) continue;
            for (std::size_t c = 0; c < cols; ++c) {
                if (!std::isnan(reference[r * cols + c])) x.push_back(reference[r * cols + c]);
            }
        }
        const double t = threshold_of(x, options);
        // inclusive decides the tie: a value equal to its threshold is flagged only when it is
        // set.
        const bool flag = options.inclusive ? t <= compared[i] : t < compared[i];
        out.thresholds.push_back(t);
        out.flagged.push_back(flag);
        // The row goes after its own threshold has been taken, so it still counted there and is
        // missing only from the next prefix on.
        if (flag && options.drop_flagged) keep[end - 1] = 0;
    }
    return out;
}

}  // namespace

// Each parameter pairs a rule with the number passed on as the second field of ProgressiveOptions.
class ProgressiveRules : public ::testing::TestWithParam<std::tuple<ThresholdRule, double>> {};

TEST_P(ProgressiveRules, MatchesThresholdsTakenAfreshFromEveryPrefix) {
    const auto [rule, parameter] = GetParam();
    for (const bool ties : {false, true}) {
        for (const std::size_t cols : {std::size_t{1}, std::size_t{2}}) {
            const std::vector<double> reference = gamma_scores(240 * cols, 3, ties);
            const std::size_t rows = 240, count = 80;
            std::vector<double> compared;
            // The compared values are the first column of the last 80 rows, so each one also
            // belongs to the reference.
            for (std::size_t r = rows - count; r < rows; ++r) compared.push_back(reference[r * cols]);
            for (const bool drop : {false, true}) {
                // Two of the four combinations run: inclusive without dropping, and strict with
                // dropping.
                ProgressiveOptions options{rule, parameter, !drop, drop};
                // The first prefix has 240 - 80 + 1 = 161 rows and so ends with row 160, the row
                // of the first compared value. Starting one lower would make the dropped row end -
                // 1 the wrong one.
                const auto got = progressive_thresholds(reference, rows, cols, compared, rows - count + 1, options);
                const auto want = direct(reference, cols, compared, rows - count + 1, options);
                ASSERT_EQ(got.empty_row, -1);
                ASSERT_EQ(got.flagged, want.flagged);
                for (std::size_t i = 0; i < count; ++i) {
                    // The bound is absolute for thresholds below 1 and relative above, as
                    // incremental sums may round differently from fresh ones. The flags above must
                    // still agree exactly.
                    EXPECT_NEAR(got.thresholds[i], want.thresholds[i], 1e-12 * std::max(1.0, std::fabs(want.thresholds[i])))
                        << "row " << i;
                }
            }
        }
    }
}

// Each value lies in its own prefix, so under Largest it can equal the threshold but not exceed
// it, and the strict runs flag nothing. A factor of 0.9 in ScaledMax lets a new maximum exceed its
// threshold, which exercises the dropping of rows.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProgressiveRules,
    ::testing::Values(std::make_tuple(ThresholdRule::Largest, 0.0), std::make_tuple(ThresholdRule::ScaledMax, 0.9),
                      std::make_tuple(ThresholdRule::MeanDeviations, 2.0),
                      std::make_tuple(ThresholdRule::Percentile, 0.95), std::make_tuple(ThresholdRule::Percentile, 0.5),
                      std::make_tuple(ThresholdRule::GrubbsRemoval, 0.05),
                      std::make_tuple(ThresholdRule::MedianAbsoluteDeviation, 2.5),
                      std::make_tuple(ThresholdRule::Otsu, 0.0)));

TEST(ProgressiveThresholds, GrowingReferencesWithoutRanksGiveTheRankedThresholds) {
    // With nothing flagged, dropping flagged rows changes nothing, so the ranked pass (taken when
    // flagged rows would leave) and the pass without ranks must give the very same thresholds.
    for (const std::size_t cols : {std::size_t{1}, std::size_t{3}}) {
        const std::size_t rows = 400, count = 150;
        const std::vector<double> reference = gamma_scores(rows * cols, 11, false);
        // Gamma scores are not negative, so -1 stays below every threshold taken here and no row
        // is flagged.
        const std::vector<double> compared(count, -1.0);
        for (const auto& [rule, parameter] : std::vector<std::pair<ThresholdRule, double>>{
                 {ThresholdRule::Largest, 0.0}, {ThresholdRule::ScaledMax, 1.5}, {ThresholdRule::MeanDeviations, 2.0}}) {
            const auto growing = progressive_thresholds(reference, rows, cols, compared, rows - count + 1,
                                                        {rule, parameter, false, false});
            const auto ranked = progressive_thresholds(reference, rows, cols, compared, rows - count + 1,
                                                       {rule, parameter, false, true});
            ASSERT_EQ(growing.thresholds.size(), count);
            // Exact equality, unlike the tolerance in the parameterised test: both passes must
            // produce the same bits.
            EXPECT_EQ(growing.thresholds, ranked.thresholds);
            EXPECT_EQ(growing.flagged, std::vector<std::uint8_t>(count, 0));
        }
    }
}

TEST(ProgressiveThresholds, WorkedRules) {
    const std::vector<double> v{1, 2, 3, 4, 100};
    // The median is 3 and the absolute deviations 2, 1, 0, 1, 97 have median 1, so the outlier 100
    // does not move the threshold.
    EXPECT_DOUBLE_EQ(threshold_of(v, {ThresholdRule::MedianAbsoluteDeviation, 2.5}), 3 + 2.5 / 0.6745);
    // The parameter is a fraction: 0.75 of the way along five sorted values is position 0.75 * 4 =
    // 3, which holds 4.
    EXPECT_DOUBLE_EQ(threshold_of(std::vector<double>{1, 2, 3, 4, 5}, {ThresholdRule::Percentile, 0.75}), 4.0);
    EXPECT_DOUBLE_EQ(threshold_of(std::vector<double>{1, 2, 3}, {ThresholdRule::ScaledMax, 10}), 30.0);
    // Otsu's split of two clusters falls between them.
    const double otsu = threshold_of(std::vector<double>{1, 1, 1, 9, 9, 9}, {ThresholdRule::Otsu, 0});
    EXPECT_GT(otsu, 1.0);
    EXPECT_LT(otsu, 9.0);
}

TEST(ProgressiveThresholds, EmptyReferencesAndRefusedArguments) {
    const std::vector<double> reference{kNaN, kNaN, 1.0};
    const std::vector<double> compared{kNaN, 1.0};
    // The first prefix is NaN, NaN and offers nothing to take a threshold from. The call reports
    // compared position 0 and returns no thresholds, although the second prefix holds 1.0.
    const auto result = progressive_thresholds(reference, 3, 1, compared, 2, {ThresholdRule::Largest, 0});
    EXPECT_EQ(result.empty_row, 0);
    EXPECT_TRUE(result.thresholds.empty());
    const std::vector<double> infinite{1.0, std::numeric_limits<double>::infinity()};
    EXPECT_THROW(progressive_thresholds(infinite, 2, 1, std::vector<double>{1.0}, 2, {}), std::invalid_argument);
    // A prefix of 0 rows is refused. In the next case two values starting at prefix 3 would need
    // four rows of three, and in the one after that three scores do not fill a 2 x 1 shape.
    EXPECT_THROW(progressive_thresholds(reference, 3, 1, compared, 0, {}), std::invalid_argument);
    EXPECT_THROW(progressive_thresholds(reference, 3, 1, compared, 3, {}), std::invalid_argument);
    EXPECT_THROW(progressive_thresholds(reference, 2, 1, compared, 1, {}), std::invalid_argument);
    EXPECT_THROW(threshold_of(std::vector<double>{}, {}), std::invalid_argument);
}

TEST(WindowScores, EveryRowReadsOnlyEarlierRows) {
    const std::vector<double> scores = gamma_scores(300, 5, false);
    using Kernel = void (*)(std::span<const double>, std::size_t, std::size_t, std::size_t, double, std::span<double>,
                            std::span<double>);
    // The kernels share one signature, so a table of function pointers can run them all through
    // the same check.
    for (const auto& [kernel, parameter] : std::vector<std::pair<Kernel, double>>{
             {&chi_square_scores, 10.0}, {&q_scores, 1e-5}, {&sliding_window_scores, 4.0},
             {&adaptive_window_scores, 4.0}}) {
        std::vector<double> full(300), full_t(300), head(150), head_t(150);
        kernel(scores, 300, 1, 10, parameter, full, full_t);
        // Only the first 150 rows are given here. A kernel that looked ahead would see different
        // data near the cut and disagree with the full run.
        kernel(std::span<const double>(scores).first(150), 150, 1, 10, parameter, head, head_t);
        for (std::size_t i = 0; i < 150; ++i) {
            if (std::isnan(head[i])) {
                EXPECT_TRUE(std::isnan(full[i]));
            } else {
                EXPECT_EQ(head[i], full[i]);
                EXPECT_EQ(head_t[i], full_t[i]);
            }
        }
        // gamma_scores sets the first five scores to NaN, and both outputs must be NaN there.
        for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(full[i]) && std::isnan(full_t[i]));
    }
    std::vector<double> out(3), thresholds(3);
    EXPECT_THROW(chi_square_scores(std::vector<double>(3, 1.0), 3, 1, 0, 10, out, thresholds), std::invalid_argument);
}

TEST(WindowScores, ChiSquareOfOneRowIsTheSquaredDeviationAgainstTheLevel) {
    const std::vector<double> scores{1, 3, 2, 10};
    std::vector<double> out(4), thresholds(4);
    chi_square_scores(scores, 4, 1, 1, 10, out, thresholds);
    // Row 2 against {1, 3}: z = 0; row 3 against {1, 3, 2}: z = 8 / sqrt(2/3).
    EXPECT_DOUBLE_EQ(out[2], 0.0);
    // Rows 0 to 2 have mean 2 and variance (1 + 1 + 0) / 3 = 2/3, dividing by the count. The
    // deviation 8 then gives 64 / (2/3) = 96.
    EXPECT_NEAR(out[3], 64.0 * 1.5, 1e-12);
    EXPECT_NEAR(thresholds[3], 10.0, 1e-9);
}

TEST(WindowScores, NormalTailStaysFinite) {
    // The result is minus log10 of the tail: at 0 the tail is one half, giving log10(2), and at
    // minus infinity it is 1, giving 0.
    EXPECT_NEAR(normal_upper_tail_log10(0.0), std::log10(2.0), 1e-15);
    EXPECT_EQ(normal_upper_tail_log10(-std::numeric_limits<double>::infinity()), 0.0);
    // Continuous across the switch to the asymptotic series.
    EXPECT_NEAR(normal_upper_tail_log10(30.0), normal_upper_tail_log10(std::nextafter(30.0, 31.0)), 1e-9);
    // The tail itself is far below the smallest double at 1e5, so taking its logarithm directly
    // would give infinity.
    EXPECT_TRUE(std::isfinite(normal_upper_tail_log10(1e5)));
}

TEST(WindowScores, ContextualSegmentsAreRunsAboveTheLevel) {
    std::vector<double> scores(60);
    // The sine stays within -1 and 1, leaving the two planted scores as the only ones that stand
    // out.
    for (std::size_t i = 0; i < 60; ++i) scores[i] = std::sin(static_cast<double>(i));
    scores[30] = 40.0;
    scores[31] = 40.0;
    const auto segments = contextual_segments(scores, 60, 1, 1, 3.0);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].first, 30);
    // last is inclusive: the run covers rows 30 and 31.
    EXPECT_EQ(segments[0].last, 31);
    EXPECT_GT(segments[0].score, 3.0);
}

TEST(WindowMeans, ForwardMeansMatchDirectMeans) {
    const std::vector<double> values = gamma_scores(200, 9, false);
    for (const std::size_t window : {std::size_t{1}, std::size_t{4}, std::size_t{33}}) {
        std::vector<double> out(200);
        forward_window_means(values, 200, 1, window, out);
        for (std::size_t i = 0; i < 200; ++i) {
            double sum = 0;
            int count = 0;
            // The window starts at its own row and looks forward, shortened at the end of the
            // series.
            for (std::size_t j = i; j < std::min<std::size_t>(200, i + window); ++j) {
                if (!std::isnan(values[j])) {
                    sum += values[j];
                    ++count;
                }
            }
            // A mean is NaN only if its whole window is. With window 4, rows 0 and 1 see just the
            // NaN run 0 to 4, while row 2 reaches row 5; with window 33 no row is left without a
            // value.
            if (count == 0) {
                EXPECT_TRUE(std::isnan(out[i]));
            } else {
                EXPECT_NEAR(out[i], sum / count, 1e-12 * std::fabs(sum / count));
            }
        }
    }
}
