/*
 * Compares the item set and sequence mining functions with exhaustive searches on small random
 * data, and with examples worked by hand. A series is a list of events with a tick and a sorted
 * item list. An item set may be gathered from several events of a window, while a pattern needs a
 * separate, later event for each step. The references enumerate all subsets or patterns over a few
 * items, which is why the random data stay small.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "divevi/mining/mining.hpp"

using namespace divevi::mining;

namespace {

Series random_series(std::mt19937& rng, int items, int max_events, int max_per_event) {
    // Gaps of 0 give events with equal ticks, and an event may have no items at all.
    std::uniform_int_distribution<int> len(0, max_events), per(0, max_per_event), item(0, items - 1), gap(0, 3);
    Series s;
    std::int64_t t = 0;
    for (int n = len(rng); n > 0; --n) {
        Event e;
        t += gap(rng);
        e.tick = t;
        for (int k = per(rng); k > 0; --k) e.items.push_back(item(rng));
        s.push_back(e);
    }
    // Items were drawn in any order and with repeats. The references use std::binary_search and
    // std::includes, which need them sorted.
    normalize(s);
    return s;
}

std::vector<Series> make_random_data(std::mt19937& rng, int n, int items, int max_events, int max_per_event) {
    std::vector<Series> d;
    for (int i = 0; i < n; ++i) d.push_back(random_series(rng, items, max_events, max_per_event));
    return d;
}

// Both ends of the window are included, and each item may come from a different event.
bool contains_all(const Series& s, std::size_t a, std::size_t b, const ItemSet& set) {
    for (Item x : set) {
        bool found = false;
        for (std::size_t i = a; i <= b && !found; ++i) found = std::binary_search(s[i].items.begin(), s[i].items.end(), x);
        if (!found) return false;
    }
    return true;
}

// Every window, by brute force: the shortest span, earliest on ties.
std::optional<std::int64_t> naive_shortest_span(const Series& s, const ItemSet& set) {
    std::optional<std::int64_t> best;
    for (std::size_t a = 0; a < s.size(); ++a)
        for (std::size_t b = a; b < s.size(); ++b)
            if (contains_all(s, a, b, set) && (!best || s[b].tick - s[a].tick < *best)) best = s[b].tick - s[a].tick;
    return best;
}

// Whether the pattern embeds from position `from` on, trying every choice.
bool naive_embeds(const Series& s, const Pattern& p, std::size_t step, std::size_t from) {
    // All steps are placed. The recursion below goes on from i + 1, so two steps never share an
    // event, though their events may have the same tick.
    if (step == p.size()) return true;
    for (std::size_t i = from; i < s.size(); ++i)
        if (std::includes(s[i].items.begin(), s[i].items.end(), p[step].begin(), p[step].end()) &&
            naive_embeds(s, p, step + 1, i + 1))
            return true;
    return false;
}

std::vector<ItemSet> all_nonempty_subsets(int items) {
    std::vector<ItemSet> out;
    // Starting at 1 leaves out the empty set. Bits are read from low to high, so each set is
    // already sorted: mask 5 gives {0, 2}.
    for (int mask = 1; mask < (1 << items); ++mask) {
        ItemSet set;
        for (int x = 0; x < items; ++x)
            if (mask & (1 << x)) set.push_back(x);
        out.push_back(set);
    }
    return out;
}

}  // namespace

TEST(MiningSummary, EmptyAndPopulationDeviation) {
    auto none = summarize({});
    EXPECT_EQ(none.count, 0);
    EXPECT_TRUE(std::isnan(none.average) && std::isnan(none.sd));
    auto s = summarize({2, 4, 4, 4, 5, 5, 7, 9});
    EXPECT_EQ(s.min, 2);
    EXPECT_EQ(s.max, 9);
    EXPECT_EQ(s.sum, 40);
    EXPECT_DOUBLE_EQ(s.average, 5.0);
    // The squared deviations add up to 32, and 32 / 8 = 4 gives 2. Dividing by 7 would give about
    // 2.14.
    EXPECT_DOUBLE_EQ(s.sd, 2.0);
}

TEST(MiningNormalize, RejectsFallingTicksAndNegativeItems) {
    // The tick falls from 5 to 4. Equal ticks are allowed, as the random data show.
    Series falling{{5, {1}}, {4, {2}}};
    EXPECT_THROW(normalize(falling), std::invalid_argument);
    Series negative{{1, {-1}}};
    EXPECT_THROW(normalize(negative), std::invalid_argument);
    Series repeats{{1, {3, 1, 3}}};
    normalize(repeats);
    EXPECT_EQ(repeats[0].items, (ItemSet{1, 3}));
}

TEST(MiningItemSets, ShortestWindowEqualsEveryWindowTried) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        auto s = random_series(rng, 5, 12, 3);
        for (const auto& set : all_nonempty_subsets(5)) {
            auto w = shortest_window(s, set);
            auto naive = naive_shortest_span(s, set);
            ASSERT_EQ(w.has_value(), naive.has_value());
            if (w) {
                // Spans are compared instead of positions, and the next check makes sure that the
                // returned window really holds the set.
                ASSERT_EQ(s[w->second].tick - s[w->first].tick, *naive);
                ASSERT_TRUE(contains_all(s, w->first, w->second, set));
            }
        }
    }
}

TEST(MiningItemSets, FrequentItemSetsEqualBruteForceEnumeration) {
    std::mt19937 rng(11);
    for (double support : {0.0, 0.2, 0.35, 0.5, 1.0}) {
        for (int round = 0; round < 20; ++round) {
            auto data = make_random_data(rng, 9, 6, 6, 2);
            auto mined = frequent_item_sets(data, support);
            std::vector<ItemSet> expected;
            for (const auto& set : all_nonempty_subsets(6)) {
                std::size_t n = 0;
                for (const auto& s : data) n += shortest_window(s, set) ? 1 : 0;
                // A support of 0.35 over 9 series means 3.15, so at least 4 must match. The small
                // allowance absorbs rounding in the product, and n >= 1 keeps absent sets out when
                // the support is 0.
                if (n >= 1 && static_cast<double>(n) >= support * 9 - 1e-9) expected.push_back(set);
            }
            // Results are expected by size first and then in lexicographic order, which lets the
            // lists be compared position by position.
            std::sort(expected.begin(), expected.end(), [](const ItemSet& a, const ItemSet& b) {
                return a.size() != b.size() ? a.size() < b.size() : a < b;
            });
            ASSERT_EQ(mined.size(), expected.size());
            for (std::size_t i = 0; i < mined.size(); ++i) {
                ASSERT_EQ(mined[i].items, expected[i]);
                const auto& st = mined[i].statistics;
                EXPECT_EQ(st.original_size, 9);
                EXPECT_DOUBLE_EQ(st.coverage, static_cast<double>(st.binary_match) / 9.0);
                // There is one shortest duration for each series that contains the set.
                EXPECT_EQ(st.duration.count, st.binary_match);
            }
        }
    }
}

TEST(MiningItemSets, StatisticsOfAHandMadeExample) {
    // a b . a b b ; a ; b
    std::vector<Series> data{{{0, {0}}, {2, {1}}, {10, {0, 1}}, {11, {1}}}, {{0, {0}}}, {{3, {1}}}};
    auto st = item_set_statistics(data, ItemSet{0, 1});
    EXPECT_EQ(st.original_size, 3);
    EXPECT_EQ(st.binary_match, 1);
    EXPECT_EQ(st.multi_match, 2);  // two a's, three b's
    EXPECT_NEAR(st.coverage, 1.0 / 3.0, 1e-15);
    EXPECT_EQ(st.duration.min, 0);  // both in the event at tick 10
    // The last argument limits the set size, so {0} and {1} remain and {0, 1} is left out.
    auto limited = frequent_item_sets(data, 0.0, 1);
    ASSERT_EQ(limited.size(), 2u);
    EXPECT_THROW(frequent_item_sets(data, 1.5), std::invalid_argument);
}

TEST(MiningItemSets, DiscriminatoryKeepsLiftAboveTheBound) {
    std::vector<Series> pos{{{0, {0}}, {1, {1}}}, {{0, {0}}}};
    std::vector<Series> neg{{{0, {1}}}, {{0, {1}}}, {{0, {0}}}, {{0, {2}}}};
    auto d = discriminatory_item_sets(pos, neg, 0.5, 1.0);
    // {0}: 1 vs 1/4 -> 4; {1}: 1/2 vs 1/2 -> 1 (dropped); {0,1}: 1/2 vs 0 -> inf
    ASSERT_EQ(d.size(), 2u);
    // The order is by set and not by lift, so the infinite lift comes second.
    EXPECT_EQ(d[0].items, ItemSet{0});
    EXPECT_DOUBLE_EQ(d[0].lift, 4.0);
    EXPECT_EQ(d[1].items, (ItemSet{0, 1}));
    EXPECT_TRUE(std::isinf(d[1].lift));
}

TEST(MiningSequences, EarliestEmbeddingDecidesLikeEveryChoiceTried) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> steps(1, 3), size(1, 2), item(0, 3);
    for (int round = 0; round < 3000; ++round) {
        auto s = random_series(rng, 4, 8, 2);
        Pattern p;
        for (int k = steps(rng); k > 0; --k) {
            ItemSet set;
            for (int j = size(rng); j > 0; --j) set.push_back(item(rng));
            // Items are drawn independently and may repeat, but std::includes in the reference
            // needs a sorted step.
            std::sort(set.begin(), set.end());
            set.erase(std::unique(set.begin(), set.end()), set.end());
            p.push_back(set);
        }
        // Taking the earliest fitting event for each step leaves the most room for later steps, so
        // it must succeed exactly when some choice of events does.
        ASSERT_EQ(earliest_embedding(s, p).has_value(), naive_embeds(s, p, 0, 0));
    }
}

TEST(MiningSequences, FrequentSequencesEqualBruteForceEnumeration) {
    std::mt19937 rng(5);
    // Every pattern of up to three steps over three items, each step a non-empty subset.
    auto subsets = all_nonempty_subsets(3);
    // Three items have 7 non-empty subsets, so there are 7 + 49 + 343 = 399 patterns.
    std::vector<Pattern> universe;
    for (const auto& a : subsets) {
        universe.push_back({a});
        for (const auto& b : subsets) {
            universe.push_back({a, b});
            for (const auto& c : subsets) universe.push_back({a, b, c});
        }
    }
    for (double support : {0.25, 0.5, 0.75}) {
        for (int round = 0; round < 15; ++round) {
            auto data = make_random_data(rng, 8, 3, 5, 2);
            // The length limit of 3 matches the longest pattern in the universe. A larger limit
            // could return patterns that the expected list cannot contain.
            auto mined = frequent_sequences(data, support, 3);
            std::vector<Pattern> expected;
            for (const auto& p : universe) {
                std::size_t n = 0;
                for (const auto& s : data) n += naive_embeds(s, p, 0, 0) ? 1 : 0;
                if (n >= 1 && static_cast<double>(n) >= support * 8 - 1e-9) expected.push_back(p);
            }
            std::sort(expected.begin(), expected.end(), [](const Pattern& a, const Pattern& b) {
                return a.size() != b.size() ? a.size() < b.size() : a < b;
            });
            ASSERT_EQ(mined.size(), expected.size()) << "support " << support;
            for (std::size_t i = 0; i < mined.size(); ++i) {
                ASSERT_EQ(mined[i].pattern, expected[i]);
                // A pattern of k steps has k - 1 gaps between them, so a single step has none.
                EXPECT_EQ(mined[i].statistics.inter_arrival.size(), mined[i].pattern.size() - 1);
            }
        }
    }
}

TEST(MiningSequences, InterArrivalTimesOfTheEarliestMatch) {
    // a@0 b@5 c@6 ; a@1 a@2 b@4 c@10 ; b@0 a@3
    std::vector<Series> data{{{0, {0}}, {5, {1}}, {6, {2}}}, {{1, {0}}, {2, {0}}, {4, {1}}, {10, {2}}}, {{0, {1}}, {3, {0}}}};
    auto st = sequence_statistics(data, Pattern{{0}, {1}, {2}});
    EXPECT_EQ(st.original_size, 3);
    // The third series has no item 2 and cannot match.
    EXPECT_EQ(st.binary_match, 2);
    ASSERT_EQ(st.inter_arrival.size(), 2u);
    // In the second series the match starts at tick 1, not at the closer tick 2, so the gap to
    // tick 4 is 3.
    EXPECT_EQ(st.inter_arrival[0].min, 3);  // 5 - 0 and 4 - 1
    EXPECT_EQ(st.inter_arrival[0].max, 5);
    EXPECT_EQ(st.inter_arrival[1].sum, 1 + 6);
    EXPECT_DOUBLE_EQ(st.inter_arrival[1].average, 3.5);
    // A support of 1 requires a match in both positive series. Item 0 alone also occurs in the
    // negative one, so its lift is 1 and the strict bound drops it.
    auto d = discriminatory_sequences({data[0], data[1]}, {data[2]}, 1.0, 1.0, 2);
    for (const auto& s : d) EXPECT_GT(s.lift, 1.0);
    // a then b holds in both positives, never in the negative
    EXPECT_TRUE(std::any_of(d.begin(), d.end(), [](const auto& s) { return s.pattern == Pattern{{0}, {1}}; }));
}
