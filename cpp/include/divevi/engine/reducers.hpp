// The engine's numeric reducers, computed natively: one number of a collection of numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "divevi/engine/series.hpp"

namespace divevi::engine {

enum class NumericReducer { Average, StandardDeviation };

// The mean, or the sample standard deviation (divided by n - 1), of the values of a collection of
// doubles or integers, summed in the array library's pairwise order (so equal to its mean and
// deviation of the values as doubles); NaN for no value (for the deviation, fewer than two).
// std::nullopt for a collection of other values, which the caller reduces its own way.
std::optional<double> reduce_numbers(NumericReducer reducer, const ObservationCollection& c);
// The same over n doubles.
double reduce_numbers(NumericReducer reducer, const double* values, std::size_t n);
// Count windows over observations held in memory: `count` windows of `window` observations,
// window k starting at ticks + k * step (values likewise).
struct WindowRun {
    const std::int64_t* ticks = nullptr;  // may be null when first_ticks is
    const double* values = nullptr;
    std::size_t window = 0, step = 0, count = 0;
    std::int64_t* first_ticks = nullptr;  // receives each window's first tick, unless null
    double* out = nullptr;                // receives each window's reduction
};
// Every window of the run reduced, each equal to reduce_numbers over its window. Each window is
// summed on one thread in that order; many windows are spread over threads, whole windows at a time.
void reduce_windows(NumericReducer reducer, const WindowRun& run);

}  // namespace divevi::engine
