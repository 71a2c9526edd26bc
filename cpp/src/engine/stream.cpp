// Streams: the pipeline core, sources, element-wise operators, sinks, re-timing and partitions.
#include "divevi/engine/stream.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cxxabi.h>
#include <exception>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "stream_detail.hpp"

namespace divevi::engine::streaming {

// Runs one fetch and appends its items to those waiting in resolved_. The result tells whether
// items arrived, not whether the stream goes on: the last fetch can deliver items and set done_
// together. After that, fetch is not called again from here.
bool Stream::advance() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (done_) return false;
    // Called before any state changes, so an exception from fetch leaves resolved_ and done_ as
    // they were.
    auto [items, done] = fetch();
    const bool moved = !items.empty();
    if (resolved_.empty()) {
        resolved_ = std::move(items);
    } else {
        resolved_.insert(resolved_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
    done_ = done;
    return moved;
}

Batch Stream::take() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Batch out;
    // Swapping with an empty batch hands the items over and clears resolved_ in one step, so each
    // item is taken once.
    out.swap(resolved_);
    return out;
}

// Returns a copy and leaves the items waiting, unlike take().
Batch Stream::resolved() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return resolved_;
}

bool Stream::done() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return done_;
}

// Fetches once and takes everything resolved, all under one lock, so that no other thread can slip
// in between and the done flag fits the items returned. advance() and take() lock again, which
// needs the mutex to be recursive.
std::pair<Batch, bool> Stream::pull() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    advance();
    Batch items = take();
    return {std::move(items), done_};
}

namespace {
// Observations read by any source so far: a pull that moved it made progress, even when every
// observation was filtered out downstream, so the caller tries again at once instead of waiting.
std::atomic<std::uint64_t> g_read{0};
}  // namespace

std::uint64_t observations_read() { return g_read.load(); }

namespace detail {

// Boxes column values into single items, run after run. The sizes are summed first so that the
// output is allocated once.
Batch to_items(const ColumnBatch& columns) {
    std::size_t n = 0;
    for (const auto& c : columns) n += c.size;
    Batch out;
    out.reserve(n);
    for (const auto& c : columns)
        for (std::size_t i = 0; i < c.size; ++i) out.push_back(Item{c.key, c.ticks[i], Value(c.values[i])});
    return out;
}

}  // namespace detail

// Reached through pull_columns by a stream that does not override it, so streams read by columns
// must provide their own.
std::pair<ColumnBatch, bool> Stream::fetch_columns() {
    throw std::logic_error("this stream does not hand out columns");
}

// The column counterpart of pull(). Leftover items come first, then at most one fetch, so the
// order of arrival is kept. Pointers to leftovers refer to buffers of this stream and hold only
// until the next call, which clears them.
std::pair<ColumnBatch, bool> Stream::pull_columns() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ColumnBatch out;
    // what an earlier item read left resolved: back into columns, a new run at each change of key
    Batch left = take();
    leftover_ticks_.clear();
    leftover_values_.clear();
    if (!left.empty()) {
        std::vector<std::pair<std::size_t, std::size_t>> runs;  // (first, size) per run
        for (auto& item : left) {
            // Only neighbours with the same key share a run, so keys A, A, B, A give three runs:
            // (0, 2), (2, 1) and (3, 1).
            if (out.empty() || !(out.back().key == item.key)) {
                out.push_back(Columns{item.key, nullptr, nullptr, 0});
                runs.emplace_back(leftover_ticks_.size(), 0);
            }
            leftover_ticks_.push_back(item.tick);
            // Leftover values must be readable as doubles, as columns carry nothing else.
            leftover_values_.push_back(item.value.as_double());
            ++runs.back().second;
        }
        // Pointers are set only now that both buffers are complete, since a push_back may
        // reallocate and leave earlier pointers dangling.
        for (std::size_t r = 0; r < out.size(); ++r) {
            out[r].ticks = leftover_ticks_.data() + runs[r].first;
            out[r].values = leftover_values_.data() + runs[r].first;
            out[r].size = runs[r].second;
        }
    }
    if (!done_) {
        auto [more, done] = fetch_columns();
        if (out.empty()) {
            out = std::move(more);
        } else {
            for (auto& c : more) out.push_back(std::move(c));
        }
        done_ = done;
    }
    return {std::move(out), done_};
}

void pause(std::int64_t interval_ms) {
    // Zero or a negative interval means 5 ms, so a polling loop never spins without rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms > 0 ? interval_ms : 5));
}

// Blocks until the stream yields items or ends, so an empty batch means the end. The wait callback
// runs after each fruitless round, also when no pause was needed, and an exception it throws ends
// the polling.
Batch poll(Stream& s, std::int64_t interval_ms, const std::function<void()>& wait) {
    for (;;) {
        // Taken before the pull, so that anything read during it shows up as a difference.
        const std::uint64_t before = g_read.load();
        auto [items, done] = s.pull();
        // The explicit move is needed because a name from a structured binding is not moved
        // implicitly on return.
        if (!items.empty() || done) return std::move(items);
        if (g_read.load() == before) pause(interval_ms);
        if (wait) wait();
    }
}

// Like poll, but works on columns and returns one collection per key. A stream that is not keyed
// collects everything under a default Value and passes its TRS on, while keyed results carry none.
std::vector<std::pair<Value, CollectionPtr>> poll_columns(Stream& s, std::int64_t interval_ms,
                                                          const std::function<void()>& wait) {
    struct Group {
        std::vector<std::int64_t> ticks;
        std::vector<double> values;
    };
    const bool keyed = s.keyed();
    for (;;) {
        const std::uint64_t before = g_read.load();
        detail::KeyedMap<Group> groups;
        const bool done = s.with_columns([&](const ColumnBatch& columns, bool finished) {
            for (const auto& c : columns) {
                Group& g = groups.at(keyed ? c.key : Value());
                // Whole vectors are taken over only when the group is still empty and the column
                // spans exactly the vectors it owns. A column whose pointers were redirected, as
                // ColumnOperator does, fails the pointer comparison and is copied instead.
                if (g.ticks.empty() && c.own_ticks && c.own_values && c.own_ticks->data() == c.ticks &&
                    c.own_ticks->size() == c.size && c.own_values->data() == c.values && c.own_values->size() == c.size) {
                    g.ticks = std::move(*c.own_ticks);
                    g.values = std::move(*c.own_values);
                    continue;
                }
                g.ticks.insert(g.ticks.end(), c.ticks, c.ticks + c.size);
                g.values.insert(g.values.end(), c.values, c.values + c.size);
            }
            return finished;
        });
        std::vector<std::pair<Value, CollectionPtr>> out;
        groups.each([&](const Value& key, Group& g) {
            // A filter can leave a column with size 0, and its key should not produce an empty
            // collection.
            if (!g.ticks.empty())
                out.emplace_back(key, ObservationCollection::make(std::move(g.ticks), Column(std::move(g.values)),
                                                                  keyed ? std::nullopt : s.trs()));
        });
        if (!out.empty() || done) {
            // At the end, an unkeyed stream still yields one collection, though empty, while a
            // keyed one yields an empty list.
            if (!keyed && out.empty()) out.emplace_back(Value(), ObservationCollection::make({}, std::vector<double>{}, s.trs()));
            return out;
        }
        if (g_read.load() == before) pause(interval_ms);
        if (wait) wait();
    }
}

// Drives the stream to its end for its side effects and drops the items. It pauses only when a
// round neither yielded items nor read anything at the source.
void run(Stream& s, const std::function<void()>& wait) {
    for (;;) {
        const std::uint64_t before = g_read.load();
        auto [items, done] = s.pull();
        if (done) return;
        if (items.empty() && g_read.load() == before) pause(0);
        if (wait) wait();
    }
}

CollectionPtr collection_of(const std::vector<std::pair<std::int64_t, Value>>& observations,
                            const std::optional<TRS>& trs) {
    std::vector<std::int64_t> ticks;
    std::vector<Value> values;
    ticks.reserve(observations.size());
    values.reserve(observations.size());
    for (const auto& [t, v] : observations) {
        ticks.push_back(t);
        values.push_back(v);
    }
    return ObservationCollection::make(std::move(ticks), make_column(std::move(values)), trs);
}

namespace {

// Items of one key: all of them at once, values taken out of the batch when it may be emptied.
template <class B>
CollectionPtr collection_of_items(B&& batch, const std::optional<TRS>& trs) {
    std::vector<std::int64_t> ticks;
    std::vector<Value> values;
    ticks.reserve(batch.size());
    values.reserve(batch.size());
    for (auto& item : batch) {
        ticks.push_back(item.tick);
        // For a batch passed as a const lvalue, B is a const reference and the values are copied.
        // For an rvalue they are moved out, and the batch is left with emptied items.
        if constexpr (std::is_const_v<std::remove_reference_t<B>>) {
            values.push_back(item.value);
        } else {
            values.push_back(std::move(item.value));
        }
    }
    return ObservationCollection::make(std::move(ticks), make_column(std::move(values)), trs);
}

bool one_key(const Batch& batch) {
    for (const auto& item : batch)
        if (!(item.key == batch.front().key)) return false;
    return true;
}

// Splits a batch into one collection per key, and an empty batch gives an empty list. Copying or
// moving the values is decided by how the batch was passed, as in collection_of_items.
template <class B>
std::vector<std::pair<Value, CollectionPtr>> group(B&& batch, const std::optional<TRS>& trs) {
    std::vector<std::pair<Value, CollectionPtr>> out;
    if (batch.empty()) return out;
    if (one_key(batch)) {  // the common case: no grouping
        out.emplace_back(batch.front().key, collection_of_items(std::forward<B>(batch), trs));
        return out;
    }
    // Here the keys differ, so the observations are gathered per key first. Each group keeps the
    // order of arrival, and collection_of sorts by tick where needed.
    detail::KeyedMap<std::vector<std::pair<std::int64_t, Value>>> groups;
    for (auto& item : batch) {
        if constexpr (std::is_const_v<std::remove_reference_t<B>>) {
            groups.at(item.key).emplace_back(item.tick, item.value);
        } else {
            groups.at(item.key).emplace_back(item.tick, std::move(item.value));
        }
    }
    out.reserve(groups.size());
    groups.each([&](const Value& key, auto& observations) { out.emplace_back(key, collection_of(observations, trs)); });
    return out;
}

}  // namespace

std::vector<std::pair<Value, CollectionPtr>> by_key(const Batch& batch, const std::optional<TRS>& trs) {
    return group(batch, trs);
}

std::vector<std::pair<Value, CollectionPtr>> by_key(Batch&& batch, const std::optional<TRS>& trs) {
    return group(std::move(batch), trs);
}

CollectionPtr collection_of(Batch&& batch, const std::optional<TRS>& trs) {
    return collection_of_items(std::move(batch), trs);
}

namespace {

class ReaderStream final : public Stream {
public:
    ReaderStream(Reader reader, bool keyed, std::optional<TRS> trs) : Stream(keyed, std::move(trs)), reader_(std::move(reader)) {}

protected:
    std::pair<Batch, bool> fetch() override {
        Batch items = reader_.read();
        g_read += items.size();
        // The stream ends only on an empty read from a finished reader. A read that still returned
        // items is followed by another one, so nothing is cut off.
        const bool done = items.empty() && reader_.finished();
        return {std::move(items), done};
    }

private:
    Reader reader_;
};

// Replays a collection that is already complete, block by block. Items and columns share the
// position at_, so a reader can switch between the two without repeating or skipping observations.
class CollectionStream final : public Stream {
public:
    // The base is initialised before c_, so c->trs() is read before the pointer is moved away. A
    // block of 0 is raised to 1, as otherwise no fetch would ever move forward.
    CollectionStream(CollectionPtr c, Value key, bool keyed, std::size_t block)
        : Stream(keyed, c->trs()), c_(std::move(c)), key_(std::move(key)), block_(std::max<std::size_t>(1, block)),
          column_block_(block_) {}

    // Only double columns can be handed out as raw number pointers, and fetch_columns relies on
    // this when it calls std::get.
    bool by_columns() const override { return std::holds_alternative<std::vector<double>>(c_->column()); }
    void widen_column_blocks(std::size_t observations) {
        std::size_t now = column_block_.load();
        // Raises the limit but never lowers it: from 1024, a request for 4096 sets 4096 and a
        // later one for 100 changes nothing. A failed exchange reloads now, so a larger value set
        // by another thread stays.
        while (now < observations && !column_block_.compare_exchange_weak(now, observations)) {
        }
    }

protected:
    std::pair<Batch, bool> fetch() override {
        Batch out;
        const std::size_t end = std::min(c_->size(), at_ + block_);
        out.reserve(end - at_);
        for (; at_ < end; ++at_) out.push_back(Item{key_, c_->tick(at_), c_->value(at_)});
        g_read += out.size();
        // The size is known, so the end is reported together with the last block instead of by an
        // extra empty fetch.
        return {std::move(out), at_ >= c_->size()};
    }

    // Views straight into the collection: nothing is copied.
    std::pair<ColumnBatch, bool> fetch_columns() override {
        const auto& values = std::get<std::vector<double>>(c_->column());
        // The block is limited to what remains before it is added to at_, so even a very large
        // block cannot overflow the sum.
        const std::size_t end = at_ + std::min(c_->size() - at_, column_block_.load());
        ColumnBatch out;
        if (end > at_) out.push_back(Columns{key_, c_->ticks().data() + at_, values.data() + at_, end - at_});
        g_read += end - at_;
        at_ = end;
        return {std::move(out), at_ >= c_->size()};
    }

private:
    CollectionPtr c_;
    Value key_;
    std::size_t block_;
    std::size_t at_ = 0;
    std::atomic<std::size_t> column_block_;  // most observations a pull by columns hands out
};

}  // namespace

namespace detail {

// Applies only to a replayed collection of doubles. For other streams, operators on top of such a
// replay included, it returns false and changes nothing.
bool widen_column_blocks(Stream& s, std::size_t observations) {
    auto* replay = dynamic_cast<CollectionStream*>(&s);
    if (!replay || !replay->by_columns()) return false;
    replay->widen_column_blocks(observations);
    return true;
}

}  // namespace detail

namespace {

// A partition's state lives apart from the stream, shared with its threads, so that a thread the
// stream has to leave behind (at interpreter exit, in a callback that never returns) still reads
// memory of its own.
struct PartitionState {
    PartitionState(StreamPtr up, std::size_t n, std::int64_t interval_ms)
        : up(std::move(up)), n(n), interval(interval_ms), inbox(n) {}

    // The loop of partition i. It draws a batch from the shared upstream, sorts the items into the
    // inboxes by key, moves its own inbox to the outbox, and then waits for the interval. Any
    // partition may draw items that belong to another.
    void work(std::size_t i) {
        try {
            for (;;) {
                if (stop) return;
                {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        // Counted before the pull, so the others know that items may still be on
                        // their way. If partition 0 sees the end while partition 1 holds items for
                        // it, in_flight is 1 and partition 0 goes round again to collect them.
                        ++in_flight;
                    }
                    // Pulled without holding the state's mutex, so a slow upstream does not block
                    // fetch() or the delivery of other partitions.
                    auto [items, done] = up->pull();
                    // where each item goes, worked out before taking the lock the partitions share
                    std::vector<std::size_t> to(items.size());
                    // The same key has the same hash and so goes to the same partition. With n =
                    // 4, a hash of 10 goes to inbox 2.
                    for (std::size_t k = 0; k < items.size(); ++k) to[k] = hash_value(items[k].key) % n;
                    std::lock_guard<std::mutex> lock(mutex);
                    --in_flight;
                    for (std::size_t k = 0; k < items.size(); ++k) inbox[to[k]].push_back(std::move(items[k]));
                    Batch mine;
                    mine.swap(inbox[i]);
                    outbox.insert(outbox.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
                    if (done) upstream_done = true;
                    // finished once nothing more can reach this partition: the source is exhausted and no
                    // partition is still handing out what it drew
                    if (upstream_done && in_flight == 0 && inbox[i].empty()) {
                        ++finished;
                        return;
                    }
                }
                std::unique_lock<std::mutex> lock(stop_mutex);
                // Sleeps for the interval, or 5 ms when it is not positive, but wakes at once when
                // stop is set. The check at the top of the loop then ends the thread.
                stop_cv.wait_for(lock, std::chrono::milliseconds(interval > 0 ? interval : 5), [this] { return stop.load(); });
            }
        } catch (const abi::__forced_unwind&) {
            throw;  // the thread is being ended (the interpreter is exiting): let it end
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            // The first error is kept for fetch() to rethrow, and later ones are dropped.
            if (!error) error = std::current_exception();
            // A pull that threw never reached its own decrement, and without this one the other
            // partitions would wait for it and not finish.
            if (in_flight > 0) --in_flight;
            ++finished;
        }
    }

    StreamPtr up;
    std::size_t n;
    std::int64_t interval;
    std::mutex mutex;
    // One batch per partition, filled by whichever thread drew the items and emptied by the
    // partition it belongs to. Guarded by mutex, as are the outbox and the counters below.
    std::vector<Batch> inbox;
    Batch outbox;
    std::exception_ptr error;
    std::size_t finished = 0;
    // Threads that are between starting a pull and delivering its items.
    std::size_t in_flight = 0;
    bool upstream_done = false;
    std::atomic<bool> stop{false};
    std::mutex stop_mutex;
    std::condition_variable stop_cv;
};

struct Worker {
    std::thread thread;
    // Shared with the thread, which sets it as its last act. It lets stop() see whether a join
    // would return promptly, and it outlives the Worker if the thread is detached.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

class Partitioned;
std::mutex g_partitions_mutex;
std::vector<std::weak_ptr<Partitioned>> g_partitions;  // those whose threads have started

class Partitioned final : public Stream, public std::enable_shared_from_this<Partitioned> {
public:
    // The base reads up->keyed() before state_ is built, which moves the pointer away. No TRS is
    // passed on.
    Partitioned(StreamPtr up, std::size_t n, std::int64_t interval_ms)
        : Stream(up->keyed(), std::nullopt), state_(std::make_shared<PartitionState>(std::move(up), n, interval_ms)) {}

    // A std::thread destroyed while joinable ends the program, so the threads must be joined or
    // detached first. The patience of 8760 hours amounts to waiting for them.
    ~Partitioned() override { stop(std::chrono::hours(24 * 365)); }

    // Ends the threads: each is joined once it has seen the stop, or left to end on its own (with
    // the state it shares) when it has not within `patience`. No thread starts afterwards.
    void stop(std::chrono::steady_clock::duration patience) {
        std::vector<Worker> workers;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // Set under the same mutex that fetch() holds while starting threads, so either
            // fetch() sees the stop or its workers are in the list swapped out here.
            stopped_ = true;
            workers.swap(workers_);
        }
        {
            // The flag changes under stop_mutex so that it cannot fall between a worker's check of
            // the flag and its going to sleep, which would lose the notification.
            std::lock_guard<std::mutex> lock(state_->stop_mutex);
            state_->stop = true;
        }
        state_->stop_cv.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (auto& w : workers) {
            if (!w.thread.joinable()) continue;
            if (w.thread.get_id() == std::this_thread::get_id()) {  // stopped from one of its own callbacks
                w.thread.detach();
                continue;
            }
            // std::thread has no join with a time limit, so the ended flag is polled each
            // millisecond. The deadline was set once and is shared by all workers rather than
            // granted to each.
            while (!*w.ended && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (*w.ended) {
                w.thread.join();
            } else {
                w.thread.detach();
            }
        }
    }

protected:
    // The first call starts the threads, and every call hands out what the outbox holds at that
    // moment without waiting. An empty batch that is not done only means that nothing has arrived
    // yet.
    std::pair<Batch, bool> fetch() override {
        auto& s = *state_;
        std::unique_lock<std::mutex> lock(s.mutex);
        // Must come before the check for workers: stop() empties workers_, which would otherwise
        // look like a first call and start the threads again.
        if (stopped_) return {Batch{}, true};
        if (workers_.empty()) {
            workers_.resize(s.n);
            for (std::size_t i = 0; i < s.n; ++i) {
                // The thread holds its own references to the state and the flag and none to this
                // object, so it can outlast the stream.
                workers_[i].thread = std::thread([state = state_, ended = workers_[i].ended, i] {
                    // Sets the flag from a destructor, so it is also set when the thread is
                    // unwound instead of returning.
                    struct Mark {
                        std::shared_ptr<std::atomic<bool>> ended;
                        ~Mark() { *ended = true; }
                    } mark{ended};
                    state->work(i);
                });
            }
            // Taken while the state's mutex is held. stop_engine_threads must therefore release
            // the registry before it calls stop(), or the two could wait for each other.
            std::lock_guard<std::mutex> registry(g_partitions_mutex);
            std::erase_if(g_partitions, [](const auto& w) { return w.expired(); });
            g_partitions.push_back(weak_from_this());
        }
        if (s.error) std::rethrow_exception(s.error);
        Batch out;
        out.swap(s.outbox);
        // A partition adds its last items and counts itself finished under one hold of the mutex,
        // so when the count is complete the outbox just taken held everything left.
        const bool done = s.finished == s.n;
        return {std::move(out), done};
    }

private:
    std::shared_ptr<PartitionState> state_;
    std::vector<Worker> workers_;
    bool stopped_ = false;
};

}  // namespace

StreamPtr from_reader(Reader reader, bool keyed, std::optional<TRS> trs) {
    return std::make_shared<ReaderStream>(std::move(reader), keyed, std::move(trs));
}

namespace {

// A map or filter by a numeric expression over a stream that hands out columns: the map writes the
// ticks and new values into buffers of its own, the filter what it keeps. The buffers are reused
// from one pull to the next.
class ColumnOperator final : public Stream {
public:
    // The key flag and the TRS are read through up in the base initialiser, before the pointer is
    // moved into up_.
    ColumnOperator(StreamPtr up, std::shared_ptr<const Expression> e, bool is_filter)
        : Stream(up->keyed(), up->trs()), up_(std::move(up)), e_(std::move(e)), filter_(is_filter) {}
    bool by_columns() const override { return true; }

protected:
    // For readers that want items, the column step runs as usual and its result is boxed, so both
    // ways give the same observations.
    std::pair<Batch, bool> fetch() override {
        auto [columns, done] = fetch_columns();
        return {detail::to_items(columns), done};
    }
    std::pair<ColumnBatch, bool> fetch_columns() override {
        return up_->with_columns([this](ColumnBatch& columns, bool done) { return step(std::move(columns), done); });
    }

private:
    // What the upstream handed out is read under its lock and copied into this stream's buffers,
    // which stay in place until this stream is pulled again.
    std::pair<ColumnBatch, bool> step(ColumnBatch columns, bool done) {
        std::size_t total = 0;
        for (const auto& c : columns) total += c.size;
        // The buffers grow to the batch's total before any pointer into them is given out.
        // Resizing inside the loop could move them away from under columns already set.
        if (values_.size() < total) values_.resize(total);
        if (ticks_.size() < total) ticks_.resize(total);
        if (!filter_) {
            std::size_t at = 0;
            for (auto& c : columns) {
                e_->numbers(c.values, values_.data() + at, c.size);
                std::copy(c.ticks, c.ticks + c.size, ticks_.data() + at);
                // The column now points at this stream's copies, which makes it independent of the
                // upstream's buffers.
                c.values = values_.data() + at;
                c.ticks = ticks_.data() + at;
                at += c.size;
            }
            return {std::move(columns), done};
        }
        if (keep_.size() < total) keep_.resize(total);
        std::size_t at = 0;
        for (auto& c : columns) {
            unsigned char* keep = keep_.data() + at;
            e_->truths(c.values, keep, c.size);
            std::int64_t* ticks = ticks_.data() + at;
            double* values = values_.data() + at;
            std::size_t kept = 0;
            // Each flag must be exactly 0 or 1, as it is added to the count. For values 5, 1, 7
            // with flags 1, 0, 1, the 1 is written at position 1 and then overwritten by 7,
            // leaving 5, 7 and a count of 2.
            for (std::size_t i = 0; i < c.size; ++i) {  // without branches: write always, advance when kept
                ticks[kept] = c.ticks[i];
                values[kept] = c.values[i];
                kept += keep[i];
            }
            c.ticks = ticks;
            c.values = values;
            c.size = kept;
            // The next column starts right after the kept rows. As kept never exceeds c.size, the
            // position stays within the total.
            at += kept;
        }
        return {std::move(columns), done};
    }

    StreamPtr up_;
    std::shared_ptr<const Expression> e_;
    bool filter_;
    std::vector<std::int64_t> ticks_;
    std::vector<double> values_;
    std::vector<unsigned char> keep_;
};

}  // namespace

// Chooses the cheapest form that fits: whole columns if the stream offers them and the expression
// is numeric, else item by item. A numeric expression there still computes doubles directly and
// evaluates other kinds in the general way.
StreamPtr map(const StreamPtr& up, std::shared_ptr<const Expression> e) {
    if (up->by_columns() && e->numeric()) return std::make_shared<ColumnOperator>(up, std::move(e), false);
    if (e->numeric())
        return map(up, MapFn([e](const Value& v) {
            return v.kind() == Value::Kind::Double ? Value(e->number(v.as_double())) : e->evaluate(v);
        }));
    return map(up, MapFn([e](const Value& v) { return e->evaluate(v); }));
}

// Makes the same choice as map, with logical() in place of numeric(), because the filter needs a
// truth value for each observation.
StreamPtr filter(const StreamPtr& up, std::shared_ptr<const Expression> e) {
    if (up->by_columns() && e->logical()) return std::make_shared<ColumnOperator>(up, std::move(e), true);
    if (e->logical())
        return filter(up, FilterFn([e](const Value& v) { return v.kind() == Value::Kind::Double ? e->truth(v.as_double()) : e->test(v); }));
    return filter(up, FilterFn([e](const Value& v) { return e->test(v); }));
}

StreamPtr from_collection(CollectionPtr c, Value key, bool keyed, std::size_t block) {
    return std::make_shared<CollectionStream>(std::move(c), std::move(key), keyed, block);
}

// Replaces only the value, in place, so key, tick and order stay as they were. The TRS of the
// upstream is carried over.
StreamPtr map(const StreamPtr& up, MapFn f) {
    return detail::derive(up, up->trs(), [f = std::move(f)](Batch&& items, bool) {
        for (auto& item : items) item.value = f(item.value);
        return std::move(items);
    });
}

StreamPtr map_with_key(const StreamPtr& up, BinaryFn f) {
    return detail::derive(up, up->trs(), [f = std::move(f)](Batch&& items, bool) {
        for (auto& item : items) item.value = f(item.key, item.value);
        return std::move(items);
    });
}

// Each returned value becomes an item with the key and tick of its source, so a list of three
// gives three observations at one tick and an empty list drops the observation.
StreamPtr flat_map(const StreamPtr& up, ListFn f) {
    return detail::derive(up, up->trs(), [f = std::move(f)](Batch&& items, bool) {
        Batch out;
        out.reserve(items.size());
        for (auto& item : items)
            for (auto& v : f(item.value)) out.push_back(Item{item.key, item.tick, std::move(v)});
        return out;
    });
}

// Kept items are moved in order into a new batch. An empty result does not end the stream; g_read
// tells the polling loops that there was progress.
StreamPtr filter(const StreamPtr& up, FilterFn f) {
    return detail::derive(up, up->trs(), [f = std::move(f)](Batch&& items, bool) {
        Batch out;
        out.reserve(items.size());
        for (auto& item : items)
            if (f(item.value)) out.push_back(std::move(item));
        return out;
    });
}

StreamPtr add_sink(const StreamPtr& up, SinkFn sink) {
    return detail::derive(up, up->trs(), [sink = std::move(sink), trs = up->trs()](Batch&& items, bool) {
        // items is an lvalue here, so by_key copies the values and the batch can still be passed
        // on intact. The sink is not called for empty batches.
        if (!items.empty()) sink(by_key(items, trs));
        return std::move(items);
    });
}

// Converts the ticks themselves, where ObservationCollection::with_trs only changes the label.
// Each tick goes back through the source TRS and then to an index of the new one; without a source
// TRS it is used directly.
StreamPtr with_trs(const StreamPtr& up, TRS trs) {
    const std::optional<TRS> source = up->trs();
    return detail::derive(up, trs, [source, trs](Batch&& items, bool) {
        for (auto& item : items) {
            const std::int64_t millis = source ? source->to_long_lower(item.tick) : item.tick;
            item.tick = trs.to_index(millis);
        }
        return std::move(items);
    });
}

// Stops the partitions whose threads have started and that are still alive. Strong pointers are
// collected first and the registry is released before stop() runs, because fetch() locks the
// registry while it holds a partition's mutex.
void stop_engine_threads(double patience_seconds) {
    std::vector<std::shared_ptr<Partitioned>> live;
    {
        std::lock_guard<std::mutex> registry(g_partitions_mutex);
        for (auto& w : g_partitions)
            if (auto p = w.lock()) live.push_back(std::move(p));
        g_partitions.clear();
    }
    // A negative patience counts as 0, which detaches any thread that has not ended by then.
    const auto patience = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(patience_seconds, 0.0)));
    // The partitions are stopped one after another, each with the full patience, so the total wait
    // can be a multiple of it.
    for (auto& p : live) p->stop(patience);
}

// At least one partition is required, since keys are assigned by a remainder modulo the count.
// Threads start at the first fetch, not here, and registering them there needs the shared
// ownership that make_shared sets up.
StreamPtr partition(const StreamPtr& up, std::int64_t partitions, std::int64_t interval_ms) {
    if (partitions <= 0) throw std::invalid_argument("a stream needs at least one partition, not " + std::to_string(partitions));
    return std::make_shared<Partitioned>(up, static_cast<std::size_t>(partitions), interval_ms);
}

}  // namespace divevi::engine::streaming
