// Temporal joins and interval joins of two streams, key by key.
#include <algorithm>
#include <deque>
#include <limits>
#include <set>

#include "divevi/engine/stream.hpp"
#include "stream_detail.hpp"

namespace divevi::engine::streaming {

namespace {

using detail::Observations;

// The observations of one side of one key seen so far, in tick order.
struct Side {
    // The two vectors run in parallel, so every insertion and removal has to touch both at the
    // same position.
    std::vector<std::int64_t> ticks;
    std::vector<Value> values;

    void add(std::int64_t t, Value v) {
        // Inserting after equal ticks keeps observations of one tick in order of arrival.
        const auto i = std::upper_bound(ticks.begin(), ticks.end(), t) - ticks.begin();
        ticks.insert(ticks.begin() + i, t);
        values.insert(values.begin() + i, std::move(v));
    }
    // The half-open index range of the observations at t; when there are none, both ends are the
    // position where t would go.
    std::pair<std::size_t, std::size_t> at(std::int64_t t) const {
        return {static_cast<std::size_t>(std::lower_bound(ticks.begin(), ticks.end(), t) - ticks.begin()),
                static_cast<std::size_t>(std::upper_bound(ticks.begin(), ticks.end(), t) - ticks.begin())};
    }
    CollectionPtr range(std::size_t first, std::size_t last) const {
        Observations obs;
        for (std::size_t i = first; i < last; ++i) obs.emplace_back(ticks[i], values[i]);
        return collection_of(obs);
    }
    // Drops what lies before `tick`, keeping the last `keep` observations before it.
    void forget_before(double tick, std::size_t keep) {
        // The bound is a double because it may be infinite. With ticks 1, 3, 5, 7, a bound of 6
        // and keep = 1, the ticks 5 and 7 stay.
        auto i = static_cast<std::size_t>(std::lower_bound(ticks.begin(), ticks.end(), tick,
                                                           [](std::int64_t t, double x) { return static_cast<double>(t) < x; }) -
                                          ticks.begin());
        i = i > keep ? i - keep : 0;
        ticks.erase(ticks.begin(), ticks.begin() + static_cast<std::ptrdiff_t>(i));
        values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The tick up to which this side is complete.
    double reach(bool done) const {
        // A finished side holds nothing back. Otherwise completeness ends at the last tick seen,
        // and a side without observations resolves nothing.
        if (done) return std::numeric_limits<double>::infinity();
        return ticks.empty() ? -std::numeric_limits<double>::infinity() : static_cast<double>(ticks.back());
    }
};

// Gives the interpolator up to `history` observations before the tick and up to `future` after it;
// near the ends it may get fewer or none. Without a function the fill is a null value.
Value fill(const Interpolator& in, const Side& side, std::int64_t tick) {
    if (!in.fn) return Value();
    const auto [i, j] = side.at(tick);
    const std::size_t first = i > in.history ? i - in.history : 0;
    const std::size_t last = std::min(side.ticks.size(), j + in.future);
    return in.fn(side.range(first, i), side.range(j, last), tick);
}

// What `since` means depends on the join: Join keeps the tick up to which it has given results,
// IntervalJoin the latest left tick.
struct KeyState {
    Side left, right;
    double since = -std::numeric_limits<double>::infinity();
    std::deque<std::pair<std::int64_t, Value>> anchors;  // interval joins
};

// Pulls both inputs together, files the items under their key and lets the subclass's step() turn
// the state of each key into results. The stream ends once both inputs have ended.
class TwoSided : public Stream {
public:
    // The base class is initialised first, so left->keyed() is read before left is moved from.
    TwoSided(StreamPtr left, StreamPtr right) : Stream(left->keyed(), std::nullopt), left_(std::move(left)), right_(std::move(right)) {}

protected:
    std::pair<Batch, bool> fetch() override {
        auto [l, left_done] = left_->pull();
        auto [r, right_done] = right_->pull();
        for (auto& item : l) {
            KeyState& s = states_.at(item.key);
            // arrived() must see the value before the next line moves it into the left side.
            arrived(s, item.tick, item.value);
            s.left.add(item.tick, std::move(item.value));
        }
        for (auto& item : r) states_.at(item.key).right.add(item.tick, std::move(item.value));
        Batch out;
        // Every key is stepped, even without new items, because the end of one input can release
        // ticks that were waiting.
        states_.each([&](const Value& key, KeyState& s) {
            for (auto& [t, v] : step(s, left_done, right_done)) out.push_back(Item{key, t, std::move(v)});
        });
        return {std::move(out), left_done && right_done};
    }
    virtual void arrived(KeyState&, std::int64_t, const Value&) {}
    virtual Observations step(KeyState& s, bool left_done, bool right_done) = 0;

private:
    StreamPtr left_, right_;
    detail::KeyedMap<KeyState> states_;
};

class Join final : public TwoSided {
public:
    Join(StreamPtr l, StreamPtr r, JoinKind kind, BinaryFn f, Interpolator fill_left, Interpolator fill_right)
        : TwoSided(std::move(l), std::move(r)), kind_(kind), f_(std::move(f)), fill_left_(std::move(fill_left)),
          fill_right_(std::move(fill_right)) {}

protected:
    Observations step(KeyState& s, bool left_done, bool right_done) override {
        // A tick can be joined only when both sides are known up to it. With the left side at 10
        // and the right at 7, the left ticks 8 to 10 wait.
        const double horizon = std::min(s.left.reach(left_done), s.right.reach(right_done));
        // The set gives each tick once and in rising order, even if it occurs on both sides or
        // several times on one.
        std::set<std::int64_t> ticks;
        for (const auto* side : {&s.left, &s.right})
            for (std::int64_t t : side->ticks)
                if (static_cast<double>(t) > s.since && static_cast<double>(t) <= horizon) ticks.insert(t);
        Observations out;
        for (std::int64_t t : ticks) {
            const auto [l0, l1] = s.left.at(t);
            const auto [r0, r1] = s.right.at(t);
            const bool has_left = l1 > l0, has_right = r1 > r0;
            switch (kind_) {
                case JoinKind::Inner:
                    // Here `continue` leaves the switch and moves on to the next tick.
                    if (!has_left || !has_right) continue;
                    break;
                case JoinKind::Left:
                    if (!has_left) continue;
                    break;
                case JoinKind::LeftOuter:
                    // Keeps only left ticks without a right partner; RightOuter below is the
                    // mirror image.
                    if (!has_left || has_right) continue;
                    break;
                case JoinKind::Right:
                    if (!has_right) continue;
                    break;
                case JoinKind::RightOuter:
                    if (!has_right || has_left) continue;
                    break;
                case JoinKind::Full:
                    break;
            }
            std::vector<Value> lv(s.left.values.begin() + static_cast<std::ptrdiff_t>(l0), s.left.values.begin() + static_cast<std::ptrdiff_t>(l1));
            std::vector<Value> rv(s.right.values.begin() + static_cast<std::ptrdiff_t>(r0), s.right.values.begin() + static_cast<std::ptrdiff_t>(r1));
            // Only a side with nothing at this tick is filled, with a single value, so the product
            // below is never empty.
            if (lv.empty()) lv.push_back(fill(fill_left_, s.left, t));
            if (rv.empty()) rv.push_back(fill(fill_right_, s.right, t));
            // All pairs at the tick are combined: two left and three right values give six
            // results.
            for (const auto& a : lv)
                for (const auto& b : rv) out.emplace_back(t, f_(a, b));
        }
        // Infinity is not stored in `since`; once both sides have ended, the last joined tick
        // takes its place. The maximum keeps `since` from moving back.
        if (horizon != std::numeric_limits<double>::infinity()) {
            s.since = std::max(s.since, horizon);
        } else if (!ticks.empty()) {
            s.since = static_cast<double>(*ticks.rbegin());
        }
        // what is resolved is needed only as the history of ticks still to come
        s.left.forget_before(s.since, fill_left_.history + 1);
        s.right.forget_before(s.since, fill_right_.history + 1);
        return out;
    }

private:
    JoinKind kind_;
    BinaryFn f_;
    Interpolator fill_left_, fill_right_;
};

class IntervalJoin final : public TwoSided {
public:
    // In this class left_ and right_ are distances in ticks; they hide the base class's private
    // streams of the same names.
    IntervalJoin(StreamPtr l, StreamPtr r, FilterFn pick, std::int64_t left_delta, std::int64_t right_delta)
        : TwoSided(std::move(l), std::move(r)), pick_(std::move(pick)), left_(left_delta), right_(right_delta) {}

protected:
    void arrived(KeyState& s, std::int64_t t, const Value& v) override {
        // Only left values that `pick` accepts become anchors, but every left tick moves `since`
        // on.
        if (pick_(v)) s.anchors.emplace_back(t, v);
        s.since = std::max(s.since, static_cast<double>(t));  // the latest left tick
    }
    Observations step(KeyState& s, bool, bool right_done) override {
        s.left.ticks.clear();  // the anchors hold what is needed of the left side
        s.left.values.clear();
        const double reach = s.right.reach(right_done);
        Observations out;
        // The comparison is strict because more right observations may arrive at the last tick
        // seen. An anchor at 10 with a right distance of 5 waits for a right tick of 16 or the end
        // of the input.
        while (!s.anchors.empty() && static_cast<double>(detail::saturating_add(s.anchors.front().first, right_)) < reach) {
            auto [a, v] = std::move(s.anchors.front());
            s.anchors.pop_front();
            // Both ends are inclusive: an anchor at 10 with distances 3 and 5 takes the right
            // ticks 7 to 15. The saturating sums keep the bounds from wrapping at the limits of
            // the tick range.
            const auto lo = static_cast<std::size_t>(
                std::lower_bound(s.right.ticks.begin(), s.right.ticks.end(), detail::saturating_sub(a, left_)) -
                s.right.ticks.begin());
            const auto hi = static_cast<std::size_t>(
                std::upper_bound(s.right.ticks.begin(), s.right.ticks.end(), detail::saturating_add(a, right_)) -
                s.right.ticks.begin());
            // An anchor without right observations still gives a result, paired with an empty
            // collection.
            out.emplace_back(a, Value::pair(std::move(v), Value::of(s.right.range(lo, hi))));
        }
        // later anchors lie at or after the first pending one, or the latest left tick
        const double first = s.anchors.empty() ? s.since : static_cast<double>(s.anchors.front().first);
        // With the first pending anchor at 20 and a left distance of 3, right ticks below 17 can
        // go.
        s.right.forget_before(first - static_cast<double>(left_), 0);
        return out;
    }

private:
    FilterFn pick_;
    std::int64_t left_, right_;
};

}  // namespace

StreamPtr join(const StreamPtr& left, const StreamPtr& right, JoinKind kind, BinaryFn f, Interpolator fill_left,
               Interpolator fill_right) {
    return std::make_shared<Join>(left, right, kind, std::move(f), std::move(fill_left), std::move(fill_right));
}

StreamPtr interval_join(const StreamPtr& left, const StreamPtr& right, FilterFn pick, std::int64_t left_delta,
                        std::int64_t right_delta) {
    return std::make_shared<IntervalJoin>(left, right, std::move(pick), left_delta, right_delta);
}

}  // namespace divevi::engine::streaming
