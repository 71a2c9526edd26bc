// Delay embeddings of a series and their reversal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace divevi::features {

// A read-only view of a two-dimensional float64 matrix; strides count elements.
struct MatrixView {
    const double* data;
    std::int64_t rows;
    std::int64_t cols;
    std::int64_t row_stride;
    std::int64_t col_stride;

    double operator()(std::int64_t r, std::int64_t c) const { return data[r * row_stride + c * col_stride]; }
};

// Sum of n contiguous values in the pairwise order the array library uses for
// float64 reductions (blocks of eight partial sums, halves above 128 values),
// so that means computed here agree with it to the last bit.
double pairwise_sum(const double* values, std::int64_t n);

// The pairwise sum of a block of at most 128 contiguous values.
double pairwise_block_sum(const double* values, std::int64_t n);

// The halving of the pairwise order down to blocks of at most 128 terms:
// block(first, count) sums the terms first .. first + count - 1.
template <class Block>
double pairwise_split(const Block& block, std::int64_t first, std::int64_t n) {
    if (n <= 128) return block(first, n);
    std::int64_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_split(block, first, n2) + pairwise_split(block, first + n2, n - n2);
}

// The same sum of the n terms term(first) .. term(first + n - 1), computed a
// block at a time into a small buffer (so that the block's sum vectorises).
template <class Term>
double pairwise_sum_of(const Term& term, std::int64_t first, std::int64_t n) {
    return pairwise_split(
        [&term](std::int64_t start, std::int64_t count) {
            double buffer[128];
            for (std::int64_t i = 0; i < count; ++i) buffer[i] = term(start + i);
            return pairwise_block_sum(buffer, count);
        },
        first, n);
}

// Series of length ts_len whose value i is the mean of the anti-diagonal
// m(i - j, j), j = 0 .. order - 1, restricted to rows 0 .. rows - 1; NaN where
// no entry lies on the anti-diagonal. Every column index used must be below
// m.cols (std::out_of_range otherwise); ts_len must be at least 1
// (std::invalid_argument otherwise).
void reverse_delay_embed(const MatrixView& m, std::int64_t ts_len, std::int64_t order, double* out);

}  // namespace divevi::features
