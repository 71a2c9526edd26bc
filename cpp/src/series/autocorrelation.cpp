/*
 * Sums products of deviations from a mean the caller supplies; nothing here divides by the length
 * or the variance. The batch function checks its lags, then runs the single-lag sum once per lag,
 * serially for small inputs and on TBB threads otherwise.
 */
#include "divevi/series/autocorrelation.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <stdexcept>

namespace divevi::series {

double squared_deviation_sum(std::span<const double> x, double mean) {
    double s = 0.0;
    for (const double v : x) {
        const double d = v - mean;
        s += d * d;
    }
    return s;
}

double lag_product_sum(std::span<const double> x, double mean, std::int64_t lag) {
    if (lag < 0) throw std::invalid_argument("lag must not be negative");
    const auto n = static_cast<std::int64_t>(x.size());
    double s = 0.0;
    // Starting at lag keeps i - lag at 0 or above: five values at lag 2 pair (2,0), (3,1) and
    // (4,2). A lag of x.size() or more gives 0.
    for (std::int64_t i = lag; i < n; ++i) {
        s += (x[static_cast<std::size_t>(i)] - mean) * (x[static_cast<std::size_t>(i - lag)] - mean);
    }
    return s;
}

std::vector<double> lag_product_sums(std::span<const double> x, double mean,
                                     std::span<const std::int64_t> lags) {
    for (const auto lag : lags) {
        if (lag < 0) throw std::invalid_argument("lag must not be negative");
    }
    std::vector<double> out(lags.size(), 0.0);
    const std::size_t work = lags.size() * x.size();
    if (work < (std::size_t{1} << 16)) {
        for (std::size_t k = 0; k < lags.size(); ++k) out[k] = lag_product_sum(x, mean, lags[k]);
        return out;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lags.size()),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          // Each k writes only its own out[k], so the tasks need no lock.
                          for (std::size_t k = r.begin(); k < r.end(); ++k) {
                              out[k] = lag_product_sum(x, mean, lags[k]);
                          }
                      });
    return out;
}

}  // namespace divevi::series
