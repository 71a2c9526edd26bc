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

// Throws std::invalid_argument unless every value of `c` is a segment.
void require_segments(const ObservationCollection& c);

// Each segment replaced by `f(tick, segment)`; a result that is an observation collection but no
// segment becomes a segment with the bounds of the one it replaces. Ticks are kept.
std::shared_ptr<const ObservationCollection> map_segments(const ObservationCollection& c, const SegmentMapFn& f);

// The observations of the segments by key: without `key` each segment under its own tick, else
// under key(segment), the segments of one key merged in tick order (equal ticks in segment order).
// Keys keep the order of their first segment.
std::shared_ptr<const MultiSeries> flatten_segments(const ObservationCollection& c, const SegmentKeyFn* key);

// The same over every series of a keyed collection of segments.
std::shared_ptr<const MultiSeries> filter_keyed_segments(const MultiSeries& m, const SegmentKeepFn& keep);
std::shared_ptr<const MultiSeries> map_keyed_segments(const MultiSeries& m, const SegmentMapFn& f);
// Keyed flatten: the segments of key k become, under key k (without `key`) or under the pair
// (k, key(segment)), one series of their observations.
std::shared_ptr<const MultiSeries> flatten_keyed_segments(const MultiSeries& m, const SegmentKeyFn* key);

}  // namespace divevi::engine
