// The dot products that start a tile of diagonal work, and the eight-lane kernel that fills most of
// the tile (the portable one, which takes the rest, is in matrix_profile.cpp).
#include "diagonals.hpp"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DIVEVI_PROFILE_WIDE 1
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
// The eight-lane kernel is compiled for processors with 512-bit vectors whatever the build's target.
#ifndef __AVX512F__
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
namespace {

// Rows i0 .. ie - 1 of the tile's diagonals k0 .. k0 + 8V - 1 (every row has all of them, and the
// tile has no others) with the arithmetic of diagonal_rows, cell for cell. The dot products and the
// columns' bests stay in registers, eight diagonals a register, the columns' rows as offsets from
// i0 in 32-bit lanes (sixteen a register). Column i + k0 is complete after row i: it leaves the
// registers and every column moves down a lane. A row's best is its largest correlation and, among
// equal ones, the first; columns keep the first (smallest) row among equal correlations.
template <int V, bool Penalised>
void rows_wide(const Prepared& p, std::size_t k0, std::size_t i0, std::size_t ie, const double* bests, Tile& tile) {
    static_assert(V % 2 == 0);
    const std::size_t m = p.m;
    const double* t = p.t.data();
    const double* mu = p.mu.data();
    const double* inv = p.inv.data();
    const double* pen = p.pen.data();
    const double md = static_cast<double>(m);
    const __m512d lowest = _mm512_set1_pd(kNegInf);
    const __m512i none = _mm512_set1_epi32(-1);
    __m512d qt[V], col[V];
    __m512i col_at[V / 2];
    first_dots(p, i0, k0, 8 * V, tile.qt);
    #pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
        qt[v] = _mm512_loadu_pd(tile.qt + 8 * v);
        col[v] = lowest;
    }
    #pragma GCC unroll 16
    for (int w = 0; w < V / 2; ++w) col_at[w] = none;
    tile.rows.reset(ie - i0);
    tile.cols.reset(ie - i0);
    Points& rows = tile.rows;
    Points& cols = tile.cols;
    std::size_t nr = 0, nc = 0;
    for (std::size_t i = i0; i < ie; ++i) {
        const std::size_t j0 = i + k0;
        if (i > i0) {
            const __m512d in = _mm512_set1_pd(t[i + m - 1]), out = _mm512_set1_pd(t[i - 1]);
            #pragma GCC unroll 16
            for (int v = 0; v < V; ++v) {
                const __m512d add = _mm512_mul_pd(in, _mm512_loadu_pd(t + j0 + m - 1 + 8 * v));
                const __m512d sub = _mm512_mul_pd(out, _mm512_loadu_pd(t + j0 - 1 + 8 * v));
                qt[v] = _mm512_add_pd(qt[v], _mm512_sub_pd(add, sub));
            }
        }
        const __m512d mi = _mm512_set1_pd(md * mu[i]), ii = _mm512_set1_pd(inv[i]);
        const __m512i row = _mm512_set1_epi32(static_cast<int>(i - i0));
        auto correlations = [&](int v) {
            __m512d rv = _mm512_sub_pd(qt[v], _mm512_mul_pd(mi, _mm512_loadu_pd(mu + j0 + 8 * v)));
            rv = _mm512_mul_pd(_mm512_mul_pd(rv, ii), _mm512_loadu_pd(inv + j0 + 8 * v));
            if constexpr (Penalised)
                rv = _mm512_add_pd(_mm512_add_pd(rv, _mm512_set1_pd(pen[i])), _mm512_loadu_pd(pen + j0 + 8 * v));
            return rv;
        };
        __m512d best = lowest;
        #pragma GCC unroll 16
        for (int w = 0; w < V / 2; ++w) {
            __mmask8 above[2];
            #pragma GCC unroll 16
            for (int h = 0; h < 2; ++h) {
                const int v = 2 * w + h;
                const __m512d rv = correlations(v);
                above[h] = _mm512_cmp_pd_mask(rv, col[v], _CMP_GT_OQ);
                col[v] = _mm512_mask_blend_pd(above[h], col[v], rv);
                best = _mm512_max_pd(rv, best);  // rv > best ? rv : best
            }
            col_at[w] = _mm512_mask_blend_epi32(_mm512_kunpackb(above[1], above[0]), col_at[w], row);
        }
        // The row's best, and its first position, only when it may beat (or equal) the best so far.
        if (_mm512_cmp_pd_mask(best, _mm512_set1_pd(peek(bests[i])), _CMP_GE_OQ)) {
            const double top = _mm512_reduce_max_pd(best);
            const __m512d target = _mm512_set1_pd(top);
            std::uint64_t hits = 0;
            #pragma GCC unroll 16
            for (int v = 0; v < V; ++v)
                hits |= static_cast<std::uint64_t>(_mm512_cmp_pd_mask(correlations(v), target, _CMP_EQ_OQ)) << (8 * v);
            rows.at[nr] = i;
            rows.r[nr] = top;
            rows.idx[nr] = hits ? static_cast<std::int64_t>(j0) + __builtin_ctzll(hits) : -1;
            ++nr;
        }
        // Column j0 is complete: a candidate when it may beat its best so far (written always, kept
        // or not without a branch).
        const int at = _mm_cvtsi128_si32(_mm512_castsi512_si128(col_at[0]));
        const double done = _mm512_cvtsd_f64(col[0]);
        cols.at[nc] = j0;
        cols.r[nc] = done;
        cols.idx[nc] = at < 0 ? -1 : static_cast<std::int64_t>(i0) + at;
        nc += done >= peek(bests[j0]) ? 1 : 0;
        #pragma GCC unroll 16
        for (int v = 0; v + 1 < V; ++v)
            col[v] = _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(col[v + 1]), _mm512_castpd_si512(col[v]), 1));
        col[V - 1] = _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(lowest), _mm512_castpd_si512(col[V - 1]), 1));
        #pragma GCC unroll 16
        for (int w = 0; w + 1 < V / 2; ++w) col_at[w] = _mm512_alignr_epi32(col_at[w + 1], col_at[w], 1);
        col_at[V / 2 - 1] = _mm512_alignr_epi32(none, col_at[V / 2 - 1], 1);
    }
    // The columns still open, and the dot products of row ie, go back to the tile.
    alignas(64) double open_r[8 * V];
    alignas(64) std::int32_t open_i[8 * V];
    #pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
        _mm512_storeu_pd(tile.qt + 8 * v, qt[v]);
        _mm512_store_pd(open_r + 8 * v, col[v]);
    }
    #pragma GCC unroll 16
    for (int w = 0; w < V / 2; ++w) _mm512_store_si512(open_i + 16 * w, col_at[w]);
    for (std::size_t b = 0; b < 8 * V; ++b) {
        tile.col_r[b] = open_r[b];
        tile.col_i[b] = open_i[b] < 0 ? -1 : static_cast<std::int64_t>(i0) + open_i[b];
    }
    rows.count = nr;
    cols.count = nc;
}

}  // namespace
#ifndef __AVX512F__
#pragma GCC pop_options
#endif

bool wide_lanes() {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}

void diagonal_rows_wide(const Prepared& p, std::size_t k0, std::size_t i0, std::size_t ie, const double* bests,
                        Tile& tile) {
    if (p.penalised)
        rows_wide<kBlock / 8, true>(p, k0, i0, ie, bests, tile);
    else
        rows_wide<kBlock / 8, false>(p, k0, i0, ie, bests, tile);
}
#else
bool wide_lanes() { return false; }

void diagonal_rows_wide(const Prepared&, std::size_t, std::size_t, std::size_t, const double*, Tile&) {}
#endif

}  // namespace divevi::profile::detail
