"""The shrinkage retry that the precision learners share.

When a solve on an empirical covariance S fails with `FloatingPointError`, the learners solve
again on `shrunk_covariance(S, shrinkage=s)`, that is (1 − s)·S + s·(tr S / p)·I, for
s = 0.1, 0.2, ... accumulated by adding 0.1 (0.30000000000000004, ..., 0.9999999999999999: ten
attempts, never 1.0), and keep the first that succeeds.
"""
from sklearn.covariance import shrunk_covariance

ATTEMPTS = 10


def solve_shrunk(solve, emp_cov, error):
    """Returns `solve(shrunk)` of the first shrinkage whose solve raises no `FloatingPointError`.

    `error` is the failure that started the retry. When all ten attempts fail, raises
    `FloatingPointError` chained to the last failure: the learner then holds no new solution.
    Any other error of an attempt propagates as it is.
    """
    shrinkage = 0.1
    for _ in range(ATTEMPTS):
        try:
            return solve(shrunk_covariance(emp_cov, shrinkage=shrinkage))
        except FloatingPointError as failure:
            error = failure
            shrinkage += 0.1
    raise FloatingPointError(
        "the solve failed with a floating-point error on the covariance and on every shrunk covariance "
        f"(shrinkage 0.1 to {shrinkage - 0.1!r})") from error
