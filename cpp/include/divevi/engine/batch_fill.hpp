// Filling the gaps of a series in one pass, from all its known values: the batch interpolators.
#pragma once

#include <cstdint>
#include <vector>

namespace divevi::engine {

enum class FillKind { Linear = 0, Nearest = 1, Cubic = 2, Next = 3, Prev = 4, Constant = 5 };

// Values of a series at its (sorted) ticks with the entries flagged in `missing` replaced:
// Linear   straight line between the known neighbours; before the first / after the last known value, that value;
// Nearest  the known value at the nearest tick (the earlier one on a tie);
// Cubic    not-a-knot cubic spline through the known values (a parabola through three, a line through two,
//          a constant through one); `param` outside the known ticks;
// Next     the next known value, `param` where there is none;
// Prev     the previous known value, `param` where there is none;
// Constant `param`.
// Without any known value every gap takes `param` (NaN for Linear and Nearest).
std::vector<double> batch_fill(FillKind kind, const std::vector<std::int64_t>& ticks, const std::vector<double>& values,
                               const std::vector<unsigned char>& missing, double param);

}  // namespace divevi::engine
