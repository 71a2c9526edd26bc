#include "divevi/engine/reducers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "divevi/features/delay_embedding.hpp"

namespace divevi::engine {

namespace {

// The sum in the array library's pairwise order, as features::pairwise_sum adds: below eight
// values one running sum from 0.0, up to a block of 128 values eight running sums combined
// pairwise, longer runs split in halves. Short runs are added here, so that a window costs no call.
inline double ordered_sum(const double* x, std::size_t n) {
    if (n < 8) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += x[i];
        return sum;
    }
    if (n > 128) return features::pairwise_sum(x, static_cast<std::int64_t>(n));
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = x[j];
    std::size_t i = 8;
    for (; i + 8 <= n; i += 8)
        for (std::size_t j = 0; j < 8; ++j) r[j] += x[i + j];
    double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) sum += x[i];
    return sum;
}

// One reduction of n values; `squares` holds n scratch doubles for the deviation.
template <NumericReducer R>
inline double reduce_with(const double* x, std::size_t n, double* squares) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const auto count = static_cast<double>(n);
    if constexpr (R == NumericReducer::Average) {
        return n == 0 ? nan : ordered_sum(x, n) / count;
    } else {
        if (n < 2) return nan;
        const double mean = ordered_sum(x, n) / count;
        for (std::size_t i = 0; i < n; ++i) squares[i] = (x[i] - mean) * (x[i] - mean);
        return std::sqrt(ordered_sum(squares, n) / (count - 1.0));
    }
}

template <NumericReducer R>
void reduce_run(const WindowRun& run, std::size_t first, std::size_t last) {
    thread_local std::vector<double> squares;
    if constexpr (R == NumericReducer::StandardDeviation) squares.resize(run.window);
    for (std::size_t k = first; k < last; ++k)
        run.out[k] = reduce_with<R>(run.values + k * run.step, run.window, squares.data());
}

// Windows first to last - 1 of the run.
void reduce_run(NumericReducer reducer, const WindowRun& run, std::size_t first, std::size_t last) {
    if (run.first_ticks)
        for (std::size_t k = first; k < last; ++k) run.first_ticks[k] = run.ticks[k * run.step];
    if (reducer == NumericReducer::Average) return reduce_run<NumericReducer::Average>(run, first, last);
    reduce_run<NumericReducer::StandardDeviation>(run, first, last);
}

// Values of a run reduced on one thread; runs over more are spread over threads.
constexpr std::size_t kSequentialValues = std::size_t{1} << 17;

}  // namespace

double reduce_numbers(NumericReducer reducer, const double* x, std::size_t size) {
    double out = 0.0;
    reduce_run(reducer, WindowRun{nullptr, x, size, size, 1, nullptr, &out}, 0, 1);
    return out;
}

void reduce_windows(NumericReducer reducer, const WindowRun& run) {
    if (run.count * run.window < kSequentialValues) return reduce_run(reducer, run, 0, run.count);
    const std::size_t grain = std::max<std::size_t>(1, kSequentialValues / 8 / run.window);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, run.count, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { reduce_run(reducer, run, r.begin(), r.end()); });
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
