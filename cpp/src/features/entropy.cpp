#include "divevi/features/entropy.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Templates within r of template i, for a series of finite values: every
// difference within r (no difference is NaN, so no running maximum is needed).
std::int64_t count_row_finite(const double* x, std::int64_t i, std::int64_t N, std::int64_t k, double r) {
    std::int64_t c = 0;
    std::int64_t j = 0;
    if (k == 1 || k == 2) {
        const double a = x[i];
        const double b = k == 2 ? x[i + 1] : 0.0;
#if defined(__SSE2__)
        // Two templates per step; a comparison's all-ones mask is -1 as an integer.
        const __m128d va = _mm_set1_pd(a);
        const __m128d vb = _mm_set1_pd(b);
        const __m128d vr = _mm_set1_pd(r);
        const __m128d sign = _mm_set1_pd(-0.0);
        __m128i acc = _mm_setzero_si128();
        for (; j + 1 < N; j += 2) {
            __m128d close = _mm_cmple_pd(_mm_andnot_pd(sign, _mm_sub_pd(va, _mm_loadu_pd(x + j))), vr);
            if (k == 2) {
                close = _mm_and_pd(close,
                                   _mm_cmple_pd(_mm_andnot_pd(sign, _mm_sub_pd(vb, _mm_loadu_pd(x + j + 1))), vr));
            }
            acc = _mm_sub_epi64(acc, _mm_castpd_si128(close));
        }
        alignas(16) std::int64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
        c = lanes[0] + lanes[1];
#endif
        for (; j < N; ++j) c += std::fabs(a - x[j]) <= r && (k == 1 || std::fabs(b - x[j + 1]) <= r);
        return c;
    }
    for (; j < N; ++j) {
        bool close = true;
        for (std::int64_t t = 0; t < k; ++t) close &= std::fabs(x[i + t] - x[j + t]) <= r;
        c += close;
    }
    return c;
}

void count_row(const double* x, std::int64_t i, std::int64_t N, std::int64_t k, double r, bool finite,
               std::int64_t* counts) {
    if (finite) {
        counts[i] = count_row_finite(x, i, N, k, r);
        return;
    }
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
        // With finite values (and a tolerance that is a number) no difference is NaN, so
        // "no difference above r" is "every difference within r".
        bool finite = !std::isnan(r);
        for (const double v : x) finite = finite && std::isfinite(v);
        if (N >= kParallelTemplates) {
            tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, N, 16),
                              [&](const tbb::blocked_range<std::int64_t>& rows) {
                                  for (std::int64_t i = rows.begin(); i != rows.end(); ++i)
                                      count_row(data, i, N, k, r, finite, counts.data());
                              });
        } else {
            for (std::int64_t i = 0; i < N; ++i) count_row(data, i, N, k, r, finite, counts.data());
        }
        // Counts repeat: each distinct count's logarithm is taken once (the same value).
        std::vector<double> log_of(static_cast<std::size_t>(N + 1), std::numeric_limits<double>::quiet_NaN());
        std::vector<bool> known(static_cast<std::size_t>(N + 1), false);
        for (const std::int64_t c : counts) {
            if (!known[c]) {
                log_of[c] = std::log(static_cast<double>(c) / normaliser);
                known[c] = true;
            }
            log_sum += log_of[c];
        }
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
