/*
 * Checks the per-episode calculators, the line fit and the ridge peak count on inputs small enough
 * to follow by hand. For the calculators, run() joins the episodes into one flat array with
 * offsets and collects one value per episode and request. The line fit and the ridge count are
 * called directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "divevi/features/cwt_peaks.hpp"
#include "divevi/features/episode_calculators.hpp"

using namespace divevi::features;

namespace {

std::vector<double> run(const std::vector<std::vector<double>>& episodes, const std::vector<EpisodeRequest>& requests) {
    std::vector<double> values;
    // Episode e covers offsets[e] up to offsets[e + 1], so there is one more offset than episodes.
    // An empty episode repeats its offset: {} and {1, 2} give 0, 0, 2.
    std::vector<std::int64_t> offsets{0};
    for (const auto& e : episodes) {
        values.insert(values.end(), e.begin(), e.end());
        offsets.push_back(static_cast<std::int64_t>(values.size()));
    }
    std::vector<double> out(episodes.size() * requests.size());
    episode_features(values.data(), offsets.data(), static_cast<std::int64_t>(episodes.size()), requests, out.data(), 0);
    return out;
}

EpisodeRequest request(EpisodeCalculator c) {
    EpisodeRequest q;
    q.calculator = c;
    return q;
}

}  // namespace

TEST(EpisodeCalculators, EmptyEpisodeGivesNaN) {
    const auto out = run({{}, {1.0, 2.0}}, {request(EpisodeCalculator::Variance)});
    EXPECT_TRUE(std::isnan(out[0]));
    // Population variance: the deviations of 0.5 give (0.25 + 0.25) / 2.
    EXPECT_DOUBLE_EQ(out[1], 0.25);
}

TEST(EpisodeCalculators, LempelZivParsesDistinctPhrases) {
    auto q = request(EpisodeCalculator::LempelZivComplexity);
    q.i0 = 2;
    // 0 1 0 1 0 1 parses into 0 | 1 | 01 and an unfinished 01.
    EXPECT_DOUBLE_EQ(run({{0, 1, 0, 1, 0, 1}}, {q})[0], 0.5);
}

TEST(EpisodeCalculators, SampleEntropyOfAConstantSeries) {
    // Every pair matches: B = 4 * 3 ordered pairs of length 2, A = 3 * 2 of length 3.
    EXPECT_NEAR(run({{2, 2, 2, 2, 2}}, {request(EpisodeCalculator::SampleEntropy)})[0], std::log(2.0), 1e-15);
}

TEST(EpisodeCalculators, AutoregressionNeedsADegreeOfFreedom) {
    auto q = request(EpisodeCalculator::ArCoefficient);
    q.i1 = 2;  // k = 2: four rows are too few for 3 coefficients plus one degree of freedom
    q.i0 = 2;
    // The same failed fit answers differently by index: i0 = 2, equal to i1, gives 0, while i0 = 1
    // gives NaN.
    EXPECT_EQ(run({{1, 3, 2, 5, 4}}, {q})[0], 0.0);
    q.i0 = 1;
    EXPECT_TRUE(std::isnan(run({{1, 3, 2, 5, 4}}, {q})[0]));
}

TEST(LineFit, TwoPointsAndOnePoint) {
    const std::vector<double> two{1.0, 3.0};
    // The values sit at positions 0 and 1, so the line is 1 + 2x. It passes through both points,
    // leaving no residual and a standard error of 0.
    const auto fit = fit_line(two);
    EXPECT_DOUBLE_EQ(fit.slope, 2.0);
    EXPECT_DOUBLE_EQ(fit.intercept, 1.0);
    EXPECT_DOUBLE_EQ(fit.rvalue, 1.0);
    EXPECT_DOUBLE_EQ(fit.pvalue, 0.0);
    EXPECT_DOUBLE_EQ(fit.stderr_, 0.0);
    const std::vector<double> one{4.0};
    const auto single = fit_line(one);
    EXPECT_TRUE(std::isnan(single.slope));
    // With one point the slope is undefined, yet rvalue is 0 and not NaN.
    EXPECT_EQ(single.rvalue, 0.0);
    EXPECT_TRUE(std::isnan(single.pvalue));
}

TEST(RidgePeaks, OneBumpIsOnePeak) {
    // Two widths; a maximum at column 3 in both rows.
    const std::vector<double> transform{0, 1, 2, 5, 2, 1, 0, 0, 1, 3, 6, 3, 1, 0};
    RidgeSettings settings;
    settings.max_distances = {0.25, 0.5};
    settings.gap_thresh = 1.0;
    settings.min_length = 1.0;
    settings.window_size = 1;
    settings.min_snr = 1.0;
    EXPECT_EQ(ridge_peak_count(transform.data(), 2, 7, settings), 1);
    settings.min_length = 3.0;  // the ridge spans two rows only
    EXPECT_EQ(ridge_peak_count(transform.data(), 2, 7, settings), 0);
    const std::vector<double> flat(14, 1.0);
    EXPECT_EQ(ridge_peak_count(flat.data(), 2, 7, settings), 0);
}
