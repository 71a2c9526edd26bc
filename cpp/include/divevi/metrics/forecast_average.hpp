// Per-time-step means of overlapping multi-step forecasts.
//
// A series' forecasts are laid end to end: forecast r (from 0) holds `horizon` values that
// predict the time steps r, r + 1, ..., r + horizon - 1, consecutive forecasts starting one
// step apart. With n forecasts they cover n + horizon - 1 time steps (none when n is 0). The
// mean of step t is taken over the non-NaN values that predict it, summed in forecast order;
// a step with no such value is NaN. One pass, O(n * horizon) time, O(n + horizon) memory.
#pragma once

#include <cstddef>
#include <vector>

namespace divevi::metrics {

// Number of time steps that `count` forecast values of horizon `horizon` cover.
// Requires horizon >= 1 and count a multiple of horizon.
std::size_t covered_steps(std::size_t count, std::size_t horizon);

// Means of one series whose `count` values are values[0], values[stride], ...; writes
// covered_steps(count, horizon) entries to out[0], out[out_stride], ...
void forecast_step_means(const double* values, std::ptrdiff_t stride, std::size_t count, std::size_t horizon,
                         double* out, std::ptrdiff_t out_stride);

// The same for a contiguous series, as a new vector.
std::vector<double> forecast_step_means(const std::vector<double>& values, std::size_t horizon);

}  // namespace divevi::metrics
