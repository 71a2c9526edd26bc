// Alignment of timestamped events onto an equidistant time grid.
//
// Grid point j lies at t0 + j * step (t0 the first timestamp). Every event goes to a grid point
// by the causal rule (the closest grid point at or before it) or the nearest rule (the nearest
// grid point, an exact half to the even index); timestamps before the grid go to point 0, those at
// or after the last grid time to the last point. Among the events of one grid point the one
// closest in time to it wins. Grid points without an event are padded; with a drop length N, the
// N-th and later padded points of every run are left out.
//
// The arithmetic is that of the host's loop over numpy scalars: the grid time, the quotient
// (t - t0) / (t1 - t0) in double precision, and distances in the timestamps' own type. A grid
// point whose closest events are equally close, a quotient that is not finite, or a grid index
// outside the grid make `align_*` return nothing: the caller decides those cases.
//
// Work O(n + m), memory O(m) for m grid points; no grid of sets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace divevi::causal {

enum class BucketRule { causal, nearest };

template <class Time>
struct Alignment {
    std::vector<std::int64_t> indexes;  // input position per kept grid point, -1 where padded
    std::vector<Time> times;            // grid time per kept grid point
    std::int64_t padded = 0;            // grid points without an event (kept or not)
    std::int64_t dropped = 0;           // events that lost to another of their grid point
    std::int64_t skipped = 0;           // padded grid points left out by the drop length
};

// Integer timestamps and step: grid times t0 + j * step in int64 (nothing on overflow).
std::optional<Alignment<std::int64_t>> align_int(std::span<const std::int64_t> timestamps, std::int64_t grid_points,
                                                 std::int64_t step, BucketRule rule,
                                                 std::optional<std::int64_t> drop_length);

// Floating timestamps: grid times t0 + double(j * int_step) when `int_step` is given (an integer
// step beside floating timestamps), else t0 + double(j) * step.
std::optional<Alignment<double>> align_float(std::span<const double> timestamps, std::int64_t grid_points,
                                             double step, std::optional<std::int64_t> int_step, BucketRule rule,
                                             std::optional<std::int64_t> drop_length);

}  // namespace divevi::causal
