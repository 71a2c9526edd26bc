/*
 * Compares the detection scores with slow reference forms that list every index of a window in a
 * set or scan all pairs. Random prediction and event lists drive the main test, which recomputes
 * overlap, counts, missed failures and weights from the window definitions. The later tests fix
 * exact weights and probe tolerances at the ends of the 64-bit range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "divevi/metrics/detection_scores.hpp"

using namespace divevi::metrics;
using Ints = std::vector<std::int64_t>;

namespace {

// Brute-force forms over explicit index sets, straight from the window definitions.
std::set<std::int64_t> truth_cover(const Ints& g, std::int64_t w) {
    // Each event t covers t - w to t, cut at 0. A set counts an index shared by several windows
    // once, and a negative w leaves the loop empty.
    std::set<std::int64_t> s;
    for (auto t : g)
        for (auto i = std::max<std::int64_t>(t - w, 0); i <= t; ++i) s.insert(i);
    return s;
}

// The mirror of truth_cover: each prediction reaches forward from q to q + w, cut at the last
// index of the sequence.
std::set<std::int64_t> reach_cover(const Ints& p, std::int64_t w, std::int64_t len) {
    std::set<std::int64_t> s;
    for (auto q : p)
        for (auto i = q; i <= std::min(q + w, len - 1); ++i) s.insert(i);
    return s;
}

// Indices come out ascending and without duplicates, and the list may be empty. The reference code
// below relies on that order when it takes the first match.
Ints events(std::mt19937_64& rng, std::int64_t len, double share) {
    std::bernoulli_distribution flag(share);
    Ints out;
    for (std::int64_t i = 0; i < len; ++i)
        if (flag(rng)) out.push_back(i);
    return out;
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool same(const std::vector<double>& a, const std::vector<double>& b) {
    // The sizes must be compared first, since this form of std::equal reads as many elements of b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) { return same(x, y); });
}

}  // namespace

TEST(DetectionScores, AgreeWithIndexSetsOnRandomSequences) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 400; ++round) {
        // The two lengths are drawn apart, so events can lie beyond the end of the predictions and
        // the other way round.
        const std::int64_t lp = 1 + static_cast<std::int64_t>(rng() % 60), lg = 1 + static_cast<std::int64_t>(rng() % 60);
        // The tolerance runs from -2 to 11, so empty windows are tried too. The cast comes before
        // the subtraction to keep it signed.
        const std::int64_t w = static_cast<std::int64_t>(rng() % 14) - 2;
        const auto p = events(rng, lp, 0.15), g = events(rng, lg, 0.1);

        const auto a = truth_cover(g, w), b = reach_cover(p, w, lp);
        std::int64_t both = 0;
        for (auto i : a) both += b.count(i);
        const auto overlap = window_overlap(p, g, w, lp);
        EXPECT_EQ(overlap.both, both);
        // Shared indices are in both set sizes, so they are taken off once.
        EXPECT_EQ(overlap.either, static_cast<std::int64_t>(a.size() + b.size()) - both);

        std::int64_t in_truth = 0, in_reach = 0;
        for (auto q : p) in_truth += a.count(q);
        for (auto t : g) in_reach += b.count(t);
        EXPECT_EQ(predictions_in_truth_windows(p, g, w), in_truth);
        EXPECT_EQ(events_in_reaches(p, g, w, lp), in_reach);

        Ints missed;
        for (auto t : g) {
            bool caught = false;
            // A failure is caught by a prediction up to w before or after it, unlike the one-sided
            // windows above.
            for (auto q : p) caught |= q >= std::max<std::int64_t>(t - w, 0) && q <= std::min(t + w, lg - 1);
            if (!caught) missed.push_back(t);
        }
        EXPECT_EQ(missed_failures(p, g, w, lg), missed);

        const auto weights = change_point_weights(p, g, w, lp);
        ASSERT_EQ(weights.size(), p.size());
        for (std::size_t k = 0; k < p.size(); ++k) {
            const auto q = p[k];
            bool eliminated = false;
            for (auto t : g) {
                // Within the truth window of t the earliest prediction survives and later ones are
                // eliminated. One such event is enough to eliminate q, even if q comes first in
                // another event's window.
                std::int64_t first = -1;
                for (auto r : p)
                    if (r >= std::max<std::int64_t>(t - w, 0) && r <= t && first < 0) first = r;
                eliminated |= first >= 0 && q != first && q >= std::max<std::int64_t>(t - w, 0) && q <= t;
            }
            double expected = std::numeric_limits<double>::quiet_NaN();
            if (!eliminated) {
                // An event ahead takes precedence over one behind. As g ascends, this finds the
                // nearest event ahead, but the next search finds the farthest one behind: for q =
                // 10, w = 5 and events 6 and 9 it picks 6, a lead of -4.
                auto ahead = std::find_if(g.begin(), g.end(), [&](auto t) { return t >= q && t <= std::min(q + w, lp - 1); });
                auto behind = std::find_if(g.begin(), g.end(), [&](auto t) { return t >= std::max<std::int64_t>(q - w, 0) && t <= q; });
                if (ahead != g.end()) {
                    expected = lead_weight(*ahead - q);
                } else if (behind != g.end()) {
                    expected = lead_weight(*behind - q);
                }
            }
            EXPECT_TRUE(same(weights[k], expected)) << "round " << round << " prediction " << q;
        }
    }
}

TEST(DetectionScores, WorkedWeights) {
    // Predictions at 1 and 4; true events at 3 and 11; tolerance 2.
    const auto w = change_point_weights(Ints{1, 4}, Ints{3, 11}, 2, 12);
    // Prediction 1 leads event 3 by 2, and prediction 4 trails it by 1, so the second weight is
    // negative.
    EXPECT_EQ(w, (std::vector<double>{0.7615941559557646, -0.4621171572600098}));
    EXPECT_EQ(missed_failures(Ints{1, 4}, Ints{3, 11}, 2, 12), Ints{11});
    // Three predictions in one truth window: only the first keeps a weight.
    const auto repeated = change_point_weights(Ints{1, 2, 3}, Ints{3}, 3, 10);
    EXPECT_EQ(repeated[0], 0.7615941559557646);
    EXPECT_TRUE(std::isnan(repeated[1]) && std::isnan(repeated[2]));
    // Leads of 2 and -2 are not exact opposites in the last digits. The exact comparison therefore
    // pins the order of the arithmetic in lead_weight as well as its value.
    EXPECT_EQ(lead_weight(-2), -0.7615941559557649);
    EXPECT_EQ(lead_weight(3), 0.9051482536448667);
    EXPECT_EQ(lead_weight(-3), -0.9051482536448664);
}

TEST(DetectionScores, FarBackwardMatchWeighsMinusOne) {
    // e to the 710 is beyond the largest double, so exponentials of this size overflow, yet the
    // weight must still settle at -1.
    EXPECT_EQ(lead_weight(-710), -1.0);
    EXPECT_EQ(lead_weight(std::numeric_limits<std::int64_t>::min() + 1), -1.0);
    const auto w = change_point_weights(Ints{800}, Ints{5}, 1000, 801);
    EXPECT_EQ(w, std::vector<double>{-1.0});
}

TEST(DetectionScores, ExtremeTolerances) {
    const Ints p{2, 9}, g{0, 5, 9};
    const auto huge = std::numeric_limits<std::int64_t>::max();
    const auto whole = window_overlap(p, g, 100, 10);
    // With w at the largest integer, t + w would overflow. A tolerance of 100 already covers all
    // 10 indices, so both calls must agree.
    const auto clamped = window_overlap(p, g, huge, 10);
    EXPECT_EQ(whole.both, clamped.both);
    EXPECT_EQ(whole.either, clamped.either);
    EXPECT_TRUE(same(change_point_weights(p, g, huge, 10), change_point_weights(p, g, 100, 10)));
    // The smallest integer empties every window, although computing t - w directly would overflow
    // for these events.
    const auto none = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(window_overlap(p, g, none, 10).either, 0);
    EXPECT_EQ(predictions_in_truth_windows(p, g, none), 0);
    EXPECT_EQ(missed_failures(p, g, none, 10), g);
    for (double w : change_point_weights(p, g, none, 10)) EXPECT_TRUE(std::isnan(w));
}
