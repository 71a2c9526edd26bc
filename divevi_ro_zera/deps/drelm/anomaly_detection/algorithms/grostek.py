"""Sparse precision matrices under an l0 budget.

`GraphPgscps` learns a precision matrix X that keeps its diagonal and at most `sparsity`
off-diagonal entries (a mirror pair counts two) by minimising

    objective(S, X) = tr(S·X) − ln det X + ½·reg·Σ_ij X_ij²

for the empirical covariance S with an orthant method (`orthant_method`): Newton directions
from conjugate gradients on a working set of entries (`cg`), a projected backtracking line
search (`line_search`, projecting with `l0_projection`) and a steepest-descent fallback,
over a short homotopy of sparsity levels from the number of features down (or up) to
`sparsity` (`homotopy_wrapper`).

Entries of an n×n matrix are addressed by their row-major flat position i·n + j; a support
is an integer array of such positions. The solvers are stateless functions on dense float
arrays that never modify their arguments. They run in the native core; their arithmetic
follows numpy's floating-point error state (`numpy.seterr`), as numpy's own arithmetic would.
"""
import numpy as np
from numpy.linalg import inv
from sklearn.covariance import EmpiricalCovariance, empirical_covariance, shrunk_covariance  # noqa: F401

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import _graph_native, _shrinkage
from divevi_ro_zera.utils._window_input import float_frame


def objective(emp_cov, X, reg=0):
    """tr(S·X) − ln det X + 0.5·reg·tr(Xᵀ·X); plus infinity when det X is not positive.

    Only the sign of the determinant is looked at, not whether X is positive definite.
    A scalar `emp_cov` s stands for s times the identity.
    """
    if np.ndim(emp_cov) == 0:
        emp_cov = emp_cov * np.eye(np.shape(X)[0])
    return np.float64(_graph_native.call("l0_objective", emp_cov, X, reg, where="objective"))


def objective_g(emp_cov, X, reg=0):
    """(grad, invX): the gradient (S − W) + reg·X of the objective and W = ½(X⁻¹ + X⁻ᵀ).

    A singular X raises `numpy.linalg.LinAlgError` ("Singular matrix").
    """
    emp_cov = np.broadcast_to(emp_cov, np.shape(X))
    return tuple(_graph_native.call("l0_objective_g", emp_cov, X, reg, where="objective_g"))


def l0_projection(X, sparsity):
    """(A, support): the diagonal of the square X and its off-diagonal entries of largest magnitude.

    Keeps k = ⌈sparsity⌉ positions (int(n² − sparsity) is the number left out; none is left
    out when `sparsity` exceeds n², all when it is 0 or less) among the n² positions of X with
    its diagonal set to zero, ordered by ascending magnitude; equal magnitudes go by ascending
    position and NaN comes after every number. `support` lists the kept positions in that
    order; A holds X's values there and X's whole diagonal, zeros elsewhere.
    """
    return tuple(_graph_native.call("l0_projection", X, sparsity, where="l0_projection"))


def cg(support, invX, grad, reg=0, K=10, eps_r=1e-4):
    """(D, q): a Newton direction on the positions `support` by conjugate gradients.

    Solves P(W·D·W) + reg·D = −P(grad) for D zero off the support (P keeps the support's
    positions, W = invX), with at most min(K, n²) + 1 passes while the largest residual entry,
    as a signed number, exceeds `eps_r`. q = ⟨g, D⟩ + ½·tr(D·P(W·D·W)) + ½·reg·‖D‖² is the
    model's predicted change of the objective for the full step D.
    """
    return tuple(_graph_native.call("l0_cg", support, invX, grad, reg, K, eps_r, where="cg"))


def line_search(emp_cov, X, D, q, f, sparsity, reg=0, eta=0.1, alpha_min=1e-8, gamma=0.5):
    """(Xnew, fnew, alpha, support): projected backtracking from X along D.

    Tries α = 1, γ, γ², ... while α > alpha_min: the trial l0_projection(X + α·D, sparsity) is
    accepted when its objective falls below f + eta·q (strictly) and its Cholesky factor has
    every diagonal entry above 1e-12. Without an accepted trial the last trial is returned with
    the step shrunk to alpha_min or below. Needs 0 < gamma < 1 and 0 ≤ alpha_min < 1
    (`ValueError` otherwise: with alpha_min ≥ 1 no trial would be made).
    """
    return tuple(_graph_native.call("l0_line_search", emp_cov, X, D, q, f, sparsity, reg, eta, alpha_min, gamma,
                                    where="line_search"))


def orthant_method(X0, emp_cov, sparsity, eta=0.001, gamma=0.5, alpha_min=1e-4, eps_outer=1e-4, eps_cg=1e-4,
                   outer_maxiter=30, cg_maxiter=None, reg=0):
    """(X, f): the l0-constrained precision for one sparsity level, from X0.

    The budget becomes sparsity − n when that exceeds n + 2, else n + 2. The loop starts from
    the projection of X0, shifted to least eigenvalue `eps_outer` (printing "Correcting
    spectrum.") when its least eigenvalue is not positive. Each iteration solves for a Newton
    direction on the union of the supports of the iterate, of the projected gradient and of a
    projected gradient step (conjugate gradients, at most 11 passes whatever `cg_maxiter` says),
    searches along it, falls back to the steepest descent when that search fails or its
    predicted decrease is below `eps_outer`, and ends when both searches fail, when the cost
    changes by less than `eps_outer` after the first iteration, or after `outer_maxiter`
    iterations (at least one). Accepted iterates are symmetrised.
    """
    return tuple(_graph_native.call("l0_orthant", X0, emp_cov, sparsity, eta, gamma, alpha_min, eps_outer, eps_cg,
                                    outer_maxiter, reg, where="orthant_method"))


def homotopy_wrapper(S, sparsity, reg=0, num_runs=5, eps_weak=1e-4, eps_strong=1e-4):
    """(X, f): the orthant method over num_runs + 1 sparsity levels from p to `sparsity`.

    The levels are the ceilings of p, p + (sparsity − p)/num_runs, ..., sparsity (p alone for
    num_runs 0), each solved from the solution of the one before (the identity first), with
    the tolerance `eps_strong` where the level reaches `sparsity` and `eps_weak` elsewhere.
    """
    p = S.shape[0]
    if num_runs == -1:
        raise ValueError("num_runs must be at least 0: there is no sparsity level to solve")
    X, f = np.eye(p), None
    for value in np.linspace(p, sparsity, num_runs + 1):
        level = np.ceil(value)
        tolerance = eps_strong if level >= sparsity else eps_weak
        X, f = orthant_method(X, S, level, reg=reg, eps_outer=tolerance)
    return X, f


class GraphPgscps(EmpiricalCovariance):
    """Sparse precision matrix under an l0 budget, as a scikit-learn covariance estimator.

    Parameters
    ----------
    sparsity : float, default 10
        Number of nonzero off-diagonal entries of the precision (a mirror pair counts two).
    eta, gamma, alpha_min, eps_outer, eps_cg, outer_maxiter, cg_maxiter
        Settings of the orthant method, kept for inspection; the solve runs with the method's
        own defaults and the homotopy's tolerances.
    reg : float, default 0
        Weight of the ridge term ½·reg·Σ X_ij² of the objective.

    Attributes after `fit`: `location_` (column means), `precision_`,
    `objective_function_value` (its objective) and `covariance_` (the inverse of `precision_`).
    """

    def __init__(self, sparsity=10, eta=0.001, gamma=0.5, alpha_min=1e-4, eps_outer=1e-4, eps_cg=1e-4,
                 outer_maxiter=100, cg_maxiter=None, reg=0):
        self.sparsity = sparsity
        self.eta = eta
        self.gamma = gamma
        self.alpha_min = alpha_min
        self.eps_outer = eps_outer
        self.eps_cg = eps_cg
        self.outer_maxiter = outer_maxiter
        self.cg_maxiter = cg_maxiter
        self.reg = reg
        self.store_precision = True

    def fit(self, X):
        """Learns the precision matrix of the rows of X.

        When the solve fails with `FloatingPointError`, solves again on shrunk covariances
        (shrinkage 0.1, 0.2, ..., ten attempts) and keeps the first success; when every attempt
        fails, raises `FloatingPointError`.
        """
        X = float_frame(X)
        emp_cov = empirical_covariance(X)
        self.location_ = np.asarray(X).mean(0)

        def solve(covariance):
            self.precision_, self.objective_function_value = homotopy_wrapper(covariance, sparsity=self.sparsity,
                                                                              reg=self.reg)
            self.covariance_ = inv(self.precision_)
            return self

        try:
            return solve(emp_cov)
        except FloatingPointError as error:
            return _shrinkage.solve_shrunk(solve, emp_cov, error)
