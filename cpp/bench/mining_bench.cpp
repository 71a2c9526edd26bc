// Item-set and sequence mining beside plain references: trying every item-set of the alphabet on
// every series, and every pattern of up to three single-item steps. Each benchmark reports its
// time relative to the reference measured in the same run as the counter "ratio_vs_reference".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "divevi/mining/mining.hpp"

#include "bench_common.hpp"

namespace {

using namespace divevi::mining;

// Each event holds a single item and lies 1 to 5 ticks after the one before, so ticks rise
// strictly within a series. With a length of 8 the last tick falls between 8 and 40.
std::vector<Series> data(std::size_t n, int items, int length) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> item(0, items - 1), gap(1, 5);
    std::vector<Series> out(n);
    for (auto& s : out) {
        std::int64_t t = 0;
        for (int i = 0; i < length; ++i) {
            t += gap(rng);
            s.push_back(Event{t, ItemSet{item(rng)}});
        }
    }
    return out;
}

// The items may come from different events of the series; they need not occur together. The binary
// search requires sorted items in each event, which holds for the single-item events made by
// data(). An empty set counts as held.
bool holds_all(const Series& s, const ItemSet& set) {
    for (Item x : set) {
        bool found = false;
        for (const auto& e : s) found = found || std::binary_search(e.items.begin(), e.items.end(), x);
        if (!found) return false;
    }
    return true;
}

void BM_FrequentItemSets(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    const auto d = data(200, items, 8);
    const double support = 0.05;
    divevi::bench::time_against_reference(
        state,
        [&] {
            auto found = frequent_item_sets(d, support);
            benchmark::DoNotOptimize(found.data());
        },
        [&] {
            std::size_t count = 0;
            // Each mask is one item-set, with bit x standing for item x: mask 5 is {0, 2}.
            // Starting at 1 leaves out the empty set, so 8 items give 255 sets and 12 items give
            // 4095. The cost doubles with each further item.
            for (std::uint32_t mask = 1; mask < (1u << items); ++mask) {
                ItemSet set;
                for (int x = 0; x < items; ++x)
                    if (mask & (1u << x)) set.push_back(x);
                std::size_t n = 0;
                for (const auto& s : d) n += holds_all(s, set) ? 1 : 0;
                // 10 is the support of 0.05 times the 200 series; it must change along with either
                // of them.
                if (n >= 10) count += 1;
            }
            benchmark::DoNotOptimize(count);
        });
}

void BM_FrequentSequences(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    const auto d = data(200, items, 10);
    divevi::bench::time_against_reference(
        state,
        [&] {
            auto found = frequent_sequences(d, 0.05, 3, 3);
            benchmark::DoNotOptimize(found.data());
        },
        [&] {
            std::size_t count = 0;
            Pattern p;
            // A value of -1 for b or c means that the step is absent. With 6 items this tries 6 +
            // 36 + 216 = 258 patterns, with 12 items 12 + 144 + 1728 = 1884.
            for (int a = 0; a < items; ++a)
                for (int b = -1; b < items; ++b)
                    for (int c = -1; c < items; ++c) {
                        // A third step without a second would repeat a two-step pattern already
                        // tried, so it is skipped.
                        if (b < 0 && c >= 0) continue;
                        p = {ItemSet{a}};
                        if (b >= 0) p.push_back(ItemSet{b});
                        if (c >= 0) p.push_back(ItemSet{c});
                        std::size_t n = 0;
                        // A series counts once however often the pattern occurs in it, since one
                        // embedding is enough.
                        for (const auto& s : d) n += earliest_embedding(s, p) ? 1 : 0;
                        // The same threshold as above: 0.05 of 200 series.
                        if (n >= 10) count += 1;
                    }
            benchmark::DoNotOptimize(count);
        });
}

}  // namespace

BENCHMARK(BM_FrequentItemSets)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrequentSequences)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond);
