// The engine's numeric reducers, computed natively: one number of a collection of numbers.
#pragma once

#include <cstddef>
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

}  // namespace divevi::engine
