#include "divevi/features/entropy.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>
#include <vector>

namespace divevi::features {

namespace {

// Number of templates above which the pair counting is spread over threads.
constexpr std::int64_t kParallelTemplates = 256;

// True when the running-maximum distance of templates i and j is within r.
// The running maximum starts at the first difference d0 and is replaced only
// by a strictly greater difference, so it is <= r exactly when d0 <= r and no
// later difference is > r (a NaN is never greater, a NaN d0 never within).
inline bool within(const double* x, std::int64_t i, std::int64_t j, std::int64_t k, double r) {
    if (!(std::fabs(x[i] - x[j]) <= r)) return false;
    for (std::int64_t t = 1; t < k; ++t) {
        if (std::fabs(x[i + t] - x[j + t]) > r) return false;
    }
    return true;
}

void count_row(const double* x, std::int64_t i, std::int64_t N, std::int64_t k, double r,
               std::int64_t* counts) {
    std::int64_t c = 0;
    for (std::int64_t j = 0; j < N; ++j) c += within(x, i, j, k, r) ? 1 : 0;
    counts[i] = c;
}

}  // namespace

double approximate_entropy_phi(std::span<const double> x, std::int64_t k, double r) {
    const auto n = static_cast<std::int64_t>(x.size());
    // Template lengths far below 0 or above the series: the counts in doubles, where they cannot wrap.
    const double templates = static_cast<double>(n) - static_cast<double>(k) + 1.0;
    const std::int64_t N = templates > static_cast<double>(n) ? n + 1 : (templates < 1.0 ? 0 : static_cast<std::int64_t>(templates));
    const double normaliser = templates;
    double log_sum = 0.0;
    if (N > 0) {
        if (k <= 0) throw std::invalid_argument("max() arg is an empty sequence");
        std::vector<std::int64_t> counts(static_cast<std::size_t>(N));
        const double* data = x.data();
        if (N >= kParallelTemplates) {
            tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, N, 16),
                              [&](const tbb::blocked_range<std::int64_t>& rows) {
                                  for (std::int64_t i = rows.begin(); i != rows.end(); ++i)
                                      count_row(data, i, N, k, r, counts.data());
                              });
        } else {
            for (std::int64_t i = 0; i < N; ++i) count_row(data, i, N, k, r, counts.data());
        }
        for (const std::int64_t c : counts) log_sum += std::log(static_cast<double>(c) / normaliser);
    }
    if (normaliser == 0.0) throw ZeroNormaliser("0.0 cannot be raised to a negative power");
    return std::pow(normaliser, -1.0) * log_sum;
}

double approximate_entropy(std::span<const double> x, std::int64_t m, double r) {
    if (m == std::numeric_limits<std::int64_t>::max()) {  // m + 1 has no 64-bit value; no template fits anyway
        const double normaliser = static_cast<double>(x.size()) - static_cast<double>(m);
        if (normaliser == 0.0) throw ZeroNormaliser("0.0 cannot be raised to a negative power");
        return 0.0;
    }
    const double upper = approximate_entropy_phi(x, m + 1, r);
    const double lower = approximate_entropy_phi(x, m, r);
    return std::fabs(upper - lower);
}

}  // namespace divevi::features
