// The kernels that fill a tile of diagonal work. The eight-lane kernel lives in a file of its own: the
// rest of the matrix profile (its FFT distance profiles among them) compiles exactly as it would
// without it.
#include "diagonals.hpp"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DIVEVI_PROFILE_WIDE 1
#ifdef __AVX512F__
#define DIVEVI_WIDE_TARGET
#else
#define DIVEVI_WIDE_TARGET __attribute__((target("avx512f")))
#endif
#endif

namespace divevi::profile::detail {

void first_dots(const Prepared& p, std::size_t i, std::size_t k0, std::size_t B, double* qt) {
    const double* t = p.t.data();
    constexpr std::size_t kLanes = 8;
    std::size_t b = 0;
    for (; b + kLanes <= B; b += kLanes) {
        double s[kLanes] = {};
        const double* tj = t + i + k0 + b;
        for (std::size_t q = 0; q < p.m; ++q) {
            const double a = t[i + q];
            for (std::size_t u = 0; u < kLanes; ++u) s[u] += a * tj[q + u];
        }
        for (std::size_t u = 0; u < kLanes; ++u) qt[b + u] = s[u];
    }
    for (; b < B; ++b) qt[b] = dot(t + i, t + i + k0 + b, p.m);
}


#ifdef DIVEVI_PROFILE_WIDE
namespace {

// Rows i0 .. ie - 1 of the diagonals k0 .. k0 + 8V - 1 (every row has all of them) with the
// arithmetic of diagonal_rows, cell for cell: the dot products and the columns' bests stay in
// registers, eight diagonals a register. Column i + k0 is complete after row i: it leaves the
// registers and every column moves down a lane. A row's best is its largest correlation and, among
// equal ones, the first; columns keep the first (smallest) row among equal correlations.
template <int V, bool Penalised>
DIVEVI_WIDE_TARGET void rows_wide(const Prepared& p, std::size_t K0, std::size_t k0,
                                                           std::size_t i0, std::size_t ie, Tile& tile) {
    const std::size_t m = p.m;
    const double* t = p.t.data();
    const double* mu = p.mu.data();
    const double* inv = p.inv.data();
    const double* pen = p.pen.data();
    const double md = static_cast<double>(m);
    const __m512d lowest = _mm512_set1_pd(kNegInf);
    const __m512i none = _mm512_set1_epi64(-1);
    __m512d qt[V], col[V];
    __m512i col_at[V];
    alignas(64) double r[8 * V];
    first_dots(p, i0, k0, 8 * V, tile.qt);
    for (int v = 0; v < V; ++v) {
        qt[v] = _mm512_loadu_pd(tile.qt + 8 * v);
        col[v] = lowest;
        col_at[v] = none;
    }
    const std::size_t c0 = k0 - K0;  // the tile's column of (row i0, diagonal k0), less i0 + K0
    for (std::size_t i = i0; i < ie; ++i) {
        const std::size_t j0 = i + k0;
        if (i > i0) {
            const __m512d in = _mm512_set1_pd(t[i + m - 1]), out = _mm512_set1_pd(t[i - 1]);
            for (int v = 0; v < V; ++v) {
                const __m512d add = _mm512_mul_pd(in, _mm512_loadu_pd(t + j0 + m - 1 + 8 * v));
                const __m512d sub = _mm512_mul_pd(out, _mm512_loadu_pd(t + j0 - 1 + 8 * v));
                qt[v] = _mm512_add_pd(qt[v], _mm512_sub_pd(add, sub));
            }
        }
        const __m512d mi = _mm512_set1_pd(md * mu[i]), ii = _mm512_set1_pd(inv[i]);
        const __m512d pi = _mm512_set1_pd(pen[i]);
        const __m512i row = _mm512_set1_epi64(static_cast<std::int64_t>(i));
        __m512d best = lowest;
        for (int v = 0; v < V; ++v) {
            __m512d rv = _mm512_sub_pd(qt[v], _mm512_mul_pd(mi, _mm512_loadu_pd(mu + j0 + 8 * v)));
            rv = _mm512_mul_pd(_mm512_mul_pd(rv, ii), _mm512_loadu_pd(inv + j0 + 8 * v));
            if constexpr (Penalised) rv = _mm512_add_pd(_mm512_add_pd(rv, pi), _mm512_loadu_pd(pen + j0 + 8 * v));
            const __mmask8 above = _mm512_cmp_pd_mask(rv, col[v], _CMP_GT_OQ);
            col[v] = _mm512_mask_blend_pd(above, col[v], rv);
            col_at[v] = _mm512_mask_blend_epi64(above, col_at[v], row);
            _mm512_store_pd(r + 8 * v, rv);
            best = _mm512_max_pd(rv, best);  // rv > best ? rv : best
        }
        const double top = _mm512_reduce_max_pd(best);
        if (top > tile.row_r[i - i0]) {
            const __m512d target = _mm512_set1_pd(top);
            std::uint64_t hits = 0;
            for (int v = 0; v < V; ++v)
                hits |= static_cast<std::uint64_t>(_mm512_cmp_pd_mask(_mm512_load_pd(r + 8 * v), target, _CMP_EQ_OQ))
                        << (8 * v);
            tile.row_r[i - i0] = top;
            tile.row_i[i - i0] = static_cast<std::int64_t>(j0) + __builtin_ctzll(hits);
        }
        const std::size_t c = i - i0 + c0;
        keep_better(tile.col_r[c], tile.col_i[c], _mm512_cvtsd_f64(col[0]),
                    _mm_cvtsi128_si64(_mm512_castsi512_si128(col_at[0])));
        for (int v = 0; v + 1 < V; ++v) {
            col[v] = _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(col[v + 1]), _mm512_castpd_si512(col[v]), 1));
            col_at[v] = _mm512_alignr_epi64(col_at[v + 1], col_at[v], 1);
        }
        col[V - 1] = _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(lowest), _mm512_castpd_si512(col[V - 1]), 1));
        col_at[V - 1] = _mm512_alignr_epi64(none, col_at[V - 1], 1);
    }
    // The columns still open, and the dot products of row ie, go back to the tile.
    alignas(64) double open_r[8 * V];
    alignas(64) std::int64_t open_i[8 * V];
    for (int v = 0; v < V; ++v) {
        _mm512_storeu_pd(tile.qt + 8 * v, qt[v]);
        _mm512_store_pd(open_r + 8 * v, col[v]);
        _mm512_store_si512(open_i + 8 * v, col_at[v]);
    }
    const std::size_t c = ie - i0 + c0;
    for (std::size_t b = 0; b < 8 * V; ++b) keep_better(tile.col_r[c + b], tile.col_i[c + b], open_r[b], open_i[b]);
}

}  // namespace

bool wide_lanes() {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}

void diagonal_rows_wide(const Prepared& p, std::size_t K0, std::size_t k0, std::size_t i0, std::size_t ie, Tile& tile) {
    if (p.penalised)
        rows_wide<kWide / 8, true>(p, K0, k0, i0, ie, tile);
    else
        rows_wide<kWide / 8, false>(p, K0, k0, i0, ie, tile);
}
#else
bool wide_lanes() { return false; }

void diagonal_rows_wide(const Prepared&, std::size_t, std::size_t, std::size_t, std::size_t, Tile&) {}
#endif

}  // namespace divevi::profile::detail
