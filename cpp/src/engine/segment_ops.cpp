/*
 * Cuts a series of numbers into straight-line pieces, and maps, annotates, filters or regroups
 * series whose values are segments. Results are built as new series, while the inputs are taken by
 * const reference. The casts to Segment are unchecked, so the operations run require_segments over
 * the whole series before they touch a segment. Regrouping goes through group, which gathers
 * segments by key and joins each key's segments with merged. The keyed variants repeat the plain
 * operation for each series of a MultiSeries and put the result back under its key or a key
 * derived from it.
 */
#include "divevi/engine/segment_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "divevi/engine/factory.hpp"

namespace divevi::engine {

namespace {

// The kind is tested first, so as_collection is asked only of a value that holds a collection.
bool is_segment_value(const Value& v) {
    return v.kind() == Value::Kind::Collection && v.as_collection()->is_segment();
}

// The cast is not checked: callers must have passed the series through require_segments. The
// reference points into the collection held by `v`, so `v` has to outlive it.
const Segment& as_segment(const Value& v) { return static_cast<const Segment&>(*v.as_collection()); }

// Observations of several collections, in tick order; equal ticks keep the order of the parts.
std::shared_ptr<const ObservationCollection> merged(const std::vector<std::shared_ptr<const ObservationCollection>>& parts,
                                                    const std::optional<TRS>& trs) {
    // A single part needs no reordering, so it only takes on the outer series' time reference.
    if (parts.size() == 1) return parts.front()->with_trs(trs);
    std::size_t total = 0;
    for (const auto& p : parts) total += p->size();
    std::vector<std::int64_t> ticks;
    std::vector<Value> values;
    ticks.reserve(total);
    values.reserve(total);
    for (const auto& p : parts) {
        for (std::size_t i = 0; i < p->size(); ++i) {
            ticks.push_back(p->tick(i));
            values.push_back(p->value(i));
        }
    }
    // Ticks arrive here part after part: parts with ticks 1, 5 and 3 give 1, 5, 3. The tick order
    // promised above therefore rests on make.
    return ObservationCollection::make(std::move(ticks), make_column(std::move(values)), trs);
}

// Joins the segments that share a key into one series per key. Keys are numbered in order of first
// appearance, and keys[k] belongs to parts[k]: keys a, b, a give parts {0, 2} for a and {1} for b.
// The joined series take the time reference of `c`, not those of the segments.
template <class KeyOf>
std::shared_ptr<const MultiSeries> group(const ObservationCollection& c, KeyOf key_of) {
    require_segments(c);
    std::vector<Value> keys;
    std::vector<std::vector<std::shared_ptr<const ObservationCollection>>> parts;
    std::unordered_multimap<std::size_t, std::size_t> index;  // key hash -> position in keys
    for (std::size_t i = 0; i < c.size(); ++i) {
        const Value segment = c.value(i);
        Value key = key_of(i, segment);
        const std::size_t h = hash_value(key);
        // keys.size() stands for "not found" until a match replaces it, and is also the position a
        // new key will get.
        std::size_t at = keys.size();
        // Different keys can share a hash, so a hit in the index counts only once the keys
        // themselves compare equal.
        for (auto [it, last] = index.equal_range(h); it != last; ++it) {
            if (keys[it->second] == key) {
                at = it->second;
                break;
            }
        }
        if (at == keys.size()) {
            // The index, keys and parts grow together here; skipping one of them would break the
            // shared positions.
            index.emplace(h, at);
            keys.push_back(std::move(key));
            parts.emplace_back();
        }
        parts[at].push_back(segment.as_collection());
    }
    auto out = std::make_shared<MultiSeries>();
    for (std::size_t k = 0; k < keys.size(); ++k) out->put(keys[k], merged(parts[k], c.trs()));
    return out;
}

// Least-squares line through points added one at a time (Welford's updates of the means, the sums of
// squares and the co-moment, stable for large ticks), with the range of the values.
class LineFit {
public:
    // `dt` and `dy` are distances from the means before the update, and each is multiplied by a
    // distance from the mean after it; using the same mean on both sides would give wrong sums.
    // Points (0,0), (1,1), (2,0) end with m2_t_ = 2, m2_y_ = 2/3 and c_ty_ = 0.
    void add(double t, double y) {
        ++n_;
        const double dt = t - mean_t_;
        mean_t_ += dt / double(n_);
        const double dy = y - mean_y_;
        mean_y_ += dy / double(n_);
        const double dt_after = t - mean_t_;
        m2_t_ += dt * dt_after;
        m2_y_ += dy * (y - mean_y_);
        c_ty_ += dt * (y - mean_y_);
        // The first value sets both bounds, since the initial 0.0 would otherwise count as part of
        // the range.
        lo_ = n_ == 1 ? y : std::min(lo_, y);
        hi_ = n_ == 1 ? y : std::max(hi_, y);
        // NaN is remembered apart because the comparisons in min and max do not carry it into the
        // bounds.
        if (std::isnan(y)) nan_ = true;
    }
    // Root mean squared residual (relative: over the value range).
    double error(bool relative) const {
        if (nan_) return std::numeric_limits<double>::infinity();
        double sse = m2_y_;
        // When all points share one tick there is no slope to fit; the flat line through the mean
        // is used and the division by zero avoided.
        if (m2_t_ > 0.0) sse -= c_ty_ * c_ty_ / m2_t_;
        // Rounding can leave the residual sum slightly below zero on a near-perfect fit, which
        // would make the root NaN.
        const double rmse = std::sqrt(std::max(sse, 0.0) / double(n_));
        if (!relative) return rmse;
        const double range = hi_ - lo_;
        return range > 0.0 ? rmse / range : 0.0;
    }

private:
    std::int64_t n_ = 0;
    double mean_t_ = 0.0, mean_y_ = 0.0, m2_t_ = 0.0, m2_y_ = 0.0, c_ty_ = 0.0, lo_ = 0.0, hi_ = 0.0;
    bool nan_ = false;
};

// The values of a series of numbers as doubles.
std::vector<double> numbers_of(const ObservationCollection& c) {
    if (const auto* d = std::get_if<std::vector<double>>(&c.column())) return *d;
    if (const auto* i = std::get_if<std::vector<std::int64_t>>(&c.column())) return {i->begin(), i->end()};
    std::vector<double> out;
    out.reserve(c.size());
    // A column of mixed values is accepted as long as each one is an integer or a double; anything
    // else, null included, throws.
    for (std::size_t k = 0; k < c.size(); ++k) {
        const Value v = c.value(k);
        if (v.kind() == Value::Kind::Double) {
            out.push_back(v.as_double());
        } else if (v.kind() == Value::Kind::Int) {
            out.push_back(double(v.as_int()));
        } else {
            throw std::domain_error("the regression segmentation needs a series of numbers");
        }
    }
    return out;
}

}  // namespace

// Grows each piece greedily from its first observation while the fitted line stays within
// max_error, then starts the next piece right after it. With skip 1, an absolute max_error of 0
// and values 0, 1, 2, 0, 0 at ticks 0 to 4, the pieces are 0, 1, 2 and 0, 0, stored at ticks 0 and
// 3. An empty series gives an empty result.
std::shared_ptr<const ObservationCollection> regression_segments(const ObservationCollection& c,
                                                                 const RegressionSegmentation& how) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(how.max_error >= 0.0) || !std::isfinite(how.max_error))
        throw std::invalid_argument("max_error must be a finite number of 0 or more");
    if (how.skip < 1) throw std::invalid_argument("skip must be at least 1");
    const std::vector<double> y = numbers_of(c);
    const auto t = c.ticks();
    const std::size_t n = c.size();
    // Capping the step at n + 1 keeps kept + step from overflowing for a huge skip, yet still
    // reaches the end in one stride.
    const auto step = static_cast<std::size_t>(std::min<std::int64_t>(how.skip, std::int64_t(n) + 1));
    std::vector<std::int64_t> starts;
    std::vector<Value> segments;
    std::size_t first = 0;
    while (first < n) {
        // Ticks after the first of the piece, in 128 bits: ticks across the whole range do not wrap.
        const auto since = [&](std::size_t k) { return double(WideTick(t[k]) - t[first]); };
        LineFit fit;
        // The opening pair is kept without an error test, so each pass advances and the loop ends.
        // The last piece may hold a single observation.
        std::size_t kept = std::min(first + 2, n);  // one past the last observation kept
        for (std::size_t k = first; k < kept; ++k) fit.add(since(k), y[k]);
        while (kept < n) {
            // The block is tried on a copy: if it fails, `fit` and `kept` stay as they were and
            // the whole block is left to the next piece, even if part of it would have fitted.
            LineFit grown = fit;
            const std::size_t next = std::min(kept + step, n);
            for (std::size_t k = kept; k < next; ++k) grown.add(since(k), y[k]);
            // The negated form also ends the piece when the error is NaN, which infinite values
            // can cause.
            if (!(grown.error(how.relative) <= how.max_error)) break;
            fit = grown;
            kept = next;
        }
        auto piece = Segment::make_sorted(std::vector<std::int64_t>(t.begin() + std::ptrdiff_t(first), t.begin() + std::ptrdiff_t(kept)),
                                          std::vector<double>(y.begin() + std::ptrdiff_t(first), y.begin() + std::ptrdiff_t(kept)),
                                          t[first], t[kept - 1]);
        starts.push_back(t[first]);
        segments.push_back(Value::of(std::static_pointer_cast<const ObservationCollection>(std::move(piece))));
        first = kept;
    }
    return ObservationCollection::make(std::move(starts), Column(std::move(segments)), c.trs());
}

void require_segments(const ObservationCollection& c) {
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (!is_segment_value(c.value(i)))
            throw std::invalid_argument("the value at tick " + std::to_string(c.tick(i)) +
                                        " is not a segment; this operation needs a series of segments");
    }
}

// Calls `f` with the tick and the segment. A returned segment is stored as it is, with its own
// bounds and annotations; a plain collection is wrapped in those of the old segment.
std::shared_ptr<const ObservationCollection> map_segments(const ObservationCollection& c, const SegmentMapFn& f) {
    require_segments(c);
    std::vector<Value> values;
    values.reserve(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) {
        const Value segment = c.value(i);
        Value result = f(Value(c.tick(i)), segment);
        if (result.kind() != Value::Kind::Collection)
            throw std::invalid_argument("a segment map must give a segment or an observation collection, at tick " +
                                        std::to_string(c.tick(i)));
        if (!result.as_collection()->is_segment()) {
            const Segment& old = as_segment(segment);
            result = Value::of(std::shared_ptr<const ObservationCollection>(
                Segment::make(*result.as_collection(), old.start(), old.end(), old.annotations())));
        }
        values.push_back(std::move(result));
    }
    // One value was pushed per tick, in order, so the new column lines up with the existing ticks.
    return c.with_column(Column(std::move(values)));
}

std::shared_ptr<const ObservationCollection> annotate_segments(const ObservationCollection& c,
                                                               const std::vector<SegmentAnnotator>& annotators) {
    // The null transform leaves each segment's observations alone and only adds annotations.
    return transform_segments(c, nullptr, annotators);
}

std::shared_ptr<const ObservationCollection> transform_segments(const ObservationCollection& c,
                                                                const SegmentTransformFn& transform,
                                                                const std::vector<SegmentAnnotator>& annotators) {
    require_segments(c);
    std::vector<Value> values;
    values.reserve(c.size());
    MapEntries found;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const Value segment = c.value(i);
        const Segment& old = as_segment(segment);
        found.clear();
        // Annotators see the segment as it was before the transform, so their results describe the
        // original observations.
        for (const auto& a : annotators) found.emplace_back(a.key, a.reduce(segment));
        std::shared_ptr<const Segment> next;
        if (transform) {
            const auto observations = transform(segment);
            if (!observations)
                throw std::invalid_argument("a segment transform must give an observation collection, at tick " +
                                            std::to_string(c.tick(i)));
            next = Segment::make(*observations, old.start(), old.end(), old.annotations());
            if (!found.empty()) next = next->with_annotations(found);
        } else {
            next = old.with_annotations(found);
        }
        values.push_back(Value::of(std::shared_ptr<const ObservationCollection>(std::move(next))));
    }
    return c.with_column(Column(std::move(values)));
}

// Without a key function the segment's own tick is the key, so segments at ticks 10, 10, 20 give
// two series, the first joined from two segments.
std::shared_ptr<const MultiSeries> flatten_segments(const ObservationCollection& c, const SegmentKeyFn* key) {
    if (key == nullptr) return group(c, [&](std::size_t i, const Value&) { return Value(c.tick(i)); });
    return group(c, [&](std::size_t, const Value& segment) { return (*key)(segment); });
}

std::shared_ptr<const MultiSeries> filter_keyed_segments(const MultiSeries& m, const SegmentKeepFn& keep) {
    auto out = std::make_shared<MultiSeries>();
    for (const auto& [k, series] : m.entries()) {
        require_segments(*series);
        // A series that loses all its segments is still put under its key.
        out->put(k, series->filter_values(keep));
    }
    return out;
}

std::shared_ptr<const MultiSeries> map_keyed_segments(const MultiSeries& m, const SegmentMapFn& f) {
    auto out = std::make_shared<MultiSeries>();
    for (const auto& [k, series] : m.entries()) out->put(k, map_segments(*series, f));
    return out;
}

std::shared_ptr<const MultiSeries> annotate_keyed_segments(const MultiSeries& m,
                                                           const std::vector<SegmentAnnotator>& annotators) {
    auto out = std::make_shared<MultiSeries>();
    for (const auto& [k, series] : m.entries()) out->put(k, annotate_segments(*series, annotators));
    return out;
}

std::shared_ptr<const MultiSeries> transform_keyed_segments(const MultiSeries& m, const SegmentTransformFn& transform,
                                                            const std::vector<SegmentAnnotator>& annotators) {
    auto out = std::make_shared<MultiSeries>();
    for (const auto& [k, series] : m.entries()) out->put(k, transform_segments(*series, transform, annotators));
    return out;
}

// Without a key function each key keeps one series joined from all its segments. With one, results
// go under the pair of outer key and segment key, and an outer key with no segments adds nothing.
std::shared_ptr<const MultiSeries> flatten_keyed_segments(const MultiSeries& m, const SegmentKeyFn* key) {
    auto out = std::make_shared<MultiSeries>();
    for (const auto& [k, series] : m.entries()) {
        if (key == nullptr) {
            // The same null key for each segment puts them all in one group, so there is at most
            // one entry; an empty series yields none and is replaced by an empty one below.
            auto one = group(*series, [](std::size_t, const Value&) { return Value(); });
            out->put(k, one->size() ? one->entries().front().second : ObservationCollection::empty(series->trs()));
            continue;
        }
        auto by = flatten_segments(*series, key);
        for (const auto& [sub, observations] : by->entries()) out->put(Value::pair(k, sub), observations);
    }
    return out;
}

}  // namespace divevi::engine
