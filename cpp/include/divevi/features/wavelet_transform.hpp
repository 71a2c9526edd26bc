// Wavelet transforms of many series of one length by direct convolution.
//
// Every series is convolved with every kernel, keeping the central part of the
// full convolution as long as the series (numpy's "same" mode): with a series
// x of length n and a kernel v of length m <= n,
//
//   out[i] = sum over t of v[t] * x[i + (m - 1) / 2 - t],   0 <= i + (m - 1) / 2 - t < n.
//
// A kernel is the wavelet reversed, so the result is the transform at the
// wavelet's width.
#pragma once

#include <cstdint>
#include <vector>

namespace divevi::features {

// `series` rows of `length` values (row-major) and the kernels, each of 1 to
// `length` values; `out` takes series x kernels x length values. Series run in
// parallel (every core when `threads` is below 1).
void convolve_same(const double* data, std::int64_t series, std::int64_t length,
                   const std::vector<std::vector<double>>& kernels, double* out, int threads);

}  // namespace divevi::features
