#include "divevi/forecast/lag_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "divevi/features/autocovariance.hpp"

namespace divevi::forecast {

LagOrderPath lag_order_path(const double* y, std::int64_t n, std::int64_t max_lag) {
    if (max_lag < 1) throw std::invalid_argument("lag_order_path: max_lag must be at least 1");
    if (!enough_rows_for_lags(n, max_lag)) throw std::invalid_argument("lag_order_path: too few values for max_lag");
    const auto P = static_cast<std::size_t>(max_lag);
    const auto N = static_cast<std::size_t>(n);
    const std::size_t m = P + 1;  // columns: the constant, then lags 1 .. P
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    // Centre the series: with a constant in every model the fits do not change,
    // and the Gram matrix keeps its precision.
    double mean = 0.0;
    for (std::size_t t = 0; t < N; ++t) mean += y[t];
    mean /= static_cast<double>(N);
    std::vector<double> x(N);
    for (std::size_t t = 0; t < N; ++t) x[t] = y[t] - mean;

    // H[i][j] = sum_{t=P}^{n-1} x[t-i] x[t-j] for lags i, j in 0 .. P (lag 0 is the response).
    std::vector<double> H(m * m, 0.0);
    auto h = [&](std::size_t i, std::size_t j) -> double& { return H[i * m + j]; };
    for (std::size_t j = 0; j <= P; ++j) {
        double acc = 0.0;
        for (std::size_t t = P; t < N; ++t) acc += x[t] * x[t - j];
        h(0, j) = acc;
    }
    for (std::size_t i = 0; i < P; ++i) {
        for (std::size_t j = i; j < P; ++j) {
            h(i + 1, j + 1) = h(i, j) + x[P - 1 - i] * x[P - 1 - j] - x[N - 1 - i] * x[N - 1 - j];
        }
    }
    for (std::size_t i = 0; i <= P; ++i)
        for (std::size_t j = 0; j < i; ++j) h(i, j) = h(j, i);
    // Column sums of the lags over the same rows.
    std::vector<double> s(m, 0.0);
    for (std::size_t t = P; t < N; ++t) s[0] += x[t];
    for (std::size_t i = 1; i <= P; ++i) s[i] = s[i - 1] + x[P - i] - x[N - i];

    // A = [[nobs, s_1..s_P], [s, H[1..P][1..P]]], b = [s_0, H[0][1..P]].
    const double nobs = static_cast<double>(N - P);
    std::vector<double> A(m * m);
    auto a = [&](std::size_t i, std::size_t j) -> double& { return A[i * m + j]; };
    a(0, 0) = nobs;
    for (std::size_t i = 1; i <= P; ++i) {
        a(0, i) = a(i, 0) = s[i];
        for (std::size_t j = 1; j <= P; ++j) a(i, j) = h(i, j);
    }
    std::vector<double> b(m);
    b[0] = s[0];
    for (std::size_t i = 1; i <= P; ++i) b[i] = h(0, i);
    const double yy = h(0, 0);

    LagOrderPath out;
    out.max_lag = max_lag;
    out.nobs = n - max_lag;
    out.ssr.assign(m, nan);
    out.aic.assign(m, nan);
    out.bic.assign(m, nan);
    out.tstat.assign(m, nan);

    // Column-by-column Cholesky (lower factor L, row-major) with the forward
    // substitution z = L^-1 b alongside: the order-p model uses columns 0 .. p.
    std::vector<double> L(m * m, 0.0);
    auto l = [&](std::size_t i, std::size_t j) -> double& { return L[i * m + j]; };
    const double log_nobs = std::log(nobs);
    const double log_two_pi = std::log(2.0 * std::numbers::pi);
    double explained = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        double d = a(k, k);
        for (std::size_t j = 0; j < k; ++j) d -= l(k, j) * l(k, j);
        // A pivot lost to rounding: the column depends linearly on the earlier ones.
        if (!(d > 1e-12 * a(k, k)) || !std::isfinite(d)) break;
        const double diag = std::sqrt(d);
        l(k, k) = diag;
        for (std::size_t i = k + 1; i < m; ++i) {
            double v = a(i, k);
            for (std::size_t j = 0; j < k; ++j) v -= l(i, j) * l(k, j);
            l(i, k) = v / diag;
        }
        // z_k = (b_k - sum_j L_kj z_j) / L_kk; b holds z in positions 0 .. k-1.
        double zk = b[k];
        for (std::size_t j = 0; j < k; ++j) zk -= l(k, j) * b[j];
        zk /= diag;
        b[k] = zk;
        explained += zk * zk;
        const double ssr = std::max(yy - explained, 0.0);
        out.ssr[k] = ssr;
        const double params = static_cast<double>(k + 1);
        const double minus_two_llf = nobs * (log_two_pi + std::log(ssr / nobs) + 1.0);
        out.aic[k] = minus_two_llf + 2.0 * params;
        out.bic[k] = minus_two_llf + log_nobs * params;
        if (k > 0) {
            const double dof = nobs - params;
            out.tstat[k] = zk / std::sqrt(ssr / dof);
        }
    }

    const auto acov = divevi::features::autocovariance(y, n, max_lag, true);
    out.pacf = divevi::features::levinson_durbin_pacf(acov, max_lag);
    return out;
}

}  // namespace divevi::forecast
