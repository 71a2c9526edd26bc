// Augmented Dickey-Fuller regressions with the lag order chosen by AIC.
//
// For a series x of n values with differences d[t] = x[t+1] - x[t], the test
// regression of lag order p is
//
//     d[t] = deterministic terms + g x[t] + a1 d[t-1] + ... + ap d[t-p] + e[t]
//
// with the deterministic terms of `trend_order` (0: none, 1: a constant,
// 2: constant and linear trend 1, 2, .., 3: also the squared trend). Every
// order p = 0 .. max_lag is fitted by least squares on the same rows (those
// the largest order can use), so the information criteria compare; the order
// of least AIC (-2 llf + 2 parameters; the smaller order on a tie) is refitted
// on every row it can use, and the statistic is the t value of g there.
//
// The fits use one Householder QR of the design (its leading columns are the
// smaller models), which is as accurate as an SVD-based least-squares solve
// on a design of full column rank. A design whose columns are (nearly)
// dependent, or a regression fitting exactly, is reported as not full rank:
// the caller then decides by a rank-revealing solver.
#pragma once

#include <cstdint>

namespace divevi::series {

struct AdfRegression {
    double statistic = 0.0;     // t value of the lagged level in the chosen regression
    std::int64_t used_lag = 0;  // the chosen order
    std::int64_t nobs = 0;      // rows of the chosen regression
    double aic = 0.0;           // AIC of the chosen order in the common-rows comparison
    bool full_rank = false;     // false: the results are not to be used (see above)
};

// The default largest order for n values: ceil(12 (n / 100)^(1/4)), at most
// n / 2 - trend_order - 1 (integer division); negative when the series is too
// short for the deterministic terms.
std::int64_t adf_default_max_lag(std::int64_t n, int trend_order);

// Requires 0 <= trend_order <= 3, 0 <= max_lag <= n / 2 - trend_order - 1 and
// finite values; throws std::invalid_argument otherwise.
AdfRegression adf_aic_regression(const double* x, std::int64_t n, int trend_order, std::int64_t max_lag);

}  // namespace divevi::series
