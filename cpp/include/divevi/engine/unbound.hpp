// Unbound series: a source of observations and a chain of value steps, materialised over a range
// of ticks only when asked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "divevi/engine/series.hpp"

namespace divevi::engine {

// Where an unbound series reads its observations from.
class SeriesSource {
public:
    virtual ~SeriesSource() = default;
    // The observations with start <= tick <= end (inclusive) or start < tick < end, sorted by tick.
    virtual std::shared_ptr<const ObservationCollection> read(std::int64_t start, std::int64_t end,
                                                              bool inclusive) const = 0;
    // The first and last tick the source holds; nullopt when it holds none.
    virtual std::optional<std::pair<std::int64_t, std::int64_t>> bounds() const = 0;
};

// A source over an in-memory collection.
class CollectionSource final : public SeriesSource {
public:
    explicit CollectionSource(std::shared_ptr<const ObservationCollection> c) : c_(std::move(c)) {}
    std::shared_ptr<const ObservationCollection> read(std::int64_t start, std::int64_t end, bool inclusive) const override;
    std::optional<std::pair<std::int64_t, std::int64_t>> bounds() const override;

private:
    std::shared_ptr<const ObservationCollection> c_;
};

// A source that asks a reader: `read(start, end, inclusive)` returns the observations of the range
// in any order; `bounds()` the first and last tick available.
class ReaderSource final : public SeriesSource {
public:
    using ReadFn = std::function<std::vector<Observation>(std::int64_t, std::int64_t, bool)>;
    using BoundsFn = std::function<std::optional<std::pair<std::int64_t, std::int64_t>>()>;
    ReaderSource(ReadFn read, BoundsFn bounds) : read_(std::move(read)), bounds_(std::move(bounds)) {}
    std::shared_ptr<const ObservationCollection> read(std::int64_t start, std::int64_t end, bool inclusive) const override;
    std::optional<std::pair<std::int64_t, std::int64_t>> bounds() const override { return bounds_(); }

private:
    ReadFn read_;
    BoundsFn bounds_;
};

class UnboundSeries {
public:
    using MapFn = std::function<Value(const Value&)>;
    using FilterFn = std::function<bool(const Value&)>;

    explicit UnboundSeries(std::shared_ptr<const SeriesSource> source, std::optional<TRS> trs = std::nullopt)
        : source_(std::move(source)), trs_(std::move(trs)) {}

    // The series of a collection; of values at ticks 0, 1, 2, ...
    static UnboundSeries of(std::shared_ptr<const ObservationCollection> c, std::optional<TRS> trs = std::nullopt);
    static UnboundSeries of_values(std::vector<Value> values, std::optional<TRS> trs = std::nullopt);

    // New series with one more step; the receiver is unchanged.
    UnboundSeries map(MapFn f) const;
    UnboundSeries filter(FilterFn keep) const;
    UnboundSeries with_trs(std::optional<TRS> trs) const;

    // Reads the range from the source and applies the steps in order. The result carries the
    // series' TRS.
    std::shared_ptr<const ObservationCollection> materialize(std::int64_t start, std::int64_t end, bool inclusive) const;
    // Everything the source holds.
    std::shared_ptr<const ObservationCollection> materialize() const;

    const std::optional<TRS>& trs() const { return trs_; }

private:
    struct Step {
        MapFn map;        // set for a value mapping
        FilterFn filter;  // set for a filter
    };
    std::shared_ptr<const SeriesSource> source_;
    std::vector<Step> steps_;
    std::optional<TRS> trs_;
};

}  // namespace divevi::engine
