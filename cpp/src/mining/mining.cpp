/*
 * Mines series of ticked events holding item codes for frequent item-sets and sequences, then
 * picks those more common in a positive collection than in a negative one. Both miners search
 * depth first, carrying the ids of the matching series, and then measure each pattern they found
 * over just those series. The discriminatory functions mine the positive data and measure the
 * results on the negative data. Everything relies on sorted, duplicate-free, non-negative items
 * and ticks that do not go down, which normalize establishes, so raw series must pass through it
 * first.
 */
#include "divevi/mining/mining.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace divevi::mining {

namespace {

// Both ranges must be ascending; an empty set is held by every event.
bool holds(const ItemSet& items, const ItemSet& set) {
    return std::includes(items.begin(), items.end(), set.begin(), set.end());
}

bool has(const ItemSet& items, Item x) { return std::binary_search(items.begin(), items.end(), x); }

// Smallest count of series that a support of `min_support` asks for; at least one.
std::size_t needed(double min_support, std::size_t n) {
    // The negated comparison also rejects NaN, for which every comparison is false.
    if (!(min_support >= 0.0) || min_support > 1.0) {
        throw std::invalid_argument("the minimum support must lie between 0 and 1");
    }
    // The 1e-9 absorbs rounding: 0.07 * 100 comes out just above 7 and would otherwise be raised
    // to 8. A real fraction still rounds up, so 0.5 of 5 series asks for 3.
    const double want = std::ceil(min_support * static_cast<double>(n) - 1e-9);
    // Without the floor of one, a support of 0 would admit codes that no series holds, since
    // tables indexed by code have empty entries in the gaps.
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0, want)));
}

double ratio(std::int64_t part, std::int64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// A pattern absent from the negative side gets infinite lift and passes every finite threshold.
// Coverages of 0.6 and 0.2 give 3.
double lift_of(double positive, double negative) {
    if (negative == 0.0) return positive == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    return positive / negative;
}

}  // namespace

// The spread is the population form, divided by the count: {1, 3} gives average 2 and sd 1.
// Without values, average and sd are NaN and the other fields keep their defaults.
Summary summarize(const std::vector<std::int64_t>& values) {
    Summary s;
    s.count = static_cast<std::int64_t>(values.size());
    if (values.empty()) {
        s.average = std::numeric_limits<double>::quiet_NaN();
        s.sd = std::numeric_limits<double>::quiet_NaN();
        return s;
    }
    s.min = *std::min_element(values.begin(), values.end());
    s.max = *std::max_element(values.begin(), values.end());
    for (auto v : values) s.sum += v;
    s.average = static_cast<double>(s.sum) / static_cast<double>(s.count);
    double squares = 0.0;
    for (auto v : values) {
        const double d = static_cast<double>(v) - s.average;
        squares += d * d;
    }
    s.sd = std::sqrt(squares / static_cast<double>(s.count));
    return s;
}

// Works in place and throws at the first bad event, with the earlier events already normalized.
// Equal neighbouring ticks are accepted.
void normalize(Series& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto& items = s[i].items;
        std::sort(items.begin(), items.end());
        items.erase(std::unique(items.begin(), items.end()), items.end());
        // After sorting, the front is the smallest code, so one test covers the event. The miners
        // use codes as vector indices, which a negative one would break.
        if (!items.empty() && items.front() < 0) throw std::invalid_argument("item codes must not be negative");
        if (i > 0 && s[i].tick < s[i - 1].tick) throw std::invalid_argument("the ticks of a series must not go down");
    }
}

// ---- item-sets ---------------------------------------------------------------------------------

std::optional<std::pair<std::size_t, std::size_t>> shortest_window(const Series& s, const ItemSet& set) {
    // An empty set counts as covered from the start, so without this exit the inner loop below
    // would push left past the end.
    if (set.empty()) return std::nullopt;
    // count[k] is the number of events in the window holding set[k]; covered is the number of
    // non-zero counts. It can reach set.size() only when set has no duplicates, because slot finds
    // just the first of equal items.
    std::vector<std::size_t> count(set.size(), 0);
    std::size_t covered = 0;
    std::optional<std::pair<std::size_t, std::size_t>> best;
    auto slot = [&](Item x) {
        auto it = std::lower_bound(set.begin(), set.end(), x);
        return (it != set.end() && *it == x) ? static_cast<std::ptrdiff_t>(it - set.begin()) : std::ptrdiff_t{-1};
    };
    std::size_t left = 0;
    for (std::size_t right = 0; right < s.size(); ++right) {
        for (Item x : s[right].items) {
            auto k = slot(x);
            if (k >= 0 && count[static_cast<std::size_t>(k)]++ == 0) ++covered;
        }
        // Shrinks from the left while all items remain inside. For ticks 0, 5, 6 with items {1},
        // {2}, {1} and the set {1, 2}, it records positions 0 to 1 (width 5), then 1 to 2 (width
        // 1). Among equal widths the earliest window stays.
        while (covered == set.size()) {
            if (!best || s[right].tick - s[left].tick < s[best->second].tick - s[best->first].tick) {
                best = std::make_pair(left, right);
            }
            for (Item x : s[left].items) {
                auto k = slot(x);
                if (k >= 0 && --count[static_cast<std::size_t>(k)] == 0) --covered;
            }
            ++left;
        }
    }
    return best;
}

// Counts the events that hold the rarest item of the set: with item 1 in three events and item 2
// in two, the result is 2, however far apart they lie.
std::int64_t occurrences(const Series& s, const ItemSet& set) {
    if (set.empty()) return 0;
    std::int64_t fewest = std::numeric_limits<std::int64_t>::max();
    for (Item x : set) {
        std::int64_t n = 0;
        for (const auto& e : s) n += has(e.items, x) ? 1 : 0;
        fewest = std::min(fewest, n);
    }
    return fewest;
}

namespace {

// Statistics of `set` over the series of `data` listed in `candidates` (those that may hold it).
ItemSetStatistics item_set_statistics_over(const std::vector<Series>& data, const ItemSet& set,
                                           const std::vector<std::size_t>& candidates) {
    // Coverage is divided by the size of data, not by the number of candidates, so a shorter
    // candidate list changes nothing as long as it leaves out no matching series.
    ItemSetStatistics st;
    st.original_size = static_cast<std::int64_t>(data.size());
    std::vector<std::int64_t> durations;
    for (std::size_t sid : candidates) {
        const Series& s = data[sid];
        auto w = shortest_window(s, set);
        if (!w) continue;
        ++st.binary_match;
        st.multi_match += occurrences(s, set);
        durations.push_back(s[w->second].tick - s[w->first].tick);
    }
    st.coverage = ratio(st.binary_match, st.original_size);
    st.duration = summarize(durations);
    return st;
}

std::vector<std::size_t> every_series(std::size_t n) {
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    return all;
}

}  // namespace

ItemSetStatistics item_set_statistics(const std::vector<Series>& data, const ItemSet& set) {
    return item_set_statistics_over(data, set, every_series(data.size()));
}

std::vector<FrequentItemSet> frequent_item_sets(const std::vector<Series>& data, double min_support,
                                                std::size_t max_size) {
    const std::size_t need = needed(min_support, data.size());
    // Vertical form: for every item, the ascending ids of the series that hold it.
    std::vector<std::vector<std::size_t>> holders;
    // Ids are visited in ascending order and an item counts once per series, so each holders list
    // is sorted without repeats, as set_intersection needs, and its length is the item's support
    // count.
    for (std::size_t sid = 0; sid < data.size(); ++sid) {
        ItemSet seen;
        for (const auto& e : data[sid]) seen.insert(seen.end(), e.items.begin(), e.items.end());
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (Item x : seen) {
            if (static_cast<std::size_t>(x) >= holders.size()) holders.resize(static_cast<std::size_t>(x) + 1);
            holders[static_cast<std::size_t>(x)].push_back(sid);
        }
    }
    std::vector<std::pair<Item, std::vector<std::size_t>>> singles;
    for (std::size_t x = 0; x < holders.size(); ++x) {
        if (holders[x].size() >= need) singles.emplace_back(static_cast<Item>(x), holders[x]);
    }
    std::vector<std::pair<ItemSet, std::vector<std::size_t>>> found;
    ItemSet prefix;
    // tail lists the items that can extend prefix, each with the series holding prefix and that
    // item. Joining an item just with later ones keeps prefix ascending and yields each set once:
    // {1}, {1, 2}, {1, 2, 3}, {1, 3}, {2}, {2, 3}, {3}.
    std::function<void(const std::vector<std::pair<Item, std::vector<std::size_t>>>&)> grow =
        [&](const std::vector<std::pair<Item, std::vector<std::size_t>>>& tail) {
            for (std::size_t i = 0; i < tail.size(); ++i) {
                prefix.push_back(tail[i].first);
                found.emplace_back(prefix, tail[i].second);
                if (max_size == 0 || prefix.size() < max_size) {
                    std::vector<std::pair<Item, std::vector<std::size_t>>> next;
                    for (std::size_t j = i + 1; j < tail.size(); ++j) {
                        std::vector<std::size_t> both;
                        // The common ids are the series holding prefix and both items: {0, 2, 3}
                        // and {2, 3, 5} leave {2, 3}. A set below the need is dropped with all its
                        // supersets, which cannot have more holders.
                        std::set_intersection(tail[i].second.begin(), tail[i].second.end(), tail[j].second.begin(),
                                              tail[j].second.end(), std::back_inserter(both));
                        if (both.size() >= need) next.emplace_back(tail[j].first, std::move(both));
                    }
                    if (!next.empty()) grow(next);
                }
                prefix.pop_back();
            }
        };
    grow(singles);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    std::vector<FrequentItemSet> out;
    out.reserve(found.size());
    for (auto& [set, holders_of_set] : found) {
        auto st = item_set_statistics_over(data, set, holders_of_set);
        out.push_back(FrequentItemSet{std::move(set), std::move(st)});
    }
    return out;
}

// Candidates come from the positive data alone, so a set frequent just in the negative data is not
// reported. The lift must exceed min_lift strictly: with min_lift 1, equal coverages are dropped.
std::vector<DiscriminatoryItemSet> discriminatory_item_sets(const std::vector<Series>& positive,
                                                            const std::vector<Series>& negative,
                                                            double min_support, double min_lift,
                                                            std::size_t max_size) {
    std::vector<DiscriminatoryItemSet> out;
    for (auto& f : frequent_item_sets(positive, min_support, max_size)) {
        auto neg = item_set_statistics(negative, f.items);
        const double lift = lift_of(f.statistics.coverage, neg.coverage);
        if (lift > min_lift) out.push_back(DiscriminatoryItemSet{std::move(f.items), std::move(f.statistics), neg, lift});
    }
    return out;
}

// ---- sequences ---------------------------------------------------------------------------------

namespace {

// First position at or after `from` whose event holds `set`; s.size() when there is none.
std::size_t next_holding(const Series& s, std::size_t from, const ItemSet& set) {
    for (std::size_t i = from; i < s.size(); ++i) {
        if (holds(s[i].items, set)) return i;
    }
    return s.size();
}

}  // namespace

// Each step takes the first fitting event after the previous step's event. Choosing early leaves
// the most events for later steps, so this fails just when no embedding exists. Steps need
// different events, though their ticks may be equal; an empty pattern matches with no positions.
std::optional<std::vector<std::size_t>> earliest_embedding(const Series& s, const Pattern& p) {
    std::vector<std::size_t> at;
    at.reserve(p.size());
    std::size_t from = 0;
    for (const auto& step : p) {
        const std::size_t i = next_holding(s, from, step);
        if (i == s.size()) return std::nullopt;
        at.push_back(i);
        from = i + 1;
    }
    return at;
}

namespace {

SequenceStatistics sequence_statistics_over(const std::vector<Series>& data, const Pattern& p,
                                            const std::vector<std::size_t>& candidates) {
    SequenceStatistics st;
    st.original_size = static_cast<std::int64_t>(data.size());
    // Guards the unsigned subtraction, which would wrap for an empty pattern.
    const std::size_t steps = p.empty() ? 0 : p.size() - 1;
    std::vector<std::vector<std::int64_t>> gaps(steps);
    for (std::size_t sid : candidates) {
        const Series& s = data[sid];
        auto at = earliest_embedding(s, p);
        if (!at) continue;
        ++st.binary_match;
        // Gaps follow the earliest embedding, not the tightest: with item 1 at ticks 0 and 8 and
        // item 2 at tick 10, the pattern {1}, {2} records 10.
        for (std::size_t k = 0; k < steps; ++k) gaps[k].push_back(s[(*at)[k + 1]].tick - s[(*at)[k]].tick);
    }
    st.coverage = ratio(st.binary_match, st.original_size);
    for (const auto& g : gaps) st.inter_arrival.push_back(summarize(g));
    return st;
}

}  // namespace

SequenceStatistics sequence_statistics(const std::vector<Series>& data, const Pattern& p) {
    return sequence_statistics_over(data, p, every_series(data.size()));
}

namespace {

// One series that matches the pattern grown so far: where the steps before the last one end in
// their earliest embedding, and where the last step stands.
struct Projection {
    std::size_t sid;
    std::ptrdiff_t before_last;  // -1 for a one-step pattern
    std::size_t last;
};

// Extends patterns from stored positions instead of matching each one from the start. pattern and
// items are shared by the whole recursion, so every change made before a nested call is undone
// after it. data is a reference and must outlive the object.
struct SequenceGrowth {
    const std::vector<Series>& data;
    std::size_t need;
    // Limits on the steps and on the items over all steps; 0 means no limit.
    std::size_t max_length;
    std::size_t max_items;
    Pattern pattern;
    std::size_t items = 0;
    std::vector<std::pair<Pattern, std::vector<std::size_t>>> found;

    // Expects a non-empty, frequent pattern and one projection for each series matching it.
    // Removing a pattern's last item gives its one parent, so no pattern is reached twice.
    void grow(const std::vector<Projection>& projected) {
        std::vector<std::size_t> sids;
        sids.reserve(projected.size());
        for (const auto& p : projected) sids.push_back(p.sid);
        found.emplace_back(pattern, std::move(sids));
        if (max_items != 0 && items >= max_items) return;
        // New item in the last item-set: items above its largest one, searched after the steps before it.
        {
            // This reference is read just while collect runs; the changes to pattern further down
            // may invalidate it.
            const ItemSet& last = pattern.back();
            std::vector<std::pair<Item, std::vector<Projection>>> by_item;
            collect(projected, by_item, [&](const Projection& p, auto&& visit) {
                const Series& s = data[p.sid];
                ItemSet seen;
                // The enlarged set may stand later than the old one: with events {1} and {1, 2},
                // {1} stands at 0 but {1, 2} at 1. The steps before it do not move, so before_last
                // is carried over.
                for (std::size_t i = static_cast<std::size_t>(p.before_last + 1); i < s.size(); ++i) {
                    if (!holds(s[i].items, last)) continue;
                    for (Item y : s[i].items) {
                        // Larger items alone keep the set ascending and build {1, 2} from {1}, not
                        // again from {2}. seen keeps the first event for y, so the embedding stays
                        // the earliest.
                        if (y <= last.back() || has(seen, y)) continue;
                        seen.insert(std::upper_bound(seen.begin(), seen.end(), y), y);
                        visit(y, Projection{p.sid, p.before_last, i});
                    }
                }
            });
            for (auto& [y, next] : by_item) {
                pattern.back().push_back(y);
                ++items;
                grow(next);
                --items;
                pattern.back().pop_back();
            }
        }
        // New step after the last one.
        if (max_length == 0 || pattern.size() < max_length) {
            std::vector<std::pair<Item, std::vector<Projection>>> by_item;
            collect(projected, by_item, [&](const Projection& p, auto&& visit) {
                const Series& s = data[p.sid];
                ItemSet seen;
                // Starting past p.last puts the new step in a later event; the old last position
                // becomes before_last.
                for (std::size_t i = p.last + 1; i < s.size(); ++i) {
                    for (Item x : s[i].items) {
                        if (has(seen, x)) continue;
                        seen.insert(std::upper_bound(seen.begin(), seen.end(), x), x);
                        visit(x, Projection{p.sid, static_cast<std::ptrdiff_t>(p.last), i});
                    }
                }
            });
            for (auto& [x, next] : by_item) {
                pattern.push_back(ItemSet{x});
                ++items;
                grow(next);
                --items;
                pattern.pop_back();
            }
        }
    }

    // Groups the projections that every series offers, by item, keeping the items whose series
    // reach the support; items in ascending order.
    template <class Scan>
    void collect(const std::vector<Projection>& projected, std::vector<std::pair<Item, std::vector<Projection>>>& out,
                 Scan scan) {
        // scan must visit an item at most once per series; a list's length is then its number of
        // series and can be compared with need.
        std::vector<std::vector<Projection>> by_code;
        for (const auto& p : projected) {
            scan(p, [&](Item x, Projection q) {
                if (static_cast<std::size_t>(x) >= by_code.size()) by_code.resize(static_cast<std::size_t>(x) + 1);
                by_code[static_cast<std::size_t>(x)].push_back(q);
            });
        }
        for (std::size_t x = 0; x < by_code.size(); ++x) {
            if (by_code[x].size() >= need) out.emplace_back(static_cast<Item>(x), std::move(by_code[x]));
        }
    }
};

}  // namespace

std::vector<FrequentSequence> frequent_sequences(const std::vector<Series>& data, double min_support,
                                                 std::size_t max_length, std::size_t max_items) {
    SequenceGrowth g{data, needed(min_support, data.size()), max_length, max_items, {}, 0, {}};
    std::vector<Projection> all;
    // These seeds stand for the empty pattern; the scan below reads just their sid, so the 0 is no
    // real position.
    for (std::size_t sid = 0; sid < data.size(); ++sid) all.push_back(Projection{sid, -1, 0});
    // First steps: the earliest event of every item in every series.
    std::vector<std::pair<Item, std::vector<Projection>>> firsts;
    g.collect(all, firsts, [&](const Projection& p, auto&& visit) {
        const Series& s = data[p.sid];
        ItemSet seen;
        for (std::size_t i = 0; i < s.size(); ++i) {
            for (Item x : s[i].items) {
                if (has(seen, x)) continue;
                seen.insert(std::upper_bound(seen.begin(), seen.end(), x), x);
                visit(x, Projection{p.sid, -1, i});
            }
        }
    });
    for (auto& [x, projected] : firsts) {
        g.pattern = Pattern{ItemSet{x}};
        g.items = 1;
        g.grow(projected);
    }
    // Fewer steps come first, whatever their items: one step of three items precedes two steps of
    // one item each.
    std::sort(g.found.begin(), g.found.end(), [](const auto& a, const auto& b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    std::vector<FrequentSequence> out;
    out.reserve(g.found.size());
    for (auto& [p, sids] : g.found) {
        // Growth keeps just the last two positions, so the full embedding is found again here,
        // over the matching series alone.
        auto st = sequence_statistics_over(data, p, sids);
        out.push_back(FrequentSequence{std::move(p), std::move(st)});
    }
    return out;
}

// Matching respects the order of steps on both sides. With 3 of 4 positive and 1 of 4 negative
// series matching, the lift is 0.75 / 0.25 = 3.
std::vector<DiscriminatorySequence> discriminatory_sequences(const std::vector<Series>& positive,
                                                             const std::vector<Series>& negative,
                                                             double min_support, double min_lift,
                                                             std::size_t max_length, std::size_t max_items) {
    std::vector<DiscriminatorySequence> out;
    for (auto& f : frequent_sequences(positive, min_support, max_length, max_items)) {
        auto neg = sequence_statistics(negative, f.pattern);
        const double lift = lift_of(f.statistics.coverage, neg.coverage);
        if (lift > min_lift) out.push_back(DiscriminatorySequence{std::move(f.pattern), std::move(f.statistics), neg, lift});
    }
    return out;
}

}  // namespace divevi::mining
