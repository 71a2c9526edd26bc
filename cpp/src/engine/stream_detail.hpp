// Shared pieces of the stream operators.
#pragma once

#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "divevi/engine/stream.hpp"

namespace divevi::engine::streaming::detail {

// a + b held to the 64-bit range: window bounds and deltas around extreme ticks stop at the ends of
// the tick range instead of wrapping.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// State per key, keys kept in order of first appearance.
template <class State>
class KeyedMap {
public:
    State& at(const Value& key) {
        const std::size_t h = hash_value(key);
        auto range = index_.equal_range(h);
        for (auto it = range.first; it != range.second; ++it)
            if (entries_[it->second].first == key) return entries_[it->second].second;
        index_.emplace(h, entries_.size());
        entries_.emplace_back(key, State{});
        return entries_.back().second;
    }
    template <class F>
    void each(F&& f) {
        for (auto& [key, state] : entries_) f(key, state);
    }
    std::size_t size() const { return entries_.size(); }

private:
    std::deque<std::pair<Value, State>> entries_;  // references stay valid as keys are added
    std::unordered_multimap<std::size_t, std::size_t> index_;
};

// Makes a stream that replays a collection of numbers held in memory hand out up to `observations`
// (views into the collection) on each pull by columns, if its blocks are smaller: for a consumer
// that reduces what it reads to much less (a reduction per count window). False, and nothing
// changed, for any other stream.
bool widen_column_blocks(Stream& s, std::size_t observations);

// Most reductions of count windows over a collection in memory that one pull resolves.
inline constexpr std::size_t kMaxReducedPerPull = std::size_t{1} << 20;

// The observations of columns as items, in order.
Batch to_items(const ColumnBatch& columns);

using Operator = std::function<Batch(Batch&&, bool done)>;
// Whether an operator still holds resolved observations back, to hand them out over later pulls.
using Busy = std::function<bool()>;

class OperatorStream final : public Stream {
public:
    OperatorStream(StreamPtr up, std::optional<TRS> trs, Operator op, Busy busy = {})
        : Stream(up->keyed(), std::move(trs)), up_(std::move(up)), op_(std::move(op)), busy_(std::move(busy)) {}

protected:
    // Exhausted once the upstream is and the operator holds nothing back.
    std::pair<Batch, bool> fetch() override {
        auto [items, done] = up_->pull();
        Batch out = op_(std::move(items), done);
        return {std::move(out), done && !(busy_ && busy_())};
    }

private:
    StreamPtr up_;
    Operator op_;
    Busy busy_;
};

inline StreamPtr derive(const StreamPtr& up, std::optional<TRS> trs, Operator op, Busy busy = {}) {
    return std::make_shared<OperatorStream>(up, std::move(trs), std::move(op), std::move(busy));
}

// Most observations an operator that makes observations of its own (resampling) resolves in one
// pull; the rest follow as the stream is pulled again, so memory follows what is taken.
inline constexpr std::size_t kMaxResolvedPerPull = 65536;

// An operator with state per key: `step(state, new observations of the key, done)` returns the
// resolved observations of that key. Keys seen before are stepped even without new observations.
template <class State, class Step>
struct PerKey {
    struct Slot {
        State state;
        std::vector<std::pair<std::int64_t, Value>> fresh;
    };
    std::shared_ptr<KeyedMap<Slot>> slots = std::make_shared<KeyedMap<Slot>>();
    Operator op(Step step) const;
};

template <class State, class Step>
Operator per_key(Step step) {
    return PerKey<State, Step>{}.op(std::move(step));
}

// per_key, and whether any key's state holds observations back (`busy(state)`).
template <class State, class Step, class BusyState>
std::pair<Operator, Busy> per_key_paced(Step step, BusyState busy) {
    PerKey<State, Step> keyed;
    auto slots = keyed.slots;
    return {keyed.op(std::move(step)), [slots, busy = std::move(busy)] {
                bool any = false;
                slots->each([&](const Value&, auto& slot) { any = any || busy(slot.state); });
                return any;
            }};
}

template <class State, class Step>
Operator PerKey<State, Step>::op(Step step) const {
    return [slots = slots, step = std::move(step)](Batch&& items, bool done) mutable {
        // runs of one key (the common case) are looked up once
        Slot* slot = nullptr;
        const Value* last_key = nullptr;
        for (auto& item : items) {
            if (!last_key || !(item.key == *last_key)) {
                slot = &slots->at(item.key);
                last_key = &item.key;
            }
            slot->fresh.emplace_back(item.tick, std::move(item.value));
        }
        Batch out;
        slots->each([&](const Value& key, Slot& s) {
            auto resolved = step(s.state, std::move(s.fresh), done);
            s.fresh.clear();
            out.reserve(out.size() + resolved.size());
            for (auto& [t, v] : resolved) out.push_back(Item{key, t, std::move(v)});
        });
        return out;
    };
}

using Observations = std::vector<std::pair<std::int64_t, Value>>;

}  // namespace divevi::engine::streaming::detail
