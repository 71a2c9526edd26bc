#include "divevi/engine/factory.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace divevi::engine {

std::shared_ptr<const MultiSeries> multi_from_observations(const std::vector<std::pair<Value, Observation>>& keyed) {
    std::vector<const Value*> keys;
    std::vector<ObservationBuilder> builders;
    std::unordered_multimap<std::size_t, std::size_t> index;  // key hash -> position
    for (const auto& [key, observation] : keyed) {
        const std::size_t h = hash_value(key);
        std::size_t at = keys.size();
        for (auto [it, last] = index.equal_range(h); it != last; ++it) {
            if (*keys[it->second] == key) {
                at = it->second;
                break;
            }
        }
        if (at == keys.size()) {
            index.emplace(h, at);
            keys.push_back(&key);
            builders.emplace_back();
        }
        builders[at].add(observation);
    }
    auto out = std::make_shared<MultiSeries>();
    for (std::size_t k = 0; k < keys.size(); ++k) out->put(*keys[k], builders[k].result());
    return out;
}

namespace {

// Gaps of ticks[first .. last) (each against the tick before it) in 64 bits; false when one overflows.
bool narrow_gaps(const std::int64_t* ticks, std::size_t first, std::size_t last, std::int64_t& lo, std::int64_t& hi) {
    bool overflow = false;
    std::int64_t a = std::numeric_limits<std::int64_t>::max(), b = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = first; i < last; ++i) {
        std::int64_t d;
        overflow |= __builtin_sub_overflow(ticks[i], ticks[i - 1], &d);
        a = d < a ? d : a;
        b = d > b ? d : b;
    }
    lo = a;
    hi = b;
    return !overflow;
}

}  // namespace

std::optional<TickGaps> tick_gaps(const std::int64_t* ticks, std::size_t n) {
    if (n < 2) return std::nullopt;
    struct Part {
        std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
        bool exact = true;
    };
    constexpr std::size_t grain = std::size_t{1} << 16;
    const Part whole = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(1, n, grain), Part{},
        [&](const tbb::blocked_range<std::size_t>& r, Part p) {
            std::int64_t lo, hi;
            p.exact = narrow_gaps(ticks, r.begin(), r.end(), lo, hi) && p.exact;
            p.lo = std::min(p.lo, lo);
            p.hi = std::max(p.hi, hi);
            return p;
        },
        [](Part a, const Part& b) {
            a.lo = std::min(a.lo, b.lo);
            a.hi = std::max(a.hi, b.hi);
            a.exact = a.exact && b.exact;
            return a;
        });
    TickGaps g;
    if (whole.exact) {
        g.smallest = whole.lo;
        g.largest = whole.hi;
        return g;
    }
    // Ticks further apart than 64 bits hold: the differences again, in 128 bits.
    g.smallest = g.largest = WideTick(ticks[1]) - ticks[0];
    for (std::size_t i = 2; i < n; ++i) {
        const WideTick d = WideTick(ticks[i]) - ticks[i - 1];
        if (d < g.smallest) g.smallest = d;
        if (d > g.largest) g.largest = d;
    }
    return g;
}

}  // namespace divevi::engine
