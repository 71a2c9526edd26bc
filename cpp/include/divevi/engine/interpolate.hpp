// Values of a series at a tick between (or beyond) its observations, from a few observations
// around the tick. Ticks are sorted and distinct; there is at least one observation.
#pragma once

#include <cstdint>
#include <vector>

namespace divevi::engine::interpolate {

// Piecewise linear through the points; beyond them, the line through the two nearest points
// (a single point gives its value).
double linear(const std::vector<std::int64_t>& ticks, const std::vector<double>& values, std::int64_t t);
// Natural cubic spline through the points (linear below three points); beyond them, the end pieces
// continued.
double spline(const std::vector<std::int64_t>& ticks, const std::vector<double>& values, std::int64_t t);
// Mean of the values.
double average(const std::vector<double>& values);

}  // namespace divevi::engine::interpolate
