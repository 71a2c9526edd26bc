/*
 * Averages overlapping forecasts into one value per step. The input holds rows of horizon values,
 * and value k of row r belongs to step r + k. covered_steps checks the shape and gives the output
 * length, which a caller of the pointer overload must provide for.
 */
#include "divevi/metrics/forecast_average.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace divevi::metrics {

std::size_t covered_steps(std::size_t count, std::size_t horizon) {
    if (horizon == 0) throw std::invalid_argument("the horizon must be at least 1");
    if (count % horizon != 0) throw std::invalid_argument("the number of values must be a multiple of the horizon");
    const std::size_t n = count / horizon;
    // Three rows with a horizon of 4 cover 3 + 4 - 1 = 6 steps; without rows the formula would
    // wrongly give horizon - 1.
    return n == 0 ? 0 : n + horizon - 1;
}

void forecast_step_means(const double* values, std::ptrdiff_t stride, std::size_t count, std::size_t horizon,
                         double* out, std::ptrdiff_t out_stride) {
    const std::size_t steps = covered_steps(count, horizon);
    if (steps == 0) return;
    const std::size_t n = count / horizon;
    std::vector<double> sum(steps, 0.0);
    std::vector<std::size_t> seen(steps, 0);
    const double* v = values;
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t k = 0; k < horizon; ++k, v += stride) {
            const double x = *v;
            // Left out of the sum and of the count, so the mean is over the present values only.
            if (std::isnan(x)) continue;
            sum[r + k] += x;
            ++seen[r + k];
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t t = 0; t < steps; ++t) {
        // A step whose values were all NaN stays NaN.
        out[static_cast<std::ptrdiff_t>(t) * out_stride] = seen[t] ? sum[t] / static_cast<double>(seen[t]) : nan;
    }
}

std::vector<double> forecast_step_means(const std::vector<double>& values, std::size_t horizon) {
    std::vector<double> out(covered_steps(values.size(), horizon));
    forecast_step_means(values.data(), 1, values.size(), horizon, out.data(), 1);
    return out;
}

}  // namespace divevi::metrics
