// Internal to the feature kernels: comparisons of one value with up to 64 others,
// gathered as bits (bit j for value j), with the widest vector compares the build has.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__AVX__) || defined(__AVX512F__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace divevi::features::masks {

// The bits of |a - x_j| <= r, j < n <= 64.
inline std::uint64_t within(const double* x, std::int64_t n, double a, double r) {
    // Bits from n upward stay zero. The limit of 64 matters because bit j comes from a shift by j,
    // which is undefined once j reaches 64.
    std::uint64_t bits = 0;
    std::int64_t j = 0;
#if defined(__AVX512F__)
    const __m512d va = _mm512_set1_pd(a);
    const __m512d vr = _mm512_set1_pd(r);
    for (; j + 7 < n; j += 8) {
        const __m512d d = _mm512_abs_pd(_mm512_sub_pd(va, _mm512_loadu_pd(x + j)));
        // The 8-bit mask is widened before the shift, since an int has no room for the block
        // starting at bit 56. The ordered compare is false for NaN, so a NaN in a, x or r leaves
        // the bit clear, and so does an infinity minus itself.
        bits |= static_cast<std::uint64_t>(_mm512_cmp_pd_mask(d, vr, _CMP_LE_OQ)) << j;
    }
#elif defined(__AVX__)
    const __m256d va = _mm256_set1_pd(a);
    const __m256d vr = _mm256_set1_pd(r);
    // -0.0 has only its sign bit set, so andnot with it clears the sign of the difference and
    // leaves its absolute value.
    const __m256d sign = _mm256_set1_pd(-0.0);
    const auto close4 = [&](std::int64_t at) {
        const __m256d d = _mm256_andnot_pd(sign, _mm256_sub_pd(va, _mm256_loadu_pd(x + at)));
        return static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_cmp_pd(d, vr, _CMP_LE_OQ)));
    };
    // Two groups of four form one byte, the second moved up by 4, before the byte goes to bit j.
    // With n = 13 this covers 0 to 7 and the scalar loop below takes 8 to 12.
    for (; j + 7 < n; j += 8) bits |= (close4(j) | close4(j + 4) << 4) << j;
#elif defined(__SSE2__)
    const __m128d va = _mm_set1_pd(a);
    const __m128d vr = _mm_set1_pd(r);
    const __m128d sign = _mm_set1_pd(-0.0);
    const auto close2 = [&](std::int64_t at) {
        const __m128d d = _mm_andnot_pd(sign, _mm_sub_pd(va, _mm_loadu_pd(x + at)));
        return static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmple_pd(d, vr)));
    };
    for (; j + 7 < n; j += 8) bits |= ((close2(j) | close2(j + 2) << 2) | (close2(j + 4) << 4 | close2(j + 6) << 6)) << j;
#endif
    for (; j < n; ++j) bits |= static_cast<std::uint64_t>(std::fabs(a - x[j]) <= r) << j;
    return bits;
}

// The bits of x_j < a (`below`) and of x_j == a (`equal`), j < n <= 64.
inline void below_equal(const double* x, std::int64_t n, double a, std::uint64_t& below, std::uint64_t& equal) {
    // A NaN on either side sets neither bit, and no value sets both; a bit clear in both masks
    // means x_j > a or a NaN. 0.0 and -0.0 are equal here.
    std::uint64_t lt = 0;
    std::uint64_t eq = 0;
    std::int64_t j = 0;
#if defined(__AVX512F__)
    const __m512d va = _mm512_set1_pd(a);
    for (; j + 7 < n; j += 8) {
        const __m512d v = _mm512_loadu_pd(x + j);
        lt |= static_cast<std::uint64_t>(_mm512_cmp_pd_mask(v, va, _CMP_LT_OQ)) << j;
        eq |= static_cast<std::uint64_t>(_mm512_cmp_pd_mask(v, va, _CMP_EQ_OQ)) << j;
    }
#elif defined(__AVX__)
    const __m256d va = _mm256_set1_pd(a);
    for (; j + 3 < n; j += 4) {
        const __m256d v = _mm256_loadu_pd(x + j);
        lt |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_cmp_pd(v, va, _CMP_LT_OQ))) << j;
        eq |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_cmp_pd(v, va, _CMP_EQ_OQ))) << j;
    }
#elif defined(__SSE2__)
    const __m128d va = _mm_set1_pd(a);
    for (; j + 1 < n; j += 2) {
        const __m128d v = _mm_loadu_pd(x + j);
        lt |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmplt_pd(v, va))) << j;
        eq |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpeq_pd(v, va))) << j;
    }
#endif
    for (; j < n; ++j) {
        lt |= static_cast<std::uint64_t>(x[j] < a) << j;
        eq |= static_cast<std::uint64_t>(x[j] == a) << j;
    }
    // The outputs are overwritten, not merged, so n = 0 gives two zero masks.
    below = lt;
    equal = eq;
}

}  // namespace divevi::features::masks
