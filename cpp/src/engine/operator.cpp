// Stream operators with state per key: resampling, gap filling, windows and segment operators.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>

#include "divevi/engine/stream.hpp"
#include "stream_detail.hpp"

namespace divevi::engine::streaming {

namespace {

using detail::Observations;

// Observations of one key kept in tick order, with lookups by tick.
struct Seen {
    // Both vectors share one index and must change together; the lookups need the ticks in order.
    std::vector<std::int64_t> ticks;
    std::vector<Value> values;

    void add(std::int64_t t, Value v) {
        // In-order arrivals, including equal ticks, are appended; only a late one pays for a
        // search and an insertion, which places it after its equals.
        if (!ticks.empty() && t < ticks.back()) {
            const auto i = static_cast<std::size_t>(std::upper_bound(ticks.begin(), ticks.end(), t) - ticks.begin());
            ticks.insert(ticks.begin() + static_cast<std::ptrdiff_t>(i), t);
            values.insert(values.begin() + static_cast<std::ptrdiff_t>(i), std::move(v));
        } else {
            ticks.push_back(t);
            values.push_back(std::move(v));
        }
    }
    // lower() counts the observations before t and upper() those up to and including t, so the
    // range between them holds the ones at t itself.
    std::size_t lower(std::int64_t t) const {
        return static_cast<std::size_t>(std::lower_bound(ticks.begin(), ticks.end(), t) - ticks.begin());
    }
    std::size_t upper(std::int64_t t) const {
        return static_cast<std::size_t>(std::upper_bound(ticks.begin(), ticks.end(), t) - ticks.begin());
    }
    // Drops the first n observations.
    void drop(std::size_t n) {
        // Clamped, so that asking for more than there is empties the buffer instead of reaching
        // past its end.
        n = std::min(n, ticks.size());
        ticks.erase(ticks.begin(), ticks.begin() + static_cast<std::ptrdiff_t>(n));
        values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    }
    CollectionPtr range(std::size_t first, std::size_t last) const {
        Observations obs;
        for (std::size_t i = first; i < last; ++i) obs.emplace_back(ticks[i], values[i]);
        return collection_of(obs);
    }
};

}  // namespace

namespace detail {

// Observations at the tick itself go into neither side. Both sides are cut to what is buffered, so
// the callers have to wait for enough later observations before calling.
Value interpolate(const Interpolator& interpolator, const Seen& seen, std::int64_t tick) {
    if (!interpolator.fn) return Value();
    const std::size_t i = seen.lower(tick), j = seen.upper(tick);
    const std::size_t first = i > interpolator.history ? i - interpolator.history : 0;
    const std::size_t last = std::min(seen.ticks.size(), j + interpolator.future);
    return interpolator.fn(seen.range(first, i), seen.range(j, last), tick);
}

}  // namespace detail

StreamPtr resample(const StreamPtr& up, std::int64_t periodicity, Interpolator interpolator) {
    // A step of zero or less would never move the grid past the last observation.
    if (periodicity <= 0) throw std::invalid_argument("resampling needs a positive periodicity, not " + std::to_string(periodicity));
    struct State {
        Seen seen;
        // The next grid tick to resolve; unset until the key has its first observation.
        std::optional<std::int64_t> next;
        bool past_last_tick = false;  // the next tick would lie beyond the 64-bit range
        bool more = false;            // resolved ticks held back for the next pull
    };
    // At most kMaxResolvedPerPull ticks per pull: a long gap is filled as the stream is pulled.
    auto step = [p = periodicity, in = std::move(interpolator)](State& s, Observations&& fresh, bool done) {
        for (auto& [t, v] : fresh) s.seen.add(t, std::move(v));
        Observations out;
        s.more = false;
        if (s.seen.ticks.empty() || s.past_last_tick) return out;
        // The grid of a key starts at its first observation. With a periodicity of 10 and
        // observations at 3, 17 and 25, the grid ticks are 3, 13 and 23.
        if (!s.next) s.next = s.seen.ticks.front();
        for (;;) {
            const std::int64_t at = *s.next;
            const std::size_t later = s.seen.ticks.size() - s.seen.upper(at);
            // At least one later observation is required even if the interpolator wants none,
            // because until then another observation at this very tick could arrive and replace
            // the value.
            if (!done && (later == 0 || later < in.future)) break;
            // The grid ends at the last observation; nothing is produced beyond it, not even when
            // the input is done.
            if (at > s.seen.ticks.back()) break;
            // `next` stays where it is, so the following pull resumes at the tick held back here.
            if (out.size() >= detail::kMaxResolvedPerPull) {
                s.more = true;
                break;
            }
            const std::size_t lo = s.seen.lower(at), hi = s.seen.upper(at);
            if (hi > lo) {
                // Of several observations at one tick the last one counts.
                out.emplace_back(at, s.seen.values[hi - 1]);
            } else {
                out.emplace_back(at, detail::interpolate(in, s.seen, at));
            }
            // Tested before adding, since at + p would overflow the signed 64-bit tick.
            if (at > std::numeric_limits<std::int64_t>::max() - p) {
                s.past_last_tick = true;
                break;
            }
            s.next = at + p;
        }
        // Grid ticks still to come look back at most `history` observations, so all earlier ones
        // go. With ticks 3, 17, 25, the next grid tick 33 and a history of 1, only 25 stays.
        const std::size_t before = s.past_last_tick ? s.seen.ticks.size() : s.seen.lower(*s.next);
        s.seen.drop(before > in.history ? before - in.history : 0);
        return out;
    };
    auto [op, busy] = detail::per_key_paced<State>(std::move(step), [](const State& s) { return s.more; });
    return detail::derive(up, up->trs(), std::move(op), std::move(busy));
}

StreamPtr fillna(const StreamPtr& up, Interpolator interpolator, FilterFn is_null) {
    // One observation waiting to be handed on; nulls and non-nulls share the queue so that the
    // output keeps the input's order.
    struct Pending {
        std::int64_t tick;
        Value value;
        bool null;
    };
    struct State {
        std::deque<Pending> pending;
        Seen seen;  // the non-null observations
    };
    auto step = [in = std::move(interpolator), is_null = std::move(is_null)](State& s, Observations&& fresh, bool done) {
        for (auto& [t, v] : fresh) {
            const bool null = is_null(v);
            // `seen` takes a copy first, because the next line moves the value into the queue.
            if (!null) s.seen.add(t, v);
            s.pending.push_back(Pending{t, std::move(v), null});
        }
        Observations out;
        while (!s.pending.empty()) {
            Pending& p = s.pending.front();
            // A non-null passes through unchanged as soon as it reaches the front; behind an
            // unresolved null it has to wait.
            if (!p.null) {
                out.emplace_back(p.tick, std::move(p.value));
                s.pending.pop_front();
                continue;
            }
            const std::size_t later = s.seen.ticks.size() - s.seen.upper(p.tick);
            // A null waits for `future` later non-nulls, and for at least one even if the
            // interpolator asks for none. Once the input is done it is filled from whatever is
            // there.
            if (!done && later < std::max<std::size_t>(1, in.future)) break;
            out.emplace_back(p.tick, detail::interpolate(in, s.seen, p.tick));
            s.pending.pop_front();
        }
        // The first tick that may still need a history: the waiting null at the front, or one past
        // the last non-null when nothing waits. With non-nulls at 1, 2, 5, nothing pending and a
        // history of 1, this is 6 and only 5 is kept.
        const std::int64_t first = s.pending.empty() ? (s.seen.ticks.empty() ? 0 : s.seen.ticks.back() + 1) : s.pending.front().tick;
        const std::size_t before = s.seen.lower(first);
        s.seen.drop(before > in.history ? before - in.history : 0);
        return out;
    };
    return detail::derive(up, up->trs(), detail::per_key<State>(std::move(step)));
}

namespace {

// Copies a range of observations into a segment with the given bounds. The range is walked twice,
// first to collect the ticks and find out whether all values are doubles, then to build a plain
// double column or a general one. The bounds come from the caller and may lie outside the first
// and last tick.
template <class It>
Value segment_value(It first, It last, std::int64_t start, std::int64_t end) {
    std::vector<std::int64_t> ticks;
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    ticks.reserve(n);
    bool doubles = true;
    for (auto it = first; it != last; ++it) {
        ticks.push_back(it->first);
        doubles = doubles && it->second.kind() == Value::Kind::Double;
    }
    Column column;
    if (doubles) {
        std::vector<double> xs;
        xs.reserve(n);
        for (auto it = first; it != last; ++it) xs.push_back(it->second.as_double());
        column = std::move(xs);
    } else {
        std::vector<Value> xs;
        xs.reserve(n);
        for (auto it = first; it != last; ++it) xs.push_back(it->second);
        column = make_column(std::move(xs));
    }
    auto c = ObservationCollection::make(std::move(ticks), std::move(column));
    return Value::of(std::static_pointer_cast<const ObservationCollection>(Segment::make(*c, start, end)));
}

Value segment_value(const Observations& window, std::int64_t start, std::int64_t end) {
    return segment_value(window.begin(), window.end(), start, end);
}

// A step of zero would leave the windowing loops on the same window for good.
void check_window(std::int64_t window, std::int64_t step) {
    if (window <= 0 || step <= 0)
        throw std::invalid_argument("a segmentation needs a positive window and step, not " + std::to_string(window) +
                                    " and " + std::to_string(step));
}

}  // namespace

namespace {

// Count windows over a stream that hands out columns: the windows that lie wholly inside an
// incoming view are cut from it directly, a run of them at a time; only the start of a window that
// a view leaves unfinished is buffered (fewer than `window` observations per key), together with
// the next view's first observations that such a window needs. With a numeric reducer the stream
// reduces each run of windows where it lies and hands the reductions on by column (tick: the
// window's first tick), without a segment per window.
class ColumnWindows final : public Stream {
public:
    ColumnWindows(StreamPtr up, std::size_t window, std::size_t step, std::optional<NumericReducer> reducer = {})
        : Stream(up->keyed(), up->trs()), up_(std::move(up)), w_(window), s_(step), reducer_(reducer) {}
    // Only the reducing form offers its results as columns; without a reducer each window becomes
    // a segment item.
    bool by_columns() const override { return reducer_.has_value(); }

    // The same windows, each reduced by `reducer`. Over a collection held in memory a pull reduces
    // up to kMaxReducedPerPull windows in one pass over its values, spread over threads when
    // there are many.
    std::optional<StreamPtr> reduced(NumericReducer reducer) const {
        // A stream that already reduces has no segments left to reduce, so the caller has to take
        // another way.
        if (reducer_) return std::nullopt;
        const std::size_t most = detail::kMaxReducedPerPull, limit = std::numeric_limits<std::size_t>::max();
        // Windows start `step` observations apart, so this many observations hold the starts of a
        // full pull. The division tests for overflow before multiplying.
        detail::widen_column_blocks(*up_, s_ > limit / most ? limit : s_ * most);
        // The new stream shares the upstream but starts with empty buffers of its own.
        return std::make_shared<ColumnWindows>(up_, w_, s_, reducer);
    }

protected:
    std::pair<Batch, bool> fetch() override {
        if (reducer_) {
            auto [columns, done] = fetch_columns();
            return {detail::to_items(columns), done};
        }
        return up_->with_columns([this](const ColumnBatch& columns, bool done) {
            Batch out;
            cut_all(columns, [&](const Value& key, const std::int64_t* t, const double* v, std::size_t count) {
                // Window k starts k * step observations into the run. Each segment copies its
                // part, because neighbouring windows may overlap and the pointers are good only
                // during the cut.
                for (std::size_t k = 0; k < count; ++k, t += s_, v += s_) {
                    const std::int64_t start = t[0], end = t[w_ - 1];
                    auto seg = Segment::make_sorted(std::vector<std::int64_t>(t, t + w_), std::vector<double>(v, v + w_),
                                                    start, end);  // ticks arrive in order
                    out.push_back(
                        Item{key, start, Value::of(std::static_pointer_cast<const ObservationCollection>(std::move(seg)))});
                }
            });
            return std::pair<Batch, bool>{std::move(out), done};
        });
    }

    std::pair<ColumnBatch, bool> fetch_columns() override {
        return up_->with_columns([this](const ColumnBatch& columns, bool done) {
            // Starting over here ends the life of the views handed out by the previous pull, which
            // point into these vectors.
            ticks_.clear();
            values_.clear();
            // Sizes are recorded instead of pointers, because ticks_ and values_ may move in
            // memory while they grow. The pointers are taken only after the last window has been
            // reduced.
            std::vector<std::pair<Value, std::size_t>> runs;  // (key, size) per run of one key
            cut_all(columns, [&](const Value& key, const std::int64_t* t, const double* v, std::size_t count) {
                if (runs.empty() || !(runs.back().first == key)) runs.emplace_back(key, 0);
                runs.back().second += count;
                const std::size_t at = ticks_.size();
                ticks_.resize(at + count);
                values_.resize(at + count);
                // The results go into the space just added, one tick and one value per window. A
                // reducer must be set at this point.
                reduce_windows(*reducer_, WindowRun{t, v, w_, s_, count, ticks_.data() + at, values_.data() + at});
            });
            ColumnBatch out;
            std::size_t at = 0;
            for (auto& [key, size] : runs) {
                out.push_back(Columns{key, ticks_.data() + at, values_.data() + at, size, &ticks_, &values_});
                at += size;
            }
            return std::pair<ColumnBatch, bool>{std::move(out), done};
        });
    }

private:
    // Hands every complete window to `cut(key, ticks, values, count)`: `count` windows, window k
    // starting at ticks + k * step (values likewise), in order.
    template <class Cut>
    void cut_all(const ColumnBatch& columns, Cut cut) {
        for (const auto& c : columns) {
            // The state carried over from the last view of this key: either the start of an
            // unfinished window or a number of observations to skip, never both.
            Buffer& b = buffers_.at(c.key);
            // The next window starts at or beyond the end of this view, so only the count goes
            // down.
            if (b.skip >= c.size) {
                b.skip -= c.size;
                continue;
            }
            std::size_t at = b.skip;  // first observation of the view that a window may start at
            b.skip = 0;
            if (!b.ticks.empty()) {
                // the windows that start in the buffer end within the view's first window - 1 observations
                const std::size_t held = b.ticks.size(), taken = std::min(c.size - at, w_ - 1);
                b.ticks.insert(b.ticks.end(), c.ticks + at, c.ticks + at + taken);
                b.values.insert(b.values.end(), c.values + at, c.values + at + taken);
                std::size_t head = 0;
                for (; head < held && b.ticks.size() - head >= w_; head += s_)
                    cut(c.key, b.ticks.data() + head, b.values.data() + head, 1);
                if (head < held) {  // still unfinished: the whole view went into the buffer
                    // If window - 1 observations had been taken, every start in the buffer would
                    // have been complete; so the view was shorter than that and is already
                    // buffered in full.
                    b.ticks.erase(b.ticks.begin(), b.ticks.begin() + static_cast<std::ptrdiff_t>(head));
                    b.values.erase(b.values.begin(), b.values.begin() + static_cast<std::ptrdiff_t>(head));
                    continue;
                }
                b.ticks.clear();
                b.values.clear();
                // head - held is how far into the view the next window starts. In the example
                // above head ends at 4 with three held, so `at` moves to 1.
                at += head - held;
                if (at >= c.size) {
                    b.skip = at - c.size;
                    continue;
                }
            }
            if (c.size - at >= w_) {
                // Ten observations with window 4 and step 2 give (10 - 4) / 2 + 1 = 4 windows,
                // starting at 0, 2, 4 and 6.
                const std::size_t count = (c.size - at - w_) / s_ + 1;
                cut(c.key, c.ticks + at, c.values + at, count);
                at += count * s_;
            }
            // A step larger than the window can carry the next start beyond the view: size 10,
            // window 2 and step 6 put it at 12, so two observations of the next view are skipped.
            if (at >= c.size) {
                b.skip = at - c.size;
            } else {
                // Fewer than `window` observations are left here. They are copied because the view
                // belongs to the upstream's current pull.
                b.ticks.assign(c.ticks + at, c.ticks + c.size);
                b.values.assign(c.values + at, c.values + c.size);
            }
        }
    }

    struct Buffer {
        // the start of the next window (fewer than `window` observations)
        std::vector<std::int64_t> ticks;
        std::vector<double> values;
        std::size_t skip = 0;  // observations to pass over before the next window starts (nothing buffered)
    };
    StreamPtr up_;
    std::size_t w_, s_;
    std::optional<NumericReducer> reducer_;
    detail::KeyedMap<Buffer> buffers_;
    // The reductions handed out by the latest pull.
    std::vector<std::int64_t> ticks_;
    std::vector<double> values_;
};

}  // namespace

StreamPtr segment(const StreamPtr& up, std::int64_t window, std::int64_t step) {
    check_window(window, step);
    // Both forms cut the same windows; the column form works on runs of raw numbers and allows a
    // numeric reducer to be fused in later.
    if (up->by_columns()) return std::make_shared<ColumnWindows>(up, static_cast<std::size_t>(window), static_cast<std::size_t>(step));
    struct State {
        std::deque<std::pair<std::int64_t, Value>> buffer;
        std::size_t skip = 0;  // observations still to pass over before the next window starts
    };
    const auto w = static_cast<std::size_t>(window), st = static_cast<std::size_t>(step);
    auto op = [w, st](State& s, Observations&& fresh, bool) {
        for (auto& o : fresh) {
            // These observations lie between two windows, which happens when the step is larger
            // than the window.
            if (s.skip > 0) {
                --s.skip;
                continue;
            }
            s.buffer.push_back(std::move(o));
        }
        Observations out;
        // Only full windows are produced; what is left at the end of the input gives no segment.
        while (s.buffer.size() >= w) {
            const auto first = s.buffer.begin(), last = s.buffer.begin() + static_cast<std::ptrdiff_t>(w);
            out.emplace_back(first->first, segment_value(first, last, first->first, (last - 1)->first));
            // With window 2, step 5 and three buffered, all three go and the next two arrivals are
            // skipped. A nonzero skip thus always goes with an empty buffer, which also ends this
            // loop.
            const std::size_t dropped = std::min(st, s.buffer.size());
            s.buffer.erase(s.buffer.begin(), s.buffer.begin() + static_cast<std::ptrdiff_t>(dropped));
            s.skip = st - dropped;
        }
        return out;
    };
    return detail::derive(up, up->trs(), detail::per_key<State>(std::move(op)));
}

StreamPtr segment_by_time(const StreamPtr& up, std::int64_t window, std::int64_t step) {
    check_window(window, step);
    struct State {
        std::deque<std::pair<std::int64_t, Value>> buffer;
        // Start of the next window; it is set from the first observation and then moves in whole
        // steps.
        std::optional<std::int64_t> start;
    };
    auto op = [window, step](State& s, Observations&& fresh, bool done) {
        for (auto& o : fresh) s.buffer.push_back(std::move(o));
        Observations out;
        if (s.buffer.empty()) return out;
        if (!s.start) s.start = s.buffer.front().first;
        while (!s.buffer.empty()) {
            // The end is inclusive: a window of 10 starting at 0 covers the ticks 0 to 9.
            const std::int64_t start = *s.start, end = detail::saturating_add(start, window - 1);
            // Until the input is done, a window is complete only when an observation after its end
            // has arrived.
            if (!done && s.buffer.back().first <= end) break;
            Observations win;
            // Both ends are tested: after a jump over empty windows the buffer can still hold an
            // observation before the start, if it fell between two windows.
            for (const auto& [t, v] : s.buffer)
                if (t >= start && t <= end) win.emplace_back(t, v);
            // Windows without observations are left out.
            if (!win.empty()) out.emplace_back(start, segment_value(win, start, end));
            if (start > std::numeric_limits<std::int64_t>::max() - step) {  // no window starts later
                s.buffer.clear();
                break;
            }
            s.start = start + step;
            while (!s.buffer.empty() && s.buffer.front().first < *s.start) s.buffer.pop_front();
            const std::int64_t next_end = detail::saturating_add(*s.start, window - 1);
            if (!s.buffer.empty() && s.buffer.front().first > next_end) {
                // skip windows with nothing in them (in 128 bits: the gap may span the tick range)
                __extension__ typedef __int128 Wide;
                // The distance by which the next window misses the first observation is rounded up
                // to whole steps. With window 10, step 5, a start of 5 and the observation at 32,
                // the gap is 32 - 14 = 18, or four steps. The new start is 25, the first window on
                // the grid whose end reaches 32.
                const Wide gap = Wide(s.buffer.front().first) - next_end;
                const Wide moved = Wide(*s.start) + ((gap + step - 1) / step) * step;
                // The next start would lie beyond the largest tick, so no window can take in what
                // is buffered.
                if (moved > std::numeric_limits<std::int64_t>::max()) {
                    s.buffer.clear();
                    break;
                }
                *s.start = static_cast<std::int64_t>(moved);
            }
        }
        return out;
    };
    return detail::derive(up, up->trs(), detail::per_key<State>(std::move(op)));
}

StreamPtr segment_by_anchor(const StreamPtr& up, FilterFn anchor, std::int64_t left_delta, std::int64_t right_delta) {
    struct State {
        std::deque<std::pair<std::int64_t, Value>> buffer;
        std::deque<std::int64_t> anchors;
    };
    auto op = [anchor = std::move(anchor), left_delta, right_delta](State& s, Observations&& fresh, bool done) {
        for (auto& [t, v] : fresh) {
            // The anchor test comes before the value is moved into the buffer.
            if (anchor(v)) s.anchors.push_back(t);
            s.buffer.emplace_back(t, std::move(v));
        }
        Observations out;
        while (!s.anchors.empty()) {
            const std::int64_t a = s.anchors.front();
            const std::int64_t from = detail::saturating_sub(a, left_delta), to = detail::saturating_add(a, right_delta);
            // Anchors are resolved in order of arrival; the first one whose right end has not been
            // passed holds back all others. Equality still waits, as more observations may come at
            // that tick.
            if (!done && (s.buffer.empty() || s.buffer.back().first <= to)) break;
            Observations win;
            for (const auto& [t, v] : s.buffer)
                if (t >= from && t <= to) win.emplace_back(t, v);
            // The segment carries the full interval around the anchor as its bounds, even where no
            // observation reaches them.
            out.emplace_back(a, segment_value(win, from, to));
            s.anchors.pop_front();
        }
        // Keeps what the first waiting anchor can still reach to its left. Without one, the next
        // anchor is taken to come after the last buffered tick: with that at 50 and a left
        // distance of 10, ticks below 41 are dropped.
        const std::int64_t horizon = detail::saturating_sub(
            s.anchors.empty() ? (s.buffer.empty() ? 0 : detail::saturating_add(s.buffer.back().first, 1)) : s.anchors.front(),
            left_delta);
        while (!s.buffer.empty() && s.buffer.front().first < horizon) s.buffer.pop_front();
        return out;
    };
    return detail::derive(up, up->trs(), detail::per_key<State>(std::move(op)));
}

StreamPtr segment_by_clock_time(const StreamPtr& up, std::int64_t min_sample_size, std::vector<std::int64_t> clock_seconds,
                                double factor) {
    // Sorted and distinct, because `period` searches the cuts and uses their number to count the
    // periods of a day.
    std::sort(clock_seconds.begin(), clock_seconds.end());
    clock_seconds.erase(std::unique(clock_seconds.begin(), clock_seconds.end()), clock_seconds.end());
    const std::optional<TRS> trs = up->trs();
    // Numbers the stretches of time between cuts, so that two ticks lie in the same stretch
    // exactly when their numbers agree. The day is part of the number, so midnight also starts a
    // new one.
    auto period = [trs, cuts = clock_seconds](std::int64_t tick) {
        const std::int64_t millis = trs ? trs->to_long_lower(tick) : tick;
        std::int64_t seconds = millis / 1000;
        // Division truncates towards zero, so negative times are corrected to the second below: -1
        // ms belongs to second -1. The day gets the same treatment below.
        if (millis % 1000 < 0) --seconds;
        std::int64_t day = seconds / 86400, in_day = seconds % 86400;
        if (in_day < 0) {
            in_day += 86400;
            --day;
        }
        // A cut belongs to the period it opens. With cuts at 21600 and 64800, second 25200 of day
        // 0 is period 1, and second 3600 of day 1 is 1 * 3 + 0 = 3.
        const auto crossed = static_cast<std::int64_t>(std::upper_bound(cuts.begin(), cuts.end(), in_day) - cuts.begin());
        return day * static_cast<std::int64_t>(cuts.size() + 1) + crossed;
    };
    struct State {
        Observations buffer;
        // Sum and number of all gaps of the key so far. They are not reset when a segment ends, so
        // the mean covers the key's whole past.
        double gaps = 0.0;
        std::int64_t count = 0;
    };
    const auto min = static_cast<std::size_t>(std::max<std::int64_t>(0, min_sample_size));
    auto op = [period, factor, min](State& s, Observations&& fresh, bool done) {
        Observations out;
        // Must run before the new observation is added, as the segment's bounds are the first and
        // last buffered ticks.
        auto flush = [&] {
            out.emplace_back(s.buffer.front().first, segment_value(s.buffer, s.buffer.front().first, s.buffer.back().first));
            s.buffer.clear();
        };
        for (auto& [t, v] : fresh) {
            if (!s.buffer.empty()) {
                const std::int64_t last = s.buffer.back().first;
                const double gap = static_cast<double>(t - last);
                bool cut = period(t) != period(last);
                // The gap is compared with the mean of the gaps before it, so it does not soften
                // its own test. After gaps of 10, 10 and 12 the mean is about 10.7; with a factor
                // of 3, a gap of 40 cuts. A factor of zero or less turns this test off.
                if (s.count > 0 && factor > 0 && gap > factor * (s.gaps / static_cast<double>(s.count))) cut = true;
                s.gaps += gap;
                ++s.count;
                // A cut that comes while the segment is too small is dropped, not postponed: the
                // segment grows on until a later cut.
                if (cut && s.buffer.size() >= min) flush();
            }
            s.buffer.emplace_back(t, std::move(v));
        }
        // The last segment is handed out whatever its size.
        if (done && !s.buffer.empty()) flush();
        return out;
    };
    return detail::derive(up, up->trs(), detail::per_key<State>(std::move(op)));
}

namespace {

// The common entry check of the segment operators; a value that is not a collection ends the pull
// with an error.
CollectionPtr segment_of(const Value& v) {
    if (v.kind() != Value::Kind::Collection) throw std::invalid_argument("a segment operator needs a stream of segments, not " + v.to_string());
    return v.as_collection();
}

}  // namespace

StreamPtr reduce(const StreamPtr& up, ReducerFn reducer) {
    return detail::derive(up, up->trs(), [reducer = std::move(reducer)](Batch&& items, bool) {
        // Only the value is replaced; key and tick of the window stay as they are.
        for (auto& item : items) item.value = reducer(segment_of(item.value));
        return std::move(items);
    });
}

StreamPtr reduce(const StreamPtr& up, NumericReducer reducer, ReducerFn general) {
    // Windows cut from columns can be reduced where they lie, without building segments. In all
    // other cases `general` runs on each segment, so it has to compute the same reduction as
    // `reducer`.
    if (const auto* windows = dynamic_cast<const ColumnWindows*>(up.get())) {
        if (auto fused = windows->reduced(reducer)) return *fused;
    }
    return reduce(up, std::move(general));
}

StreamPtr reduce(const StreamPtr& up, std::vector<std::pair<Value, ReducerFn>> reducers) {
    return detail::derive(up, up->trs(), [reducers = std::move(reducers)](Batch&& items, bool) {
        for (auto& item : items) {
            const CollectionPtr seg = segment_of(item.value);
            MapEntries entries;
            // Every reducer sees the same segment, and the entries follow the order of the list.
            for (const auto& [name, r] : reducers) entries.emplace_back(name, r(seg));
            item.value = Value::map(std::move(entries));
        }
        return std::move(items);
    });
}

StreamPtr transform_segments(const StreamPtr& up, TransformFn transform) {
    return detail::derive(up, up->trs(), [transform = std::move(transform)](Batch&& items, bool) {
        for (auto& item : items) {
            const CollectionPtr seg = segment_of(item.value);
            const CollectionPtr result = transform(seg);
            // For a plain collection the bounds are its first and last tick, or 0 and 0 when it is
            // empty.
            std::int64_t start = seg->is_empty() ? 0 : seg->tick(0), end = seg->is_empty() ? 0 : seg->tick(seg->size() - 1);
            // A real segment knows its own bounds, which may be wider than its ticks, so they take
            // precedence.
            if (seg->is_segment()) {
                const auto& s = static_cast<const Segment&>(*seg);
                start = s.start();
                end = s.end();
            }
            // The result keeps the bounds of the input segment, whatever ticks the transform
            // returned.
            item.value = Value::of(std::static_pointer_cast<const ObservationCollection>(Segment::make(*result, start, end)));
        }
        return std::move(items);
    });
}

}  // namespace divevi::engine::streaming
