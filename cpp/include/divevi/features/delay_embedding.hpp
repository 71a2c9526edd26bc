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

// Series of length ts_len whose value i is the mean of the anti-diagonal
// m(i - j, j), j = 0 .. order - 1, restricted to rows 0 .. rows - 1; NaN where
// no entry lies on the anti-diagonal. Every column index used must be below
// m.cols (std::out_of_range otherwise); ts_len must be at least 1
// (std::invalid_argument otherwise).
void reverse_delay_embed(const MatrixView& m, std::int64_t ts_len, std::int64_t order, double* out);

}  // namespace divevi::features
