// Autocovariances of a series and the partial autocorrelations of the
// Levinson-Durbin recursion.
#pragma once

#include <cstdint>
#include <vector>

namespace divevi::features {

// Autocovariances at lags 0 .. max_lag of the series demeaned by its mean:
// sum_t (x[t] - mean)(x[t + k] - mean) divided by n (or by n - k when
// `adjusted`). Direct sums for short series or few lags, a Fourier transform of
// the zero-padded series otherwise; either way the values agree with the
// direct sums to rounding (a few units in the last place of the lag-0 value).
// max_lag must lie in 0 .. n - 1 and n must be at least 1.
std::vector<double> autocovariance(const double* x, std::int64_t n, std::int64_t max_lag, bool adjusted);

// Partial autocorrelations at lags 0 .. nlags (lag 0 is 1) from the
// autocovariances acov[0 .. nlags] by the Levinson-Durbin recursion, in the
// order of the statistics library's recursion. nlags must be at least 1.
std::vector<double> levinson_durbin_pacf(const std::vector<double>& acov, std::int64_t nlags);

}  // namespace divevi::features
