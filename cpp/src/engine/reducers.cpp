#include "divevi/engine/reducers.hpp"

#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include "divevi/features/delay_embedding.hpp"

namespace divevi::engine {

double reduce_numbers(NumericReducer reducer, const double* x, std::size_t size) {
    const auto n = static_cast<std::int64_t>(size);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (reducer == NumericReducer::Average) return n == 0 ? nan : features::pairwise_sum(x, n) / static_cast<double>(n);
    if (n < 2) return nan;
    const double mean = features::pairwise_sum(x, n) / static_cast<double>(n);
    thread_local std::vector<double> squares;
    squares.resize(size);
    for (std::size_t i = 0; i < size; ++i) squares[i] = (x[i] - mean) * (x[i] - mean);
    return std::sqrt(features::pairwise_sum(squares.data(), n) / static_cast<double>(n - 1));
}

std::optional<double> reduce_numbers(NumericReducer reducer, const ObservationCollection& c) {
    if (const auto* doubles = std::get_if<std::vector<double>>(&c.column())) {
        return reduce_numbers(reducer, doubles->data(), doubles->size());
    }
    if (const auto* ints = std::get_if<std::vector<std::int64_t>>(&c.column())) {
        const std::vector<double> converted(ints->begin(), ints->end());
        return reduce_numbers(reducer, converted.data(), converted.size());
    }
    return std::nullopt;
}

}  // namespace divevi::engine
