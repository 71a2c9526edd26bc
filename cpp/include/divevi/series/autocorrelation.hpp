// Autocorrelation sums of a series about a given mean.
//
// The sums are accumulated one product at a time in increasing index order,
// so they equal a plain sequential loop bit for bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace divevi::series {

// Sum over i = 0 .. n-1 of (x[i] - mean)^2.
double squared_deviation_sum(std::span<const double> x, double mean);

// Sum over i = lag .. n-1 of (x[i] - mean) * (x[i-lag] - mean); 0 when lag >= n.
// Throws std::invalid_argument for a negative lag.
double lag_product_sum(std::span<const double> x, double mean, std::int64_t lag);

// lag_product_sum for every lag of `lags`, computed in parallel over the lags.
std::vector<double> lag_product_sums(std::span<const double> x, double mean,
                                     std::span<const std::int64_t> lags);

}  // namespace divevi::series
