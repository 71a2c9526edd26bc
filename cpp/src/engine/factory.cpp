#include "divevi/engine/factory.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "divevi/memory/huge_pages.hpp"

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
// The differences wrap and the overflow is read off their signs, so that the loop has no branch
// and the compiler turns it into vector instructions.
bool narrow_gaps(const std::int64_t* ticks, std::size_t first, std::size_t last, std::int64_t& lo, std::int64_t& hi) {
    std::uint64_t overflow = 0;  // its sign bit set once a - b left the 64-bit range
    std::int64_t a = std::numeric_limits<std::int64_t>::max(), b = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = first; i < last; ++i) {
        const auto later = static_cast<std::uint64_t>(ticks[i]), earlier = static_cast<std::uint64_t>(ticks[i - 1]);
        const std::uint64_t wrapped = later - earlier;
        // a - b overflows exactly when a and b differ in sign and the result's sign is not a's.
        overflow |= (later ^ earlier) & (later ^ wrapped);
        const auto d = static_cast<std::int64_t>(wrapped);
        a = d < a ? d : a;
        b = d > b ? d : b;
    }
    lo = a;
    hi = b;
    return static_cast<std::int64_t>(overflow) >= 0;
}

// The gaps of consecutive ticks, taken in a part at a time.
class GapScan {
public:
    // Takes in the gaps of ticks[first .. last), each against the tick before it (first >= 1).
    void add(const std::int64_t* ticks, std::size_t first, std::size_t last) {
        std::int64_t lo, hi;
        exact_ = narrow_gaps(ticks, first, last, lo, hi) && exact_;
        lo_ = std::min(lo_, lo);
        hi_ = std::max(hi_, hi);
    }
    // The gaps of all `n` ticks at `ticks`, once every part is in; empty below two ticks.
    std::optional<TickGaps> result(const std::int64_t* ticks, std::size_t n) const {
        if (n < 2) return std::nullopt;
        TickGaps g;
        if (exact_) {
            g.smallest = lo_;
            g.largest = hi_;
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

private:
    std::int64_t lo_ = std::numeric_limits<std::int64_t>::max(), hi_ = std::numeric_limits<std::int64_t>::min();
    bool exact_ = true;
};

}  // namespace

std::optional<TickGaps> tick_gaps(const std::int64_t* ticks, std::size_t n) {
    GapScan scan;
    if (n >= 2) scan.add(ticks, 1, n);
    return scan.result(ticks, n);
}

CopiedTicks copy_ticks(const std::int64_t* ticks, std::size_t n) {
    // Parts of 2 MiB, which stay in the cache between the scan and the copy: the ticks are read
    // from memory once.
    constexpr std::size_t kPart = std::size_t{1} << 18;
    CopiedTicks out{memory::large_buffer<std::int64_t>(n), std::nullopt};
    GapScan scan;
    for (std::size_t first = 0; first < n; first += kPart) {
        const std::size_t last = std::min(n, first + kPart);
        if (last >= 2) scan.add(ticks, std::max<std::size_t>(first, 1), last);
        out.ticks.insert(out.ticks.end(), ticks + first, ticks + last);
    }
    out.gaps = scan.result(out.ticks.data(), n);
    return out;
}

CollectionOfArrays collection_of_arrays(CopiedTicks ticks, Column values, std::optional<TRS> trs) {
    // Ticks in order are exactly those whose smallest gap is not negative.
    const bool sorted = !ticks.gaps || ticks.gaps->smallest >= 0;
    auto& t = ticks.ticks;
    return CollectionOfArrays{
        sorted ? ObservationCollection::make_sorted(std::move(t), std::move(values), std::move(trs))
               : ObservationCollection::make(std::move(t), std::move(values), std::move(trs)),
        ticks.gaps};
}

}  // namespace divevi::engine
