// Per-feature divergence between two Gaussian graphical models A and B, each given by its
// covariance S and precision P. For feature f and the other features R:
//   dA(f) = S_A[f,R]·(P_B[f,R] − P_A[f,R]) + P_B[f,R]·S_A[R,R]·P_B[f,R] / (2 P_B[f,f])
//           − P_A[f,R]·S_A[R,R]·P_A[f,R] / (2 P_A[f,f]) + ln(P_A[f,f] / P_B[f,f]) / 2
//           + S_A[f,f] (P_B[f,f] − P_A[f,f]) / 2,
// the terms added in this order; dB(f) is the same with A and B exchanged. Where P is the
// inverse of S, dA(f) is the Kullback-Leibler divergence between feature f's conditional laws
// given R under P_A and under P_B, averaged over R as S_A distributes them.
#pragma once

#include <cstdint>

namespace divevi::metrics {

// A read-only row-major matrix with `stride` elements between rows.
struct MatrixView {
    const double* data;
    std::int64_t stride;
    double operator()(std::int64_t i, std::int64_t j) const { return data[i * stride + j]; }
};

// out[f] = max(dA(f), dB(f)) for f = 0 .. n-1, NaN when either is NaN. Reads the leading n × n
// block of each matrix; nothing is checked (a zero diagonal precision gives ±inf or NaN).
void conditional_kl_divergences(MatrixView cov_a, MatrixView prec_a, MatrixView cov_b, MatrixView prec_b,
                                std::int64_t n, double* out);

}  // namespace divevi::metrics
