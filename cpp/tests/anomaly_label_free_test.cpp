/*
 * Checks the curve and conformal functions of label_free.hpp against slow reference loops and
 * small cases worked by hand. Random score sets with fixed seeds go through both the library call
 * and its naive counterpart, and the results must be exactly equal, not merely close. The
 * reference loops therefore fix an order of floating-point operations: regrouping a product on one
 * side can break a test although both sides stay mathematically right. The hand-worked cases pin
 * ties, NaN, empty input and arguments out of range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "divevi/anomaly/label_free.hpp"

namespace {

using divevi::anomaly::conformal_level_positions;
using divevi::anomaly::conformal_thresholds;
using divevi::anomaly::excess_mass_curve;
using divevi::anomaly::mass_volume_curve;
using V = std::vector<double>;

// Scores rounded to a coarse grid, so that ties are frequent.
std::vector<double> tied_scores(std::size_t n, std::uint64_t seed) {
    // Multiples of 1/8 are exact in binary, so tied draws compare truly equal: 0.30 becomes
    // round(2.4) / 8 = 0.25, and 0.22 lands on 0.25 as well.
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal;
    std::vector<double> v(n);
    for (auto& x : v) x = std::round(normal(gen) * 8.0) / 8.0;
    return v;
}

// The predicates passed in are comparisons, which are false for NaN, so a NaN entry is not counted
// although it stays in the size() the callers divide by.
std::size_t count_if_all(const std::vector<double>& v, auto pred) {
    return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), pred));
}

// The per-threshold formulation: one pass over both score sets per distinct data value.
std::vector<double> naive_excess_mass(const std::vector<double>& x, const std::vector<double>& unif,
                                      const std::vector<double>& t, double volume) {
    std::vector<double> em(t.size(), 0.0);
    // The curve starts at 1 in its first slot and at 0 elsewhere. These act as floors, since the
    // loop below replaces an entry only by a larger value or a NaN. The write needs at least one
    // level in t.
    em[0] = 1.0;
    const std::set<double> distinct(x.begin(), x.end());
    for (const double u : distinct) {
        // Multiplying the count by the reciprocal can differ in the last bit from dividing by the
        // size, which ASSERT_EQ would notice, so the order of operations matters.
        const double a = 1.0 / static_cast<double>(x.size()) *
                         static_cast<double>(count_if_all(x, [u](double v) { return v > u; }));
        const double c = static_cast<double>(count_if_all(unif, [u](double v) { return v > u; }));
        for (std::size_t k = 0; k < t.size(); ++k) {
            const double value = a - t[k] * c / static_cast<double>(unif.size()) * volume;
            // A running maximum in which NaN sticks: a NaN value fails the >= test and is stored,
            // and from then on isnan keeps it. std::max would make the outcome depend on the
            // argument order.
            em[k] = (em[k] >= value || std::isnan(em[k])) ? em[k] : value;
        }
    }
    return em;
}

std::vector<double> naive_mass_volume(std::vector<double> x, const std::vector<double>& unif,
                                      const std::vector<double>& masses, double volume) {
    // In ascending order x[size - cpt] is the cpt-th largest score. x is a copy, so the caller's
    // scores keep their order.
    std::sort(x.begin(), x.end());
    std::vector<double> mv;
    double mass = 0.0;
    std::size_t cpt = 0;
    double u = x.back();
    for (const double alpha : masses) {
        // mass and cpt carry over from one alpha to the next, so the walk goes down x once. That
        // needs ascending masses that x can reach. With x = {1, 2, 3} and alpha 0.5, one score
        // gives 1/3, two give 2/3, and u stops at 2.
        while (mass < alpha) {
            ++cpt;
            u = x[x.size() - cpt];
            mass = 1.0 / static_cast<double>(x.size()) * static_cast<double>(cpt);
        }
        // Here a uniform score equal to u counts, whereas the excess mass loop uses a strict
        // comparison.
        mv.push_back(static_cast<double>(count_if_all(unif, [u](double v) { return v >= u; })) /
                     static_cast<double>(unif.size()) * volume);
    }
    return mv;
}

TEST(ExcessMass, EqualsPerThresholdLoopWithTies) {
    const auto x = tied_scores(3000, 1);
    const auto unif = tied_scores(5000, 2);
    const double volume = 3.7;
    std::vector<double> t;
    // Dividing the step by the volume makes t * volume run from 0 to about 40 for whatever volume
    // is chosen.
    for (std::size_t k = 0; k < 4000; ++k) t.push_back(static_cast<double>(k) * (0.01 / volume));
    const auto ours = excess_mass_curve(x, unif, t, x.size(), unif.size(), volume);
    const auto ref = naive_excess_mass(x, unif, t, volume);
    ASSERT_EQ(ours.size(), ref.size());
    for (std::size_t k = 0; k < ref.size(); ++k) ASSERT_EQ(ours[k], ref[k]) << "level " << k;
}

TEST(ExcessMass, EqualsPerThresholdLoopOnContinuousScoresAndUnboundedGrids) {
    std::mt19937_64 gen(9);
    std::normal_distribution<double> normal;
    std::vector<double> x(2500), unif(4000);
    for (auto& v : x) v = normal(gen);
    for (auto& v : unif) v = 1.5 * normal(gen);
    // A positive volume with levels from 0 up (terms passed over by bounds), a negative volume with
    // negative levels, and grids holding an infinity or a NaN (every term visited in order).
    const std::vector<std::pair<double, double>> grids{{2.0, 0.02 / 2.0}, {-3.0, -0.01}, {1.0, 0.5}};
    for (const auto& [volume, step] : grids) {
        std::vector<double> t;
        // Each term subtracts in proportion to t * volume. For the pair -3.0 and -0.01 that
        // product grows by +0.03 per level, so terms fall along the grid as they do for positive
        // volumes.
        for (std::size_t k = 0; k < 3000; ++k) t.push_back(static_cast<double>(k) * step);
        const auto ref = naive_excess_mass(x, unif, t, volume);
        const auto ours = excess_mass_curve(x, unif, t, x.size(), unif.size(), volume);
        for (std::size_t k = 0; k < ref.size(); ++k) ASSERT_EQ(ours[k], ref[k]) << volume << " level " << k;
    }
    std::vector<double> masses;
    for (std::size_t i = 0; i < 990; ++i) masses.push_back(0.001 + static_cast<double>(i) * 0.001);
    EXPECT_EQ(mass_volume_curve(x, unif, masses, x.size(), unif.size(), 3.0),
              naive_mass_volume(x, unif, masses, 3.0));
    std::vector<double> t{0.0, 0.5, std::numeric_limits<double>::infinity(), std::nan(""), 2.0};
    const auto ref = naive_excess_mass(x, unif, t, 1.0);
    const auto ours = excess_mass_curve(x, unif, t, x.size(), unif.size(), 1.0);
    for (std::size_t k = 0; k < ref.size(); ++k) {
        // NaN never equals itself, so it needs its own check. Besides the NaN level, the infinite
        // level can give one: a data value with no uniform score above it yields inf * 0.
        if (std::isnan(ref[k])) {
            EXPECT_TRUE(std::isnan(ours[k]));
        } else {
            EXPECT_EQ(ours[k], ref[k]);
        }
    }
}

TEST(ExcessMass, ConstantScoresAndNaN) {
    const std::vector<double> t{0.0, 0.5, 1.0};
    const std::vector<double> ones(4, 1.0);
    EXPECT_EQ(excess_mass_curve(ones, ones, t, 4, 4, 2.0), (std::vector<double>{1.0, 0.0, 0.0}));
    // A NaN data score is one more distinct value with no score above it: it adds 0.0.
    const std::vector<double> with_nan{1.0, std::nan(""), 3.0};
    const auto curve = excess_mass_curve(with_nan, V{0.5, 2.0}, t, 3, 2, 1.0);
    EXPECT_EQ(curve[0], 1.0);
    // At level 0.5 and u = 1, one of three data scores and one of two uniform scores lie above:
    // 1/3 - 0.25 = 1/12. At u = 3 nothing lies above and the term is 0.
    EXPECT_EQ(curve[1], std::max(1.0 / 3.0 - 0.5 * 1.0 / 2.0, 0.0));
    // No data at all leaves the starting curve.
    EXPECT_EQ(excess_mass_curve(V{}, V{1.0}, t, 0, 1, 1.0), (std::vector<double>{1.0, 0.0, 0.0}));
}

TEST(MassVolume, EqualsDescendingWalkWithTies) {
    const auto x = tied_scores(2000, 3);
    const auto unif = tied_scores(7000, 4);
    std::vector<double> masses;
    // Steps of 0.0001 are finer than the 1/2000 that one score weighs, so runs of neighbouring
    // masses must stop at the same threshold.
    for (std::size_t i = 0; i < 990; ++i) masses.push_back(0.9 + static_cast<double>(i) * 0.0001);
    const auto ours = mass_volume_curve(x, unif, masses, x.size(), unif.size(), 2.5);
    const auto ref = naive_mass_volume(x, unif, masses, 2.5);
    ASSERT_EQ(ours.size(), ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(ours[i], ref[i]) << "mass " << i;
}

TEST(MassVolume, MassesThatCannotBeReached) {
    const std::vector<double> x{1.0, 2.0, 3.0};
    // Three scores hold a mass of 1 at most, so 1.5 has no threshold, and without scores no
    // positive mass has one.
    EXPECT_THROW(mass_volume_curve(x, V{1.0}, V{1.5}, 3, 1, 1.0), std::out_of_range);
    EXPECT_THROW(mass_volume_curve(V{}, V{1.0}, V{0.5}, 0, 1, 1.0), std::out_of_range);
    // Mass 1 is reached exactly with three values (3 * (1/3) == 1), at the smallest value.
    EXPECT_EQ(mass_volume_curve(x, V{0.0, 2.0}, V{1.0}, 3, 2, 4.0),
              (std::vector<double>{2.0}));  // u = 1: one uniform score of two at or above it
}

TEST(Conformal, ThresholdsOfWorkedLevels) {
    const std::vector<double> scores{7, 3, 10, 1, 5, 9, 2, 8, 4, 6};
    // Outlier level 1 - p/100 for the percentiles 0, 25, 50, 75, 90, 100.
    const std::vector<double> levels{1.0, 0.75, 0.5, 0.25, 0.1, 0.0};
    // The scores are 1 to 10 shuffled, so the function must order them itself. Lower levels give
    // higher thresholds until 0.25, 0.1 and 0 all meet at the largest score.
    EXPECT_EQ(conformal_thresholds(scores, 10, levels), (std::vector<double>{1, 4, 7, 10, 10, 10}));
    EXPECT_THROW(conformal_thresholds(scores, 10, V{1.5}), std::domain_error);
    // Empty scores are refused only when a level asks for a threshold; with no levels the result
    // is simply empty.
    EXPECT_THROW(conformal_thresholds(V{}, 0, V{0.5}), std::invalid_argument);
    EXPECT_TRUE(conformal_thresholds(V{}, 0, V{}).empty());
    const auto with_nan = conformal_thresholds(V{1.0, std::nan("")}, 2, V{0.5});
    EXPECT_TRUE(std::isnan(with_nan[0]));
}

TEST(Conformal, LevelPositionsOfWorkedScores) {
    const std::vector<double> levels{0, 0.25, 0.5, 0.75, 1};
    const std::vector<double> thresholds{10, 10, 7, 4, 1};
    const std::vector<double> scores{11, 10, 8, 7, 5, 4, 1, 0, std::nan("")};
    // A score takes the first position whose threshold it strictly exceeds: 10 is not above 10 but
    // is above 7, giving 2. Scores 1, 0 and NaN exceed no threshold and fall back to the last
    // position, 4.
    const std::vector<std::int64_t> want{0, 2, 2, 3, 3, 4, 4, 4, 4};
    EXPECT_EQ(conformal_level_positions(thresholds, levels, scores), want);
    EXPECT_THROW(conformal_level_positions(V{}, V{}, V{1.0}), std::out_of_range);
    EXPECT_TRUE(conformal_level_positions(V{}, V{}, V{}).empty());
}

TEST(Conformal, LevelPositionsEqualFlagScanOnUnorderedLevels) {
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> uniform;
    std::vector<double> levels(300);
    std::vector<double> thresholds(300);
    for (auto& a : levels) a = std::round(uniform(gen) * 40.0) / 40.0;
    for (auto& q : thresholds) q = std::round(uniform(gen) * 30.0);
    std::vector<double> scores(6000);
    for (auto& s : scores) s = std::round(uniform(gen) * 32.0) - 1.0;
    const auto ours = conformal_level_positions(thresholds, levels, scores);
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // The last level is the fallback for unflagged scores and also caps the result, because
        // the minimum starts from it.
        double best = levels.back();
        for (std::size_t j = 0; j < levels.size(); ++j) {
            if (scores[i] > thresholds[j]) best = std::min(best, levels[j]);
        }
        // Rounded levels repeat, so several positions can hold the same level; comparing the
        // levels accepts whichever of them was returned.
        ASSERT_EQ(levels[static_cast<std::size_t>(ours[i])], best) << "score " << i;
    }
}

}  // namespace
