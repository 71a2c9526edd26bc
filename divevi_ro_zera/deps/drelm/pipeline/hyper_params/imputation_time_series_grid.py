"""Candidate hyper-parameters of the time-series imputers: the orders of the
polynomial and spline interpolating imputers and the window length and
iterations of the decomposition and flatten imputers."""

PARAM_GRID = {
    "polynomialimputer__order": [1, 2, 3, 5],
    "splineimputer__order": [1, 2, 3, 4, 5],
    "splineImputer__order": [1, 2, 3, 4, 5],
    "decompositionimputer__order": [3, 5, 10, 20],
    "decompositionimputer__max_iter": [10, 50, 100],
    "decompositionimputer__tol": [1e-3, 1e-4],
    "flattenimputer__order": [3, 5, 10, 20],
}
