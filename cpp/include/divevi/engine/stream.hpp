// Streams: series in motion. A stream is a node of a pull pipeline: `fetch` takes what its upstream
// resolved since the last call, runs the node's operator over it and hands on what it resolved in
// turn. Every stream is keyed; a stream of one series carries one key (null). Operators keep their
// state per key. A tick that needs observations beyond it (windows, resampling, gap filling, joins)
// is resolved once a later observation of the same key has arrived on every side it needs, or the
// source is exhausted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "divevi/engine/reducers.hpp"
#include "divevi/engine/series.hpp"
#include "divevi/engine/trs.hpp"
#include "divevi/engine/value.hpp"

namespace divevi::engine::streaming {

class Expression;

struct Item {
    Value key;
    std::int64_t tick = 0;
    Value value;
};
using Batch = std::vector<Item>;

// Observations of one key whose values are all doubles, by column: the form in which numeric
// pipelines (a replayed collection of numbers, arithmetic maps, comparison filters, count windows)
// hand observations on without building an engine value per observation. The arrays are views:
// they belong to the stream that handed them out (or to its source) and stay valid until that
// stream is pulled again, so a pipeline passes them on without copying and each operator reuses
// its own buffers from one pull to the next.
struct Columns {
    Value key;
    const std::int64_t* ticks = nullptr;
    const double* values = nullptr;
    std::size_t size = 0;
    // Set when the arrays are the whole of two vectors of the stream's own, which it refills at its
    // next pull: a taker that keeps the observations may move them out instead of copying them.
    std::vector<std::int64_t>* own_ticks = nullptr;
    std::vector<double>* own_values = nullptr;
};
using ColumnBatch = std::vector<Columns>;

using CollectionPtr = std::shared_ptr<const ObservationCollection>;
using MapFn = std::function<Value(const Value&)>;
using BinaryFn = std::function<Value(const Value&, const Value&)>;
using FilterFn = std::function<bool(const Value&)>;
using ListFn = std::function<std::vector<Value>(const Value&)>;
// A value at `tick` from up to `history` observations before it and `future` after it.
struct Interpolator {
    std::size_t history = 0;
    std::size_t future = 0;
    std::function<Value(const CollectionPtr& history, const CollectionPtr& future, std::int64_t tick)> fn;  // empty: null
};
// Receives a batch: (key, collection of the key's observations) in order of first appearance.
using SinkFn = std::function<void(const std::vector<std::pair<Value, CollectionPtr>>&)>;
using ReducerFn = std::function<Value(const CollectionPtr&)>;
using TransformFn = std::function<CollectionPtr(const CollectionPtr&)>;
// A source: `read` gives what is ready now (possibly nothing); `finished` tells that nothing more comes.
struct Reader {
    std::function<Batch()> read;
    std::function<bool()> finished;
};

class Stream {
public:
    Stream(bool keyed, std::optional<TRS> trs) : keyed_(keyed), trs_(std::move(trs)) {}
    virtual ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool keyed() const { return keyed_; }
    const std::optional<TRS>& trs() const { return trs_; }

    // Runs the pipeline once; true when something new was resolved.
    bool advance();
    // Removes and returns everything resolved so far.
    Batch take();
    // Everything resolved so far, left in place.
    Batch resolved();
    bool done();
    // advance() and take() under one lock: (new items, exhausted).
    std::pair<Batch, bool> pull();
    // For streams that hand out columns: pull() in that form, the columns handed to
    // `use(columns, done)` under this stream's lock, so that no other pull moves them while `use`
    // reads them. Returns what `use` returns.
    virtual bool by_columns() const { return false; }
    template <class F>
    auto with_columns(F&& use) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto pulled = pull_columns();
        return use(pulled.first, pulled.second);
    }

protected:
    virtual std::pair<Batch, bool> fetch() = 0;
    // What fetch() resolves, by column; only called when by_columns() is true.
    virtual std::pair<ColumnBatch, bool> fetch_columns();

private:
    // The columns stay valid until this stream is pulled again; only with_columns() reads them.
    std::pair<ColumnBatch, bool> pull_columns();

    bool keyed_;
    std::optional<TRS> trs_;
    std::recursive_mutex mutex_;
    Batch resolved_;
    bool done_ = false;
    // What an earlier item read left resolved, turned into columns by pull_columns().
    std::vector<std::int64_t> leftover_ticks_;
    std::vector<double> leftover_values_;
};

using StreamPtr = std::shared_ptr<Stream>;

// Blocks until something is resolved (checking every `interval_ms`; 0 or less: every 5 ms) and
// takes it; an exhausted stream answers at once, possibly with nothing. `wait` is called between
// checks (the binding uses it to let other threads run and to see interrupts).
Batch poll(Stream& s, std::int64_t interval_ms, const std::function<void()>& wait = {});
// poll() of a stream that hands out columns, built from the columns while they are in place: for a
// keyed stream the collections of doubles per key (keys in order of first appearance), for a
// stream of one series one collection (under the stream's TRS; key null), possibly empty.
std::vector<std::pair<Value, CollectionPtr>> poll_columns(Stream& s, std::int64_t interval_ms,
                                                          const std::function<void()>& wait = {});
// Drives the pipeline until the source is exhausted.
void run(Stream& s, const std::function<void()>& wait = {});
void pause(std::int64_t interval_ms);
// Observations read by all sources so far; a pull that changed it made progress.
std::uint64_t observations_read();

// Sources and operators; each returns a new stream and leaves its upstream usable.
StreamPtr from_reader(Reader reader, bool keyed, std::optional<TRS> trs);
// The observations of a collection, `block` at a time, under one key; ends after the last.
StreamPtr from_collection(CollectionPtr c, Value key, bool keyed, std::size_t block);
StreamPtr map(const StreamPtr& up, MapFn f);
StreamPtr map_with_key(const StreamPtr& up, BinaryFn f);
StreamPtr flat_map(const StreamPtr& up, ListFn f);
StreamPtr filter(const StreamPtr& up, FilterFn f);
// map and filter by an expression: by column over a stream of numbers when the expression is
// arithmetic (map) or a comparison (filter), otherwise value by value.
StreamPtr map(const StreamPtr& up, std::shared_ptr<const Expression> e);
StreamPtr filter(const StreamPtr& up, std::shared_ptr<const Expression> e);
StreamPtr add_sink(const StreamPtr& up, SinkFn sink);
// Tick n of the new stream stands for start + n granularity; the upstream's ticks are instants
// under its TRS, or epoch milliseconds without one.
StreamPtr with_trs(const StreamPtr& up, TRS trs);
StreamPtr resample(const StreamPtr& up, std::int64_t periodicity, Interpolator interpolator);
// `is_null` tells a null value (the binding: None, or equal to the caller's null value).
StreamPtr fillna(const StreamPtr& up, Interpolator interpolator, FilterFn is_null);
StreamPtr segment(const StreamPtr& up, std::int64_t window, std::int64_t step);
StreamPtr segment_by_time(const StreamPtr& up, std::int64_t window, std::int64_t step);
StreamPtr segment_by_anchor(const StreamPtr& up, FilterFn anchor, std::int64_t left_delta, std::int64_t right_delta);
// Clock times in seconds of the day (UTC).
StreamPtr segment_by_clock_time(const StreamPtr& up, std::int64_t min_sample_size, std::vector<std::int64_t> clock_seconds,
                                double factor);
// One value per segment; with names, a map of name to reduction.
StreamPtr reduce(const StreamPtr& up, ReducerFn reducer);
// The same with one of the engine's numeric reducers, whose `general` form reduces any segment.
// Count windows over a stream of numbers and this reduction run as one step by column: every
// window is reduced where it lies in the incoming columns and the reductions are handed on as
// columns, without a segment per window.
StreamPtr reduce(const StreamPtr& up, NumericReducer reducer, ReducerFn general);
StreamPtr reduce(const StreamPtr& up, std::vector<std::pair<Value, ReducerFn>> reducers);
StreamPtr transform_segments(const StreamPtr& up, TransformFn transform);
// The keys spread over `partitions` engine threads by key hash, each drawing every `interval_ms`.
StreamPtr partition(const StreamPtr& up, std::int64_t partitions, std::int64_t interval_ms);
// Stops the threads of every partitioned stream (before the host interpreter exits): each thread
// is joined once it has seen the stop, or left to end on its own after `patience_seconds`. The
// streams then count as exhausted.
void stop_engine_threads(double patience_seconds);

enum class JoinKind { Inner, Left, Right, LeftOuter, RightOuter, Full };
StreamPtr join(const StreamPtr& left, const StreamPtr& right, JoinKind kind, BinaryFn f, Interpolator fill_left,
               Interpolator fill_right);
// To each left observation that passes `pick`, at tick a, the pair (left value, collection of the
// right observations in [a - left_delta, a + right_delta]).
StreamPtr interval_join(const StreamPtr& left, const StreamPtr& right, FilterFn pick, std::int64_t left_delta,
                        std::int64_t right_delta);

// Items of a batch grouped by key, keys in order of first appearance.
std::vector<std::pair<Value, CollectionPtr>> by_key(const Batch& batch, const std::optional<TRS>& trs = std::nullopt);
// The same, taking the values out of the batch.
std::vector<std::pair<Value, CollectionPtr>> by_key(Batch&& batch, const std::optional<TRS>& trs = std::nullopt);
// All items of a batch as one collection, whatever their keys; takes the values out of the batch.
CollectionPtr collection_of(Batch&& batch, const std::optional<TRS>& trs = std::nullopt);
CollectionPtr collection_of(const std::vector<std::pair<std::int64_t, Value>>& observations,
                            const std::optional<TRS>& trs = std::nullopt);

// Native expressions over one value: the value itself, an element of it, a constant, and
// arithmetic and comparisons of two expressions. Numbers are compared and computed as doubles
// (integers stay integers under + - * when both sides are integers).
class Expression {
public:
    enum class Op { Id, Element, Constant, Add, Sub, Mul, Div, Lt, Le, Gt, Ge, Eq, Ne, And, Or, Not, Neg, Abs };
    static std::shared_ptr<const Expression> id();
    static std::shared_ptr<const Expression> element(Value key);
    static std::shared_ptr<const Expression> constant(Value v);
    static std::shared_ptr<const Expression> binary(Op op, std::shared_ptr<const Expression> a,
                                                    std::shared_ptr<const Expression> b);
    static std::shared_ptr<const Expression> unary(Op op, std::shared_ptr<const Expression> a);
    Value evaluate(const Value& v) const;
    bool test(const Value& v) const;
    // numeric(): arithmetic of the value and numeric constants; logical(): comparisons of such,
    // joined by and, or, not. For a double x, number(x) then gives evaluate(x) of a numeric
    // expression and truth(x) test(x) of a numeric or logical one, without building values.
    bool numeric() const;
    bool logical() const;
    double number(double x) const;
    bool truth(double x) const;
    // number and truth of n doubles at once.
    void numbers(const double* in, double* out, std::size_t n) const;
    void truths(const double* in, unsigned char* out, std::size_t n) const;
    std::string to_string() const;

private:
    Op op_ = Op::Id;
    Value datum_;
    std::shared_ptr<const Expression> a_, b_;
};

}  // namespace divevi::engine::streaming
