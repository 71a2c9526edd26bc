// The graphical lasso by the QUIC method: minimise over positive-definite precisions P
//     tr(P·S) − ln det P + λ Σ_ij |P_ij|          (the diagonal is penalised too)
// by Newton directions from coordinate descent on the quadratic model of the smooth part and
// Armijo steps that keep every iterate positive definite through its Cholesky factor.
#pragma once

#include <vector>

#include "divevi/graph/dense.hpp"

namespace divevi::graph {

using ConstRef = Eigen::Ref<const Matrix>;

// The cost of P with ln det P = 2 Σ ln L_ii from the Cholesky factor L of P; the trace term is
// Σ_ij P_ij S_ji.
double quic_cost(ConstRef S, ConstRef P, ConstRef L, double lambda);

// The Newton direction D at X (W = X⁻¹): `sweeps` cyclic sweeps of coordinate descent over the
// free upper-triangle entries (|S_ij − W_ij| > λ − inner_tol, or X_ij ≠ 0), in row-major
// order, each entry's step the exact minimiser of the model along the symmetric pair. U = D·W
// is kept current by row updates, so a step costs O(p). D is symmetric. With `skip_settled`,
// entries held at zero by the threshold are passed over while a bound shows that their step is
// still zero (the result is the same; the switch is there to test that).
Matrix quic_newton_direction(ConstRef X, ConstRef W, ConstRef S, long long sweeps, double lambda,
                             double inner_tol, const FpWatch& watch, bool skip_settled = true);

struct QuicStep {
    Matrix X, W, L;  // X + α·D, its inverse from the factor, the lower Cholesky factor
    double cost;
};

// Backtracking from the full step: α = β^i for i = 0, 1, ...; a trial is accepted when its
// Cholesky factor has a positive diagonal and cost(X + α·D) ≤ cost + α·σ·δ with
// δ = tr((S − W)·D) + λ‖X + D‖₁ − λ‖X‖₁. A trial that cannot be factorised adds the line
// "error: Matrix is not positive definite" to `out`. Once α has underflowed to 0 the trial is X
// itself, accepted when it factorises. Throws LinAlgError when no step is found, and at once
// when D is not finite or the cost or δ is NaN (no step can then pass).
QuicStep quic_armijo_step(ConstRef S, ConstRef X, ConstRef W, ConstRef D, double current_cost, double lambda,
                          double beta, double sigma, Lines& out, const FpWatch& watch);

struct QuicResult {
    Matrix X, W;
    std::vector<double> costs;  // the starting cost, then one per iteration
    long long iteration;        // index of the last iteration
};

// The QUIC loop from the precision X0, its inverse W0 and its cost: at most max_iter ≥ 1 Newton
// iterations (β = 0.5, σ = 0.499), ending after the first whose cost change is below
// tol·|cost|. With `verbose` each iteration adds its progress line to `out`.
QuicResult quic_solve(ConstRef S, ConstRef X0, ConstRef W0, double cost, double lambda, double tol,
                      double inner_tol, long long max_iter, long long sweeps, bool verbose, Lines& out,
                      const FpWatch& watch);

}  // namespace divevi::graph
