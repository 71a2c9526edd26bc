// Sparse precision under an l0 budget: minimise
//     f(X) = tr(S·X) − ln det X + ½·reg·Σ_ij X_ij²
// over matrices that keep their diagonal and at most `sparsity` off-diagonal entries (a mirror
// pair counts two), by an orthant method: Newton directions from conjugate gradients on a
// working set of entries, a projected backtracking line search and a steepest-descent fallback.
// Entries are addressed by their row-major flat position i·n + j.
#pragma once

#include <cstdint>
#include <vector>

#include "divevi/graph/dense.hpp"

namespace divevi::graph {

using ConstRef = Eigen::Ref<const Matrix>;
using Positions = std::vector<std::int64_t>;

// f(X); plus infinity when det X is not positive.
double l0_objective(ConstRef S, ConstRef X, double reg);

struct L0Gradient {
    Matrix grad;  // (S − W) + reg·X
    Matrix inv;   // W = ½(X⁻¹ + X⁻ᵀ)
};
// Throws LinAlgError("Singular matrix") for a singular X.
L0Gradient l0_objective_g(ConstRef S, ConstRef X, double reg);

struct L0Projection {
    Matrix A;           // the diagonal of X and the kept off-diagonal entries, zeros elsewhere
    Positions support;  // the kept positions, by ascending magnitude
};
// Keeps k = n² − s positions of X with its diagonal zeroed, s = trunc(n² − sparsity) clamped to
// [0, n²]: those last in the order of ascending magnitude, equal magnitudes by ascending
// position, NaN after every number. `sparsity` must be finite.
L0Projection l0_projection(ConstRef X, double sparsity);

struct L0Direction {
    Matrix D;  // zero off the working set
    double q;  // the model's predicted change for the full step D
};
// Conjugate gradients on the working set (`free`, one flag per flat position) for
// P(W·V·W) + reg·V = −P(grad): at most min(K, n²) + 1 passes, while the largest signed residual
// entry exceeds eps_r.
L0Direction l0_cg(const std::vector<char>& free, ConstRef invX, ConstRef grad, double reg, double K, double eps_r);

struct L0Search {
    Matrix X;
    double f;
    double alpha;
    Positions support;
};
// Steps α = 1, γ, γ², ... while α > alpha_min: the projected trial P(X + α·D) is accepted when
// f(trial) − f < eta·q and its Cholesky diagonal exceeds 1e-12; otherwise the last trial is
// returned with α ≤ alpha_min. Needs 0 < γ < 1 and 0 ≤ alpha_min < 1 (checked by the caller).
L0Search l0_line_search(ConstRef S, ConstRef X, ConstRef D, double q, double f, double sparsity, double reg,
                        double eta, double alpha_min, double gamma, const FpWatch& watch);

struct L0Options {
    double eta = 0.001, gamma = 0.5, alpha_min = 1e-4, eps_outer = 1e-4, eps_cg = 1e-4;
    double outer_maxiter = 30, reg = 0;
};

struct L0Result {
    Matrix X;
    double f;
};
// The orthant method from X0. A starting projection whose least eigenvalue is not positive is
// shifted to least eigenvalue eps_outer, with the line "Correcting spectrum." in `out`.
L0Result l0_orthant(ConstRef X0, ConstRef S, double sparsity, const L0Options& options, Lines& out,
                    const FpWatch& watch);

}  // namespace divevi::graph
