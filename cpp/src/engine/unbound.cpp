/*
 * Lets a series be described first and read later: a source supplies observations for a tick
 * range, and a list of map and filter steps waits until materialize runs them. The builder methods
 * work on a copy, so the series they are called on stays as it was. Sources read either from a
 * collection in memory or through a reader function.
 */
#include "divevi/engine/unbound.hpp"

namespace divevi::engine {

std::shared_ptr<const ObservationCollection> CollectionSource::read(std::int64_t start, std::int64_t end,
                                                                    bool inclusive) const {
    // The collection is immutable: a range that holds all of it reads the collection itself (a
    // segment is read through a copy, which gives the plain collection a read promises).
    const auto [first, last] = c_->index_range(start, end, inclusive);
    if (first == 0 && last == c_->size() && !c_->is_segment()) return c_;
    return c_->slice(start, end, inclusive);
}

std::optional<std::pair<std::int64_t, std::int64_t>> CollectionSource::bounds() const {
    if (c_->is_empty()) return std::nullopt;
    // Both ends are ticks that hold observations, so they must be read back with an inclusive
    // range.
    return std::make_pair(c_->ticks().front(), c_->ticks().back());
}

std::shared_ptr<const ObservationCollection> ReaderSource::read(std::int64_t start, std::int64_t end,
                                                                bool inclusive) const {
    ObservationBuilder b;
    for (auto& o : read_(start, end, inclusive)) {
        // The reader may return more than was asked for; the range is enforced here. For 0 to 3,
        // an exclusive read keeps ticks 1 and 2, an inclusive one 0 to 3.
        const bool inside = inclusive ? (o.tick >= start && o.tick <= end) : (o.tick > start && o.tick < end);
        if (inside) b.add(o.tick, std::move(o.value));
    }
    return b.result();
}

UnboundSeries UnboundSeries::of(std::shared_ptr<const ObservationCollection> c, std::optional<TRS> trs) {
    return UnboundSeries(std::make_shared<const CollectionSource>(std::move(c)), std::move(trs));
}

UnboundSeries UnboundSeries::of_values(std::vector<Value> values, std::optional<TRS> trs) {
    std::vector<std::int64_t> ticks(values.size());
    // Values without ticks are numbered 0 to n - 1 by position.
    for (std::size_t i = 0; i < ticks.size(); ++i) ticks[i] = static_cast<std::int64_t>(i);
    return of(ObservationCollection::make(std::move(ticks), make_column(std::move(values))), std::move(trs));
}

UnboundSeries UnboundSeries::map(MapFn f) const {
    UnboundSeries out = *this;
    // Exactly one function of a step is meant to be set, and materialize tells the kinds apart by
    // whether map is; f must therefore not be empty.
    out.steps_.push_back(Step{std::move(f), nullptr});
    return out;
}

UnboundSeries UnboundSeries::filter(FilterFn keep) const {
    UnboundSeries out = *this;
    out.steps_.push_back(Step{nullptr, std::move(keep)});
    return out;
}

UnboundSeries UnboundSeries::with_trs(std::optional<TRS> trs) const {
    UnboundSeries out = *this;
    out.trs_ = std::move(trs);
    return out;
}

std::shared_ptr<const ObservationCollection> UnboundSeries::materialize(std::int64_t start, std::int64_t end,
                                                                        bool inclusive) const {
    auto c = source_->read(start, end, inclusive);
    // Steps run in the order they were added, and that order matters: doubling and then keeping
    // values above 3 retains a 2, while filtering first drops it.
    for (const auto& step : steps_) c = step.map ? c->map_values(step.map) : c->filter_values(step.filter);
    // A segment goes through with_trs even when the reference system already matches.
    if (c->trs() == trs_ && !c->is_segment()) return c;
    return c->with_trs(trs_);
}

std::shared_ptr<const ObservationCollection> UnboundSeries::materialize() const {
    const auto b = source_->bounds();
    // Without bounds there is nothing to read, so no step runs, but the result still carries the
    // reference system.
    if (!b) return ObservationCollection::empty(trs_);
    return materialize(b->first, b->second, true);
}

}  // namespace divevi::engine
