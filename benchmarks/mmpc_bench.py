"""The lagged partial-correlation test of MMPC on a series of 5,000 time points and 20 variables
at lag 2, over the tests of one MMPC fit (the battery), each battery on a freshly handed-over
series and from the same generator state.

- ours: ``Fruplae.run_test`` (co-moments of the lagged copies summed once and shared by the tests;
  the row shuffle's draws taken natively from numpy's generator);
- numpy route, what a user would write: the lagged design from slices, ``np.random.permutation`` of
  its rows (the same draws as the test's row shuffle), x and y regressed on [1, conditioning] with
  one ``np.linalg.lstsq``, the correlation of the residuals and scipy's t distribution;
- statsmodels route: the same with two ``statsmodels`` OLS fits for the residuals;
- frame route: the lagged design as a data frame handed to ``LinearCorrelation``, one frame per test.

p-values must agree and numpy's generator must be left in the same state by every route. Then the
whole MMPC fit.
"""
import pathlib
import sys

import numpy as np
import pandas as pd
import statsmodels.api as sm
from scipy import stats

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from timing import agreement, report, timed  # noqa: E402

import pybnesian  # noqa: E402
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import Fruplae as fruplae_module  # noqa: E402
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.Fruplae import Fruplae  # noqa: E402
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.MMPC import MMPC  # noqa: E402


class FrameRoute(pybnesian.LinearCorrelation):
    """The same test reached through the frame route of ``call_pnb_linear_correlation``."""


def series(T=5000, N=20, seed=0):
    rng = np.random.default_rng(seed)
    X, e = np.zeros((T, N)), rng.normal(size=(T, N))
    for t in range(1, T):
        X[t] = 0.4 * X[t - 1] + e[t]
        X[t, 1:] += 0.5 * X[t - 1, :-1]
    return X


class Recorder(Fruplae):
    def __init__(self):
        super().__init__()
        self.calls = []

    def run_test(self, x, y, z, tau_max=1):
        self.calls.append((x, y, list(z), tau_max))
        return super().run_test(x, y, z, tau_max)


def lagged(data, x, y, z, tau):
    """(x at t - tau, y at t, [1, y and z at t - 1 ... t - tau]) over t = tau ... T - 1."""
    T = len(data)
    past = [data[tau - s:T - s, c] for c in [y] + list(z) for s in range(1, tau + 1)]
    return data[:T - tau, x], data[tau:, y], np.column_stack([np.ones(T - tau)] + past)


def t_pvalue(rx, ry, dof):
    r = rx @ ry / np.sqrt((rx @ rx) * (ry @ ry))
    return 2 * stats.t.sf(abs(r) * np.sqrt(dof / (1 - r * r)), dof)


def numpy_route(data, x, y, z, tau):
    a, b, Z = lagged(data, x, y, z, tau)
    np.random.permutation(len(a))
    ab = np.column_stack([a, b])
    residuals = ab - Z @ np.linalg.lstsq(Z, ab, rcond=None)[0]
    return t_pvalue(residuals[:, 0], residuals[:, 1], len(a) - Z.shape[1] - 1)


def statsmodels_route(data, x, y, z, tau):
    a, b, Z = lagged(data, x, y, z, tau)
    np.random.permutation(len(a))
    return t_pvalue(sm.OLS(a, Z).fit().resid, sm.OLS(b, Z).fit().resid, len(a) - Z.shape[1] - 1)


def main():
    X = series()
    recorder = Recorder()
    fit_time, _ = timed(lambda: MMPC().fit(pd.DataFrame(X), cond_ind_test=recorder, tau_max=2))
    calls = recorder.calls
    label = f"{len(calls)} lagged tests (T 5000, N 20, tau 2)"

    def battery(route):
        def run():
            np.random.seed(0)
            if route is None:
                test = Fruplae()
                test.set_data(X)
                pvalues = [test.run_test(*c) for c in calls]
            else:
                pvalues = [route(X, *c) for c in calls]
            return pvalues, np.random.get_state()
        return run

    ours, (native, state) = timed(battery(None), repeat=5)
    for name, route, repeat in (("numpy lstsq", numpy_route, 3), ("statsmodels OLS", statsmodels_route, 1)):
        reference, (pvalues, reference_state) = timed(battery(route), repeat=repeat)
        same_state = all(np.array_equal(u, v) for u, v in zip(state, reference_state))
        report(label, ours, reference, against=name,
               agreement=agreement(native, pvalues, rtol=1e-10, atol=1e-12)
               + ("; generator state equal" if same_state else "; GENERATOR STATE DIFFERS"))
    fruplae_module.LinearCorrelation = FrameRoute
    try:
        reference, (frame, reference_state) = timed(battery(None))
    finally:
        fruplae_module.LinearCorrelation = pybnesian.LinearCorrelation
    same_state = all(np.array_equal(u, v) for u, v in zip(state, reference_state))
    report(label, ours, reference, against="frame route, one data frame per test",
           agreement=agreement(native, frame, rtol=1e-10, atol=1e-12)
           + ("; generator state equal" if same_state else "; GENERATOR STATE DIFFERS"))
    fit = timed(lambda: MMPC().fit(pd.DataFrame(X), tau_max=2), repeat=3)[0]
    print(f"MMPC fit (T 5000, N 20, tau 2): {fit * 1e3:.1f} ms, {len(calls)} tests "
          f"(first fit, recording them: {fit_time * 1e3:.1f} ms)")


if __name__ == "__main__":
    main()
