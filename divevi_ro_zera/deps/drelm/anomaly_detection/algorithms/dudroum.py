"""The graphical lasso solved by the QUIC method.

`graph_quic` minimises over positive-definite precision matrices X

    tr(X·S) − ln det X + λ·Σ_ij |X_ij|

(the diagonal is penalised too) from an empirical covariance S: each iteration takes a Newton
direction by coordinate descent on the quadratic model of the cost (`approximate_newton_direction`)
and an Armijo step that keeps the iterate positive definite through its Cholesky factor
(`armijo_step`). `GraphQUIC` is the scikit-learn covariance estimator over it, retrying on
shrunk covariances when the solve fails with a floating-point error.

The solvers are stateless functions on dense float arrays that never modify their arguments.
They run in the native core; their arithmetic follows numpy's floating-point error state
(`numpy.seterr`), as numpy's own arithmetic would.
"""
import numpy as np
from numpy import dot, power  # noqa: F401  (part of the module's namespace)
from numpy.linalg import inv
from sklearn.covariance import empirical_covariance, EmpiricalCovariance, shrunk_covariance  # noqa: F401
from sklearn.utils.extmath import fast_logdet
from sklearn.utils import check_array

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import _graph_native, _shrinkage


def _objective(emp_cov, precision, L=None, regularize_param=0.5):
    """The cost Σ_ij precision_ij·emp_cov_ji − ln det precision + λ·Σ_ij |precision_ij|.

    With `L`, the lower Cholesky factor of `precision`, the log-determinant is 2·Σ ln L_ii;
    without it, scikit-learn's `fast_logdet` (minus infinity for a determinant that is not
    positive, so the cost is then plus infinity).
    """
    cost = np.sum(precision * emp_cov.T)
    if L is None:
        log_det = fast_logdet(precision)
    else:
        log_det = 2 * np.sum(np.log(np.diag(L)))
    cost = cost - log_det
    cost += regularize_param * np.sum(np.abs(precision))
    return cost


def armijo_step(emp_cov, X, W, D, current_cost, regularize_param, beta=0.5, sigma=0.499):
    """Backtracking line search from X along the Newton direction D.

    Tries X + α·D for α = 1, β, β², ... and accepts the first trial whose Cholesky factor has a
    positive diagonal and whose cost is at most current_cost + α·σ·δ, where
    δ = tr((S − W)·D) + λ‖X + D‖₁ − λ‖X‖₁. A trial that cannot be factorised prints
    "error: Matrix is not positive definite". Returns (new_X, new_W, L, new_cost): the accepted
    point, its inverse from the factor, the lower factor and its cost.

    β must lie strictly between 0 and 1 (`ValueError` otherwise). The search ends: once α has
    underflowed to 0 the trial is X itself, accepted when it can be factorised; a direction that
    is not finite, or a NaN cost, makes every trial fail at once. Either failure raises
    `numpy.linalg.LinAlgError`.
    """
    return tuple(_graph_native.call("quic_armijo_step", emp_cov, X, W, D, current_cost, regularize_param, beta, sigma,
                                    where="armijo_step"))


def soft_threshold(z, r):
    """sign(z)·max(|z| − r, 0), entry by entry with numpy broadcasting."""
    return np.sign(z) * np.maximum(abs(z) - r, 0)


def approximate_newton_direction(X, W, emp_cov, max_newton_iter, regularize_param, inner_tolerance):
    """The QUIC Newton direction D at the precision X with covariance W = X⁻¹.

    Runs `max_newton_iter` sweeps of cyclic coordinate descent on the quadratic model
    tr((S − W)·D) + ½·tr(W·D·W·D) + λ·Σ|X + D| over the entries (i, j), i ≤ j, row by row, whose
    upper entry is free: |S_ij − W_ij| > λ − inner_tolerance, or X_ij ≠ 0. Each step moves the
    symmetric pair by the exact minimiser of the model along it. D is symmetric.
    """
    _, _ = np.shape(emp_cov)
    sweeps = len(range(max_newton_iter))
    return _graph_native.call("quic_newton_direction", X, W, emp_cov, sweeps, regularize_param, inner_tolerance,
                              where="approximate_newton_direction")


def graph_quic(emp_cov, cov_init=None, regularize_param=0.1, beta=0.5, sigma=0.5, tol=1e-12, inner_tol=1e-5,
               max_iter=50, max_Newton_iter=100, verbose=False):
    """Solves the graphical lasso for the empirical covariance `emp_cov` by the QUIC method.

    Starts from the covariance `cov_init` (or `emp_cov`) times 0.95 with the diagonal of
    `emp_cov`, and its inverse, and makes at most `max_iter` Newton iterations, stopping after
    the first whose cost change is below `tol` times the new cost. Every line search runs with
    β = 0.5 and σ = 0.499: `beta` and `sigma` are accepted and not read. With `verbose`, prints
    one progress line per iteration.

    Returns (precision, covariance, costs, iteration): the costs of the start and of every
    iteration, and the index of the last iteration. A `regularize_param` of 0 returns
    (inv(emp_cov), emp_cov, cost, 0) at once, with the cost a single number.
    """
    _, n = np.shape(emp_cov)
    if regularize_param == 0:
        precision = inv(emp_cov)
        cost = n - fast_logdet(precision)
        return precision, emp_cov, cost, 0
    covariance = (emp_cov if cov_init is None else cov_init).copy() * 0.95
    np.fill_diagonal(covariance, np.diag(emp_cov))
    precision = inv(covariance)
    cost = _objective(emp_cov, precision, None, regularize_param)
    if max_iter < 1:
        raise ValueError("max_iter must be at least 1")
    precision, covariance, costs, iteration = _graph_native.call(
        "quic_solve", emp_cov, precision, covariance, cost, regularize_param, tol, inner_tol, max_iter,
        len(range(max_Newton_iter)), bool(verbose), where="graph_quic")
    return precision, covariance, [cost] + [np.float64(c) for c in costs[1:]], iteration


class GraphQUIC(EmpiricalCovariance):
    """Sparse inverse covariance estimation by the graphical lasso, solved by the QUIC method.

    Parameters
    ----------
    regularize_param : float, default 0.1
        Weight of the l1 penalty on all entries of the precision matrix.
    beta, sigma : float, default 0.5
        Passed to `graph_quic`, which does not read them.
    tol : float, default 1e-05
        Relative cost change that ends the solve.
    inner_tol : float, default 1e-05
        Margin of the free-set test of the Newton directions.
    max_iter : int, default 50
        Most Newton iterations.
    max_Newton_iter : int, default 100
        Coordinate-descent sweeps per Newton direction.
    verbose : bool, default False
        Print one progress line per iteration.
    assume_centered : bool, default False
        Take the data as centred: `location_` is zero and the covariance is not centred.

    Attributes after `fit`: `location_`, `precision_`, `covariance_`, `costs` and `n_iter_`
    (the index of the last iteration), as `graph_quic` returns them.
    """

    def __init__(self, regularize_param=0.1, beta=0.5, sigma=0.5, tol=1e-05, inner_tol=1e-05, max_iter=50,
                 max_Newton_iter=100, verbose=False, assume_centered=False):
        self.regularize_param = regularize_param
        self.beta = beta
        self.sigma = sigma
        self.tol = tol
        self.inner_tol = inner_tol
        self.max_iter = max_iter
        self.max_Newton_iter = max_Newton_iter
        self.verbose = verbose
        self.assume_centered = assume_centered
        self.store_precision = True

    def fit(self, X):
        """Learns the precision matrix of the rows of X (at least two rows and two columns).

        When the solve fails with `FloatingPointError`, solves again on shrunk covariances
        (shrinkage 0.1, 0.2, ..., ten attempts) and keeps the first success; when every attempt
        fails, raises `FloatingPointError`.
        """
        X = check_array(X, ensure_min_features=2, ensure_min_samples=2, estimator=self)
        if self.assume_centered:
            self.location_ = np.zeros(X.shape[1])
        else:
            self.location_ = X.mean(0)
        emp_cov = empirical_covariance(X, assume_centered=self.assume_centered)

        def solve(covariance):
            self.precision_, self.covariance_, self.costs, self.n_iter_ = graph_quic(
                covariance, regularize_param=self.regularize_param, beta=self.beta, sigma=self.sigma, tol=self.tol,
                inner_tol=self.inner_tol, max_iter=self.max_iter, max_Newton_iter=self.max_Newton_iter,
                verbose=self.verbose)
            return self

        try:
            return solve(emp_cov)
        except FloatingPointError as error:
            return _shrinkage.solve_shrunk(solve, emp_cov, error)
