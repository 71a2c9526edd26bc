// Streams: the pipeline core, sources, element-wise operators, sinks, re-timing and partitions.
#include "divevi/engine/stream.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <thread>

#include "stream_detail.hpp"

namespace divevi::engine::streaming {

bool Stream::advance() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (done_) return false;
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
    out.swap(resolved_);
    return out;
}

Batch Stream::resolved() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return resolved_;
}

bool Stream::done() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return done_;
}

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

void pause(std::int64_t interval_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms > 0 ? interval_ms : 5));
}

Batch poll(Stream& s, std::int64_t interval_ms, const std::function<void()>& wait) {
    for (;;) {
        const std::uint64_t before = g_read.load();
        auto [items, done] = s.pull();
        if (!items.empty() || done) return std::move(items);
        if (g_read.load() == before) pause(interval_ms);
        if (wait) wait();
    }
}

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

std::vector<std::pair<Value, CollectionPtr>> by_key(const Batch& batch, const std::optional<TRS>& trs) {
    detail::KeyedMap<std::vector<std::pair<std::int64_t, Value>>> groups;
    for (const auto& item : batch) groups.at(item.key).emplace_back(item.tick, item.value);
    std::vector<std::pair<Value, CollectionPtr>> out;
    out.reserve(groups.size());
    groups.each([&](const Value& key, auto& observations) { out.emplace_back(key, collection_of(observations, trs)); });
    return out;
}

namespace {

class ReaderStream final : public Stream {
public:
    ReaderStream(Reader reader, bool keyed, std::optional<TRS> trs) : Stream(keyed, std::move(trs)), reader_(std::move(reader)) {}

protected:
    std::pair<Batch, bool> fetch() override {
        Batch items = reader_.read();
        g_read += items.size();
        const bool done = items.empty() && reader_.finished();
        return {std::move(items), done};
    }

private:
    Reader reader_;
};

class CollectionStream final : public Stream {
public:
    CollectionStream(CollectionPtr c, Value key, bool keyed, std::size_t block)
        : Stream(keyed, c->trs()), c_(std::move(c)), key_(std::move(key)), block_(std::max<std::size_t>(1, block)) {}

protected:
    std::pair<Batch, bool> fetch() override {
        Batch out;
        const std::size_t end = std::min(c_->size(), at_ + block_);
        out.reserve(end - at_);
        for (; at_ < end; ++at_) out.push_back(Item{key_, c_->tick(at_), c_->value(at_)});
        g_read += out.size();
        return {std::move(out), at_ >= c_->size()};
    }

private:
    CollectionPtr c_;
    Value key_;
    std::size_t block_;
    std::size_t at_ = 0;
};

class Partitioned final : public Stream {
public:
    Partitioned(StreamPtr up, std::size_t n, std::int64_t interval_ms)
        : Stream(up->keyed(), std::nullopt), up_(std::move(up)), n_(n), interval_(interval_ms), inbox_(n) {}

    ~Partitioned() override {
        {
            std::lock_guard<std::mutex> lock(stop_mutex_);
            stop_ = true;
        }
        stop_cv_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

protected:
    std::pair<Batch, bool> fetch() override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (threads_.empty()) {
            threads_.reserve(n_);
            for (std::size_t i = 0; i < n_; ++i) threads_.emplace_back([this, i] { work(i); });
        }
        if (error_) std::rethrow_exception(error_);
        Batch out;
        out.swap(outbox_);
        const bool done = finished_ == n_;
        return {std::move(out), done};
    }

private:
    void work(std::size_t i) {
        try {
            for (;;) {
                if (stop_) return;
                {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        ++in_flight_;
                    }
                    auto [items, done] = up_->pull();
                    std::lock_guard<std::mutex> lock(mutex_);
                    --in_flight_;
                    for (auto& item : items) inbox_[hash_value(item.key) % n_].push_back(std::move(item));
                    Batch mine;
                    mine.swap(inbox_[i]);
                    outbox_.insert(outbox_.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
                    if (done) upstream_done_ = true;
                    // finished once nothing more can reach this partition: the source is exhausted and no
                    // partition is still handing out what it drew
                    if (upstream_done_ && in_flight_ == 0 && inbox_[i].empty()) {
                        ++finished_;
                        return;
                    }
                }
                std::unique_lock<std::mutex> lock(stop_mutex_);
                stop_cv_.wait_for(lock, std::chrono::milliseconds(interval_ > 0 ? interval_ : 5), [this] { return stop_.load(); });
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
            if (in_flight_ > 0) --in_flight_;
            ++finished_;
        }
    }

    StreamPtr up_;
    std::size_t n_;
    std::int64_t interval_;
    std::mutex mutex_;
    std::vector<Batch> inbox_;
    Batch outbox_;
    std::vector<std::thread> threads_;
    std::exception_ptr error_;
    std::size_t finished_ = 0;
    std::size_t in_flight_ = 0;
    bool upstream_done_ = false;
    std::atomic<bool> stop_{false};
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
};

}  // namespace

StreamPtr from_reader(Reader reader, bool keyed, std::optional<TRS> trs) {
    return std::make_shared<ReaderStream>(std::move(reader), keyed, std::move(trs));
}

StreamPtr from_collection(CollectionPtr c, Value key, bool keyed, std::size_t block) {
    return std::make_shared<CollectionStream>(std::move(c), std::move(key), keyed, block);
}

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

StreamPtr flat_map(const StreamPtr& up, ListFn f) {
    return detail::derive(up, up->trs(), [f = std::move(f)](Batch&& items, bool) {
        Batch out;
        out.reserve(items.size());
        for (auto& item : items)
            for (auto& v : f(item.value)) out.push_back(Item{item.key, item.tick, std::move(v)});
        return out;
    });
}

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
    return detail::derive(up, std::nullopt, [sink = std::move(sink)](Batch&& items, bool) {
        if (!items.empty()) sink(by_key(items));
        return std::move(items);
    });
}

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

StreamPtr partition(const StreamPtr& up, std::int64_t partitions, std::int64_t interval_ms) {
    if (partitions <= 0) throw std::invalid_argument("a stream needs at least one partition, not " + std::to_string(partitions));
    return std::make_shared<Partitioned>(up, static_cast<std::size_t>(partitions), interval_ms);
}

}  // namespace divevi::engine::streaming
