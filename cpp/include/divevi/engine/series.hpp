// Observations, bound series (observation collections), segments, builders and multi-series.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "divevi/engine/trs.hpp"
#include "divevi/engine/value.hpp"

namespace divevi::engine {

struct Observation {
    std::int64_t tick = 0;
    Value value;

    // "TimeStamp: <tick>     Value: <value>"
    std::string to_string() const;
    // The same with the tick written as the instant it starts under the TRS.
    std::string to_string(const TRS& trs) const;
    friend bool operator==(const Observation&, const Observation&) = default;
};

// Values of a collection, stored by column: plain doubles and 64-bit integers as arrays,
// fixed-width numeric vectors as one flat row-major array, anything else as general values.
struct VectorColumn {
    std::size_t width = 0;
    std::vector<double> data;  // size() == width * rows
};
using Column = std::variant<std::vector<double>, std::vector<std::int64_t>, VectorColumn, std::vector<Value>>;

std::size_t column_size(const Column& c);
Value column_value(const Column& c, std::size_t i);
// Picks the tightest column for the values: doubles, integers, vectors of one width, else general.
Column make_column(std::vector<Value> values);
// Column of the rows `order` (a permutation or subset of indices) of `c`.
Column take(const Column& c, const std::vector<std::size_t>& order);

// An immutable in-memory series: ticks in non-decreasing order, observations of equal ticks
// in the order they arrived, and an optional time reference system.
class ObservationCollection {
public:
    // Sorts by tick, stably. Throws std::invalid_argument when the column length differs.
    static std::shared_ptr<const ObservationCollection> make(std::vector<std::int64_t> ticks, Column values,
                                                             std::optional<TRS> trs = std::nullopt);
    // The same over ticks already in non-decreasing order, taken as they are (their order is not checked).
    static std::shared_ptr<const ObservationCollection> make_sorted(std::vector<std::int64_t> ticks, Column values,
                                                                    std::optional<TRS> trs = std::nullopt);
    static std::shared_ptr<const ObservationCollection> empty(std::optional<TRS> trs = std::nullopt);

    virtual ~ObservationCollection() = default;

    std::size_t size() const { return ticks_.size(); }
    bool is_empty() const { return ticks_.empty(); }
    // Throws std::out_of_range past the last observation.
    std::int64_t tick(std::size_t i) const;
    Value value(std::size_t i) const;
    Observation at(std::size_t i) const { return Observation{tick(i), value(i)}; }
    std::span<const std::int64_t> ticks() const { return ticks_; }
    // The storage the ticks are read from: immutable once built and shared by the collections made
    // from one another (map_values, with_column, with_trs, tail_with_column); ticks() may be a part of it.
    const std::shared_ptr<const std::vector<std::int64_t>>& shared_ticks() const { return storage_; }
    const Column& column() const { return column_; }
    const std::optional<TRS>& trs() const { return trs_; }
    // Smallest and largest difference of consecutive ticks; empty below two observations.
    std::optional<std::int64_t> min_iat() const;
    std::optional<std::int64_t> max_iat() const;

    // Index range [first, last) of the observations with start <= tick <= end (inclusive) or
    // start < tick < end (exclusive). A start above the end gives an empty range.
    std::pair<std::size_t, std::size_t> index_range(std::int64_t start, std::int64_t end, bool inclusive) const;
    std::shared_ptr<const ObservationCollection> slice(std::int64_t start, std::int64_t end, bool inclusive) const;
    std::shared_ptr<const ObservationCollection> with_trs(std::optional<TRS> trs) const;
    // A collection of these ticks (shared, not copied) and time reference system, holding `values`
    // instead. Throws std::invalid_argument when the column length differs.
    std::shared_ptr<const ObservationCollection> with_column(Column values) const;
    // The same for the ticks from position `first` on, still read from this collection's storage.
    // Throws std::invalid_argument when `first` is past the end or the column length differs.
    std::shared_ptr<const ObservationCollection> tail_with_column(std::size_t first, Column values) const;

    virtual bool is_segment() const { return false; }

    // Applies `f` to every value (ticks kept); `keep` drops the observations it answers false for.
    std::shared_ptr<const ObservationCollection> map_values(const std::function<Value(const Value&)>& f) const;
    std::shared_ptr<const ObservationCollection> filter_values(const std::function<bool(const Value&)>& keep) const;

    friend bool operator==(const ObservationCollection& a, const ObservationCollection& b);

protected:
    // Takes the ticks as they are: callers hand over ticks already in order.
    ObservationCollection(std::vector<std::int64_t> ticks, Column column, std::optional<TRS> trs)
        : ObservationCollection(std::make_shared<const std::vector<std::int64_t>>(std::move(ticks)), std::move(column),
                                std::move(trs)) {}
    ObservationCollection(std::shared_ptr<const std::vector<std::int64_t>> storage, Column column, std::optional<TRS> trs)
        : storage_(std::move(storage)), ticks_(*storage_), column_(std::move(column)), trs_(std::move(trs)) {}
    // `ticks` lies inside `storage`.
    ObservationCollection(std::shared_ptr<const std::vector<std::int64_t>> storage, std::span<const std::int64_t> ticks,
                          Column column, std::optional<TRS> trs)
        : storage_(std::move(storage)), ticks_(ticks), column_(std::move(column)), trs_(std::move(trs)) {}

private:
    std::shared_ptr<const std::vector<std::int64_t>> storage_;  // never null
    std::span<const std::int64_t> ticks_;                        // inside *storage_, which never changes
    Column column_;
    std::optional<TRS> trs_;
};

// A collection that also carries the bounds of the window it was cut from, and its annotations:
// an ordered map of keys to values (what the segment's reducers or callers found about it).
class Segment final : public ObservationCollection {
public:
    static std::shared_ptr<const Segment> make(const ObservationCollection& observations, std::int64_t start,
                                               std::int64_t end);
    // The same, annotated; a key given twice keeps its first place and its last value.
    static std::shared_ptr<const Segment> make(const ObservationCollection& observations, std::int64_t start,
                                               std::int64_t end, const MapEntries& annotations);
    // A segment over ticks already sorted and their values, taken as they are.
    static std::shared_ptr<const Segment> make_sorted(std::vector<std::int64_t> ticks, Column values, std::int64_t start,
                                                      std::int64_t end);
    std::int64_t start() const { return start_; }
    std::int64_t end() const { return end_; }
    bool is_segment() const override { return true; }

    // Annotations in the order their keys were first added.
    const MapEntries& annotations() const;
    // The value annotated under `key`; null when the segment has no such annotation.
    const Value* annotation(const Value& key) const;
    // This segment with `more` added: a key already present keeps its place and takes the new value.
    std::shared_ptr<const Segment> with_annotations(const MapEntries& more) const;

private:
    // Only the factories above can name it: the constructor is public for std::make_shared alone,
    // which puts the segment and its reference count in one allocation.
    struct Private {
        explicit Private() = default;
    };

public:
    Segment(Private, std::vector<std::int64_t> ticks, Column column, std::optional<TRS> trs, std::int64_t start,
            std::int64_t end)
        : ObservationCollection(std::move(ticks), std::move(column), std::move(trs)), start_(start), end_(end) {}
    // Over the ticks of `observations`, their storage shared.
    Segment(Private, const ObservationCollection& observations, std::int64_t start, std::int64_t end)
        : ObservationCollection(observations.shared_ticks(), observations.ticks(), observations.column(),
                                observations.trs()),
          start_(start),
          end_(end) {}

private:
    std::int64_t start_;
    std::int64_t end_;
    std::shared_ptr<const MapEntries> annotations_;  // null: none
};

// Collects observations in any order; result() hands out a collection sorted by tick, equal
// ticks in arrival order. The builder keeps what it holds after result().
class ObservationBuilder {
public:
    void add(std::int64_t tick, Value value);
    void add(const Observation& o) { add(o.tick, o.value); }
    std::size_t size() const { return ticks_.size(); }
    bool is_empty() const { return ticks_.empty(); }
    void clear();
    std::shared_ptr<const ObservationCollection> result(std::optional<TRS> trs = std::nullopt) const;

private:
    std::vector<std::int64_t> ticks_;
    std::vector<Value> values_;
};

// Keyed collections; keys keep the order of their first insertion.
class MultiSeries {
public:
    using Entry = std::pair<Value, std::shared_ptr<const ObservationCollection>>;
    // Adds a key, or replaces the series of a key already present (keeping its place).
    void put(Value key, std::shared_ptr<const ObservationCollection> series);
    std::shared_ptr<const ObservationCollection> get(const Value& key) const;  // null when absent
    bool contains(const Value& key) const;
    std::size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    friend bool operator==(const MultiSeries& a, const MultiSeries& b);

private:
    std::vector<Entry> entries_;
    std::unordered_multimap<std::size_t, std::size_t> index_;  // key hash -> entry position
};

}  // namespace divevi::engine
