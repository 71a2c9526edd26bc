// Order selection of autoregressive models in one pass.
//
// For a series y of n values and a largest order P, every model
//
//     y[t] = c + a1 y[t-1] + ... + ap y[t-p] + e[t],   t = P .. n-1,   p = 0 .. P
//
// is fitted by least squares on the same nobs = n - P rows. The lagged Gram
// matrix [1, y[t-1], .., y[t-P]]' [1, y[t-1], .., y[t-P]] is built once (its
// lag blocks by a sliding update, O(nP + P^2)) and factored once by Cholesky;
// the factor's leading blocks are the factors of the smaller models, so the
// residual sum of squares, the information criteria and the t statistic of the
// newest lag follow for every order from one forward substitution.
#pragma once

#include <cstdint>
#include <vector>

namespace divevi::forecast {

struct LagOrderPath {
    std::int64_t max_lag = 0;
    std::int64_t nobs = 0;
    // Indexed by the order p = 0 .. max_lag. Orders at which the Gram matrix is
    // not numerically positive definite (and every later one) hold NaN.
    std::vector<double> ssr;    // residual sum of squares
    std::vector<double> aic;    // -2 llf + 2 (p + 1), llf = -nobs/2 (ln(2 pi ssr/nobs) + 1)
    std::vector<double> bic;    // -2 llf + ln(nobs) (p + 1)
    std::vector<double> tstat;  // t statistic of a_p in the order-p model (NaN at p = 0)
    std::vector<double> pacf;   // partial autocorrelations at lags 0 .. max_lag of the whole series
};

// Whether n rows are enough for orders up to max_lag >= 1: n > 2 * max_lag + 1,
// decided without forming 2 * max_lag + 1 (which overflows for max_lag near 2^62).
constexpr bool enough_rows_for_lags(std::int64_t n, std::int64_t max_lag) { return max_lag < n / 2; }

// Requires max_lag >= 1 and n - max_lag >= max_lag + 2 (more rows than
// parameters of the largest model); throws std::invalid_argument otherwise.
LagOrderPath lag_order_path(const double* y, std::int64_t n, std::int64_t max_lag);

}  // namespace divevi::forecast
