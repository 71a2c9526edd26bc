#include "divevi/features/entropy.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compare_masks.hpp"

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

// Series up to this length are counted through a bit matrix of the pairs within r.
constexpr std::int64_t kBitMatrixLength = 512;

// log(c / N) for the counts c = 0 .. N of one template count N, kept per thread: windows of
// one length share their normaliser, so each logarithm is taken once per thread.
class CountLogs {
public:
    // The table for these counts (each below N + 1), with every logarithm they need taken.
    const double* table(const std::int64_t* counts, double normaliser, std::int64_t N) {
        if (normaliser != normaliser_ || static_cast<std::int64_t>(logs_.size()) != N + 1) {
            normaliser_ = normaliser;
            logs_.assign(static_cast<std::size_t>(N + 1), std::numeric_limits<double>::quiet_NaN());
        }
        double* logs = logs_.data();
        for (std::int64_t i = 0; i < N; ++i) {
            double& v = logs[counts[i]];
            if (std::isnan(v)) v = std::log(static_cast<double>(counts[i]) / normaliser);  // never NaN once taken
        }
        return logs;
    }

private:
    double normaliser_ = -1.0;
    std::vector<double> logs_;
};

// Bit j of row i of the matrix: |x_i - x_j| <= r. Rows are `words` 64-bit words long.
void pair_matrix(const double* x, std::int64_t n, double r, std::int64_t words, std::uint64_t* matrix) {
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint64_t* row = matrix + i * words;
        const double a = x[i];
        for (std::int64_t w = 0; w < words; ++w) {
            const std::int64_t start = 64 * w;
            const std::int64_t end = std::min(start + 64, n);
            const std::uint64_t bits = masks::within(x + start, end - start, a, r);
            row[w] = bits;
        }
    }
}

// dst &= src shifted down by `shift` bits (bit j of the shifted row is bit j + shift of src).
void and_shifted(std::uint64_t* dst, const std::uint64_t* src, std::int64_t words, std::int64_t shift) {
    const std::int64_t whole = shift / 64;
    const int part = static_cast<int>(shift % 64);
    for (std::int64_t w = 0; w < words; ++w) {
        const std::int64_t from = w + whole;
        std::uint64_t v = from < words ? src[from] >> part : 0;
        if (part != 0 && from + 1 < words) v |= src[from + 1] << (64 - part);
        dst[w] &= v;
    }
}

// Bits of the row below `limit`, counted.
std::int64_t count_below(const std::uint64_t* row, std::int64_t limit) {
    std::int64_t c = 0;
    const std::int64_t full = limit / 64;
    for (std::int64_t w = 0; w < full; ++w) c += std::popcount(row[w]);
    if (limit % 64 != 0) c += std::popcount(row[full] & ((std::uint64_t{1} << (limit % 64)) - 1));
    return c;
}

// Both levels of a short series of finite values (1 <= m, m + 1 <= n): the templates of
// length k within r of template i are the bits below N_k of AND_t (row i + t >> t), so the
// rows of level m + 1 are those of level m with one more shifted row.
double approximate_entropy_bits(const double* x, std::int64_t n, std::int64_t m, double r) {
    const std::int64_t words = (n + 63) / 64;
    struct Scratch {
        std::vector<std::uint64_t> matrix;
        std::vector<std::uint64_t> rows;
        std::vector<std::int64_t> counts;
        CountLogs logs_lower;
        CountLogs logs_upper;
    };
    thread_local Scratch scratch;  // one thread-local look-up per call
    auto& [matrix, rows, counts, logs_lower, logs_upper] = scratch;
    matrix.resize(static_cast<std::size_t>(n * words));
    rows.resize(static_cast<std::size_t>(words));
    counts.resize(static_cast<std::size_t>(2 * n));
    pair_matrix(x, n, r, words, matrix.data());
    const std::int64_t lower_n = n - m + 1;
    const std::int64_t upper_n = n - m;
    std::int64_t* lower = counts.data();
    std::int64_t* upper = counts.data() + n;
    if (words == 1) {  // one word a row: the same steps on single words
        const std::uint64_t* M = matrix.data();
        const std::uint64_t lower_bits = lower_n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << lower_n) - 1;
        const std::uint64_t upper_bits = (std::uint64_t{1} << upper_n) - 1;  // upper_n < 64
        for (std::int64_t i = 0; i < lower_n; ++i) {
            std::uint64_t row = M[i];
            for (std::int64_t t = 1; t < m; ++t) row &= M[i + t] >> t;
            lower[i] = std::popcount(row & lower_bits);
            if (i < upper_n) upper[i] = std::popcount(row & (M[i + m] >> m) & upper_bits);
        }
    }
    for (std::int64_t i = 0; i < lower_n && words > 1; ++i) {
        for (std::int64_t w = 0; w < words; ++w) rows[w] = matrix[i * words + w];
        for (std::int64_t t = 1; t < m; ++t) and_shifted(rows.data(), matrix.data() + (i + t) * words, words, t);
        lower[i] = count_below(rows.data(), lower_n);
        if (i < upper_n) {
            and_shifted(rows.data(), matrix.data() + (i + m) * words, words, m);
            upper[i] = count_below(rows.data(), upper_n);
        }
    }
    // The sums and the scaling of approximate_entropy_phi, in its order.
    const auto phi = [](const std::int64_t* c, std::int64_t N, CountLogs& logs) {
        const double normaliser = static_cast<double>(N);
        const double* log_of = logs.table(c, normaliser, N);
        double log_sum = 0.0;
        for (std::int64_t i = 0; i < N; ++i) log_sum += log_of[c[i]];
        return std::pow(normaliser, -1.0) * log_sum;
    };
    const double phi_upper = phi(upper, upper_n, logs_upper);
    const double phi_lower = phi(lower, lower_n, logs_lower);
    return std::fabs(phi_upper - phi_lower);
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
    const auto n = static_cast<std::int64_t>(x.size());
    if (m >= 1 && m < n && n <= kBitMatrixLength &&
        std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); })) {
        return approximate_entropy_bits(x.data(), n, m, r);
    }
    const double upper = approximate_entropy_phi(x, m + 1, r);
    const double lower = approximate_entropy_phi(x, m, r);
    return std::fabs(upper - lower);
}

}  // namespace divevi::features
