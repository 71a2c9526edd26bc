// Item-set and sequence mining over series of coded items.
//
// A series is a list of events: a time tick and the items observed at it (an item-set). Items are
// small non-negative integer codes; the caller keeps the table from codes to its own values.
//
// Item-sets: a series contains an item-set when every item of the set occurs in some event of the
// series. Its matches are counted as disjoint occurrences (the fewest occurrences of any one of its
// items), and the duration of a match is the tick span of the shortest window of events that holds
// every item.
//
// Sequences: a pattern is a list of item-sets; a series matches it when events at strictly
// increasing positions hold the item-sets in order. The earliest such embedding is the match, and
// the inter-arrival time of a step is the tick difference of its two events in that embedding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace divevi::mining {

using Item = std::int32_t;
using ItemSet = std::vector<Item>;  // sorted, without repeats

struct Event {
    std::int64_t tick = 0;
    ItemSet items;  // sorted, without repeats
};
using Series = std::vector<Event>;  // ticks non-decreasing

// Summary of whole-number durations; no values give zeros and NaN for the mean and deviation.
struct Summary {
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t sum = 0;
    std::int64_t count = 0;
    double average = 0.0;
    double sd = 0.0;  // population standard deviation
};
Summary summarize(const std::vector<std::int64_t>& values);

// Makes the items of every event sorted and unique; throws std::invalid_argument for a negative
// item or ticks that go down.
void normalize(Series& s);

// ---- item-sets ---------------------------------------------------------------------------------

struct ItemSetStatistics {
    std::int64_t original_size = 0;  // number of series mined
    std::int64_t multi_match = 0;    // disjoint occurrences summed over the series
    std::int64_t binary_match = 0;   // number of series that contain the item-set
    double coverage = 0.0;           // binary_match / original_size (0 for no series)
    Summary duration;                // shortest matching window, one per containing series
};

struct FrequentItemSet {
    ItemSet items;
    ItemSetStatistics statistics;
};

// Index range [first, last] of the events of the shortest tick window holding every item of `set`
// (the earliest such window on ties); none when an item is missing or the set is empty.
std::optional<std::pair<std::size_t, std::size_t>> shortest_window(const Series& s, const ItemSet& set);

// Number of disjoint occurrences of `set` in `s`: the fewest events holding any one of its items.
std::int64_t occurrences(const Series& s, const ItemSet& set);

ItemSetStatistics item_set_statistics(const std::vector<Series>& data, const ItemSet& set);

// Every non-empty item-set contained in at least min_support * data.size() series (and in at least
// one), of at most max_size items (0: no bound). Ordered by size, then by items.
std::vector<FrequentItemSet> frequent_item_sets(const std::vector<Series>& data, double min_support,
                                                std::size_t max_size = 0);

struct DiscriminatoryItemSet {
    ItemSet items;
    ItemSetStatistics positive;
    ItemSetStatistics negative;
    double lift = 0.0;  // positive coverage / negative coverage; +inf when the negatives never hold it
};

// The frequent item-sets of `positive` whose lift over `negative` is above `min_lift`.
std::vector<DiscriminatoryItemSet> discriminatory_item_sets(const std::vector<Series>& positive,
                                                            const std::vector<Series>& negative,
                                                            double min_support, double min_lift,
                                                            std::size_t max_size = 0);

// ---- sequences ---------------------------------------------------------------------------------

using Pattern = std::vector<ItemSet>;

// Positions of the earliest embedding of `p` in `s`, one per step; none without a match. The empty
// pattern matches every series with no positions.
std::optional<std::vector<std::size_t>> earliest_embedding(const Series& s, const Pattern& p);

struct SequenceStatistics {
    std::int64_t original_size = 0;  // number of series mined
    std::int64_t binary_match = 0;   // number of series that match
    double coverage = 0.0;           // binary_match / original_size (0 for no series)
    std::vector<Summary> inter_arrival;  // one per consecutive pair of steps
};

struct FrequentSequence {
    Pattern pattern;
    SequenceStatistics statistics;
};

SequenceStatistics sequence_statistics(const std::vector<Series>& data, const Pattern& p);

// Every non-empty pattern matched by at least min_support * data.size() series (and by at least
// one), of at most max_length steps and at most max_items items in all (0: no bound). Ordered by
// number of steps, then by the item-sets in order.
std::vector<FrequentSequence> frequent_sequences(const std::vector<Series>& data, double min_support,
                                                 std::size_t max_length = 0, std::size_t max_items = 0);

struct DiscriminatorySequence {
    Pattern pattern;
    SequenceStatistics positive;
    SequenceStatistics negative;
    double lift = 0.0;
};

std::vector<DiscriminatorySequence> discriminatory_sequences(const std::vector<Series>& positive,
                                                             const std::vector<Series>& negative,
                                                             double min_support, double min_lift,
                                                             std::size_t max_length = 0,
                                                             std::size_t max_items = 0);

}  // namespace divevi::mining
