// Series of segments: collections whose values are segments, alone or by key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "divevi/engine/series.hpp"
#include "divevi/engine/value.hpp"

namespace divevi::engine {

using SegmentKeyFn = std::function<Value(const Value& segment)>;
using SegmentMapFn = std::function<Value(const Value& tick, const Value& segment)>;
using SegmentKeepFn = std::function<bool(const Value& segment)>;
// One value of a segment (a reducer over its observations).
using SegmentReduceFn = std::function<Value(const Value& segment)>;
// A segment's new observations (a unary transform of its observations).
using SegmentTransformFn = std::function<std::shared_ptr<const ObservationCollection>(const Value& segment)>;

// An annotation to compute: `key` -> reduce(segment).
struct SegmentAnnotator {
    Value key;
    SegmentReduceFn reduce;
};

// Piecewise-linear segmentation of a series of numbers. From its first observation on, a segment
// starts with two observations (one when a single one is left) and grows by `skip` observations at
// a time while the least-squares line through it (value against tick) keeps its error within
// `max_error`: the root mean squared residual, or with `relative` that divided by the range of the
// segment's values (0 for equal values). A growth that would exceed the error is not taken and the
// next segment starts after the last observation kept. The result holds one segment per piece, at
// its first tick, bounded by its first and last tick, with the series' time reference system.
// Throws std::invalid_argument for a negative or non-finite `max_error` or `skip` below 1, and
// std::domain_error for values that are not numbers (NaN is a number: a piece holding one fits
// within no error, so no piece grows over a NaN).
struct RegressionSegmentation {
    double max_error = 0.0;
    std::int64_t skip = 1;
    bool relative = false;
};
std::shared_ptr<const ObservationCollection> regression_segments(const ObservationCollection& c,
                                                                 const RegressionSegmentation& how);

// Throws std::invalid_argument unless every value of `c` is a segment.
void require_segments(const ObservationCollection& c);

// Each segment replaced by `f(tick, segment)`; a result that is an observation collection but no
// segment becomes a segment with the bounds and annotations of the one it replaces. Ticks are kept.
std::shared_ptr<const ObservationCollection> map_segments(const ObservationCollection& c, const SegmentMapFn& f);

// Each segment with every annotator's key annotated with its reducer's value over the segment (a
// key already annotated keeps its place and takes the new value). Ticks, bounds and the other
// annotations are kept.
std::shared_ptr<const ObservationCollection> annotate_segments(const ObservationCollection& c,
                                                               const std::vector<SegmentAnnotator>& annotators);

// Each segment replaced by transform(segment), with the bounds and annotations of the segment it
// replaces, plus the annotators' values computed over the segment before the transform. A
// transform that gives no observation collection is refused (std::invalid_argument).
std::shared_ptr<const ObservationCollection> transform_segments(const ObservationCollection& c,
                                                                const SegmentTransformFn& transform,
                                                                const std::vector<SegmentAnnotator>& annotators);

// The observations of the segments by key: without `key` each segment under its own tick, else
// under key(segment), the segments of one key merged in tick order (equal ticks in segment order).
// Keys keep the order of their first segment.
std::shared_ptr<const MultiSeries> flatten_segments(const ObservationCollection& c, const SegmentKeyFn* key);

// The same over every series of a keyed collection of segments.
std::shared_ptr<const MultiSeries> filter_keyed_segments(const MultiSeries& m, const SegmentKeepFn& keep);
std::shared_ptr<const MultiSeries> map_keyed_segments(const MultiSeries& m, const SegmentMapFn& f);
std::shared_ptr<const MultiSeries> annotate_keyed_segments(const MultiSeries& m,
                                                           const std::vector<SegmentAnnotator>& annotators);
std::shared_ptr<const MultiSeries> transform_keyed_segments(const MultiSeries& m, const SegmentTransformFn& transform,
                                                            const std::vector<SegmentAnnotator>& annotators);
// Keyed flatten: the segments of key k become, under key k (without `key`) or under the pair
// (k, key(segment)), one series of their observations.
std::shared_ptr<const MultiSeries> flatten_keyed_segments(const MultiSeries& m, const SegmentKeyFn* key);

}  // namespace divevi::engine
