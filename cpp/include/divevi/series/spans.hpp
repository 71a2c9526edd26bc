// Step amplification over spans of a series: every row of a span moves to a
// multiple of its step from its predecessor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace divevi::series {

// Applies the spans [starts[k], ends[k]) to x in place, one after the other.
// Each row i of a span becomes x[i] + g * (x[i] - x[i-1]), both values as the
// previous spans left them, with g = factor - 1 held in T (a row 0 has the step
// 0 and keeps its value); a span with end <= start changes nothing. Every
// operation is one rounding in T, in the order written, so the result equals
// the element-wise array formulation in T bit for bit (NaN carried).
// Requires 0 <= start and end <= x.size() wherever start < end.
template <typename T>
void amplify_spans(std::span<T> x, std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, T g);

}  // namespace divevi::series
