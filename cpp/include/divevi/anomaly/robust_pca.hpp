// Robust principal component analysis by principal component pursuit.
//
// Splits a matrix D into a low-rank part L and a sparse part S, D = L + S, by
//
//   minimise ||L||_* + lambda ||S||_1  subject to  L + S = D,
//
// solved by the inexact augmented Lagrangian method:
//
//   Y  = D / max(||D||_2, max|D_ij| / lambda),  mu = 1.25 / ||D||_2 (or as given),  S = 0
//   repeat
//     L  = SVT(D - S + Y / mu, 1 / mu)            singular values shrunk by 1/mu
//     S  = shrink(D - L + Y / mu, lambda / mu)    entries shrunk towards 0
//     Z  = D - L - S
//     Y  = Y + mu Z
//     mu = min(mu rho, mu_bar)                    mu_bar = mu_0 * 1e7
//   until ||Z||_F / ||D||_F < tol or max_iter iterations.
//
// The singular value thresholding is a partial decomposition: the Gram matrix of
// the shorter side (built in parallel) gives the singular values by a symmetric
// eigen-decomposition, and only the components above the threshold are formed.
// The method is the same for D and its transpose, so a wide D is solved as its
// transpose. Work is split into fixed row blocks, so results do not depend on
// the number of threads.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace divevi::anomaly {

struct RobustPcaSettings {
    double lambda = 0.0;     // <= 0: 1 / sqrt(max(rows, columns))
    double mu = 0.0;         // <= 0: 1.25 / ||D||_2
    double rho = 1.5;        // growth of mu per iteration, > 1
    double tol = 1e-7;
    std::size_t max_iter = 1000;
};

struct RobustPcaResult {
    std::vector<double> low_rank;  // rows x columns, row-major
    std::vector<double> sparse;    // rows x columns, row-major
    std::size_t iterations = 0;
    std::size_t rank = 0;          // singular values kept by the last thresholding
    bool converged = false;
};

// Throws std::invalid_argument unless data holds rows x columns finite values, rows and
// columns are at least 1, rho > 1, tol > 0 and max_iter >= 1.
RobustPcaResult robust_pca(std::span<const double> data, std::size_t rows, std::size_t columns,
                           const RobustPcaSettings& settings);

}  // namespace divevi::anomaly
