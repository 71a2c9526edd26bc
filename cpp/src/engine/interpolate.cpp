// Interpolation of one value from the observations around it.
#include "divevi/engine/interpolate.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace divevi::engine::interpolate {

namespace {

// Strictly increasing ticks are required because the callers divide by the distance between
// neighbours.
void check(const std::vector<std::int64_t>& ticks, const std::vector<double>& values) {
    if (ticks.empty() || ticks.size() != values.size())
        throw std::invalid_argument("interpolation needs at least one observation and as many values as ticks");
    for (std::size_t i = 1; i < ticks.size(); ++i)
        if (ticks[i] <= ticks[i - 1]) throw std::invalid_argument("interpolation needs increasing ticks");
}

// Index i of the piece [ticks[i], ticks[i + 1]] used for t (end pieces beyond the points).
std::size_t piece(const std::vector<std::int64_t>& ticks, std::int64_t t) {
    // With ticks 10, 20, 30, the tick 20 gives piece 1, 5 gives piece 0 and 35 is held to piece 1.
    // At least two ticks are needed, or size() - 2 would wrap around.
    auto it = std::upper_bound(ticks.begin(), ticks.end(), t);
    std::size_t i = it == ticks.begin() ? 0 : static_cast<std::size_t>(it - ticks.begin()) - 1;
    return std::min(i, ticks.size() - 2);
}

}  // namespace

double linear(const std::vector<std::int64_t>& ticks, const std::vector<double>& values, std::int64_t t) {
    check(ticks, values);
    if (ticks.size() == 1) return values[0];
    // Outside the points the end piece is extended: 1 at tick 10 and 3 at tick 20 give 5 at tick
    // 30.
    const std::size_t i = piece(ticks, t);
    const double x0 = static_cast<double>(ticks[i]), x1 = static_cast<double>(ticks[i + 1]);
    return values[i] + (values[i + 1] - values[i]) * (static_cast<double>(t) - x0) / (x1 - x0);
}

// Natural cubic spline, solved afresh on each call; below three points there is no inner point to
// solve for and the line is used.
double spline(const std::vector<std::int64_t>& ticks, const std::vector<double>& values, std::int64_t t) {
    check(ticks, values);
    const std::size_t n = ticks.size();
    if (n < 3) return linear(ticks, values, t);
    std::vector<double> x(n), h(n - 1), m(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(ticks[i]);
    for (std::size_t i = 0; i + 1 < n; ++i) h[i] = x[i + 1] - x[i];
    // second derivatives m with m[0] = m[n-1] = 0: tridiagonal system for m[1..n-2]
    const std::size_t k = n - 2;
    // Row j stands for the inner point j + 1, hence the shift between j and i below.
    std::vector<double> diag(k), upper(k), rhs(k);
    for (std::size_t j = 0; j < k; ++j) {
        const std::size_t i = j + 1;
        diag[j] = 2.0 * (h[i - 1] + h[i]);
        upper[j] = h[i];
        rhs[j] = 6.0 * ((values[i + 1] - values[i]) / h[i] - (values[i] - values[i - 1]) / h[i - 1]);
    }
    for (std::size_t j = 1; j < k; ++j) {  // forward elimination (sub-diagonal h[j])
        // Each pivot must already be reduced by the row above it, so the rows are taken in rising
        // order.
        const double f = h[j] / diag[j - 1];
        diag[j] -= f * upper[j - 1];
        rhs[j] -= f * rhs[j - 1];
    }
    // Back substitution runs from the last row, since m[j + 1] needs m[j + 2]. The last row has no
    // such term because m[n - 1] is 0.
    for (std::size_t j = k; j-- > 0;) m[j + 1] = (rhs[j] - (j + 1 < k ? upper[j] * m[j + 2] : 0.0)) / diag[j];
    const std::size_t i = piece(ticks, t);
    // a and b are the distances to the right and left end of the piece; beyond the points one of
    // them is negative and the end cubic simply continues.
    const double a = x[i + 1] - static_cast<double>(t), b = static_cast<double>(t) - x[i], hi = h[i];
    return m[i] * a * a * a / (6.0 * hi) + m[i + 1] * b * b * b / (6.0 * hi) + (values[i] / hi - m[i] * hi / 6.0) * a +
           (values[i + 1] / hi - m[i + 1] * hi / 6.0) * b;
}

double average(const std::vector<double>& values) {
    // Refused here, as the division below would otherwise be zero by zero.
    if (values.empty()) throw std::invalid_argument("an average needs at least one value");
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

}  // namespace divevi::engine::interpolate
