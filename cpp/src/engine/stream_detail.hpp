// Shared pieces of the stream operators.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "divevi/engine/stream.hpp"

namespace divevi::engine::streaming::detail {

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

// The observations of columns as items, in order.
Batch to_items(const ColumnBatch& columns);

using Operator = std::function<Batch(Batch&&, bool done)>;

class OperatorStream final : public Stream {
public:
    OperatorStream(StreamPtr up, std::optional<TRS> trs, Operator op)
        : Stream(up->keyed(), std::move(trs)), up_(std::move(up)), op_(std::move(op)) {}

protected:
    std::pair<Batch, bool> fetch() override {
        auto [items, done] = up_->pull();
        return {op_(std::move(items), done), done};
    }

private:
    StreamPtr up_;
    Operator op_;
};

inline StreamPtr derive(const StreamPtr& up, std::optional<TRS> trs, Operator op) {
    return std::make_shared<OperatorStream>(up, std::move(trs), std::move(op));
}

// An operator with state per key: `step(state, new observations of the key, done)` returns the
// resolved observations of that key. Keys seen before are stepped even without new observations.
template <class State, class Step>
Operator per_key(Step step) {
    struct Slot {
        State state;
        std::vector<std::pair<std::int64_t, Value>> fresh;
    };
    auto slots = std::make_shared<KeyedMap<Slot>>();
    return [slots, step = std::move(step)](Batch&& items, bool done) mutable {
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
