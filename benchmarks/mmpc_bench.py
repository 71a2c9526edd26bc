"""The lagged partial-correlation test of MMPC on a series of 5,000 time points and 20 variables
at lag 2: the native route of ``Fruplae.run_test`` (lagged co-moments straight from the series)
against the frame route (the lagged design as a data frame handed to ``LinearCorrelation``), over
the tests of one MMPC fit, with the same p-values. Then the whole fit."""
import pathlib
import sys

import numpy as np
import pandas as pd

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


def main():
    X = series()
    recorder = Recorder()
    fit_time, _ = timed(lambda: MMPC().fit(pd.DataFrame(X), cond_ind_test=recorder, tau_max=2))
    calls = recorder.calls
    test = Fruplae()
    test.set_data(X)

    def battery():
        return [test.run_test(*c) for c in calls]

    ours, native = timed(battery, repeat=3)
    fruplae_module.LinearCorrelation = FrameRoute
    try:
        reference, frame = timed(battery)
    finally:
        fruplae_module.LinearCorrelation = pybnesian.LinearCorrelation
    report(f"Fruplae.run_test x {len(calls)} (T 5000, N 20, tau 2)", ours, reference, against="frame route",
           agreement=agreement(native, frame, rtol=1e-10, atol=1e-10))
    print(f"MMPC fit (T 5000, N 20, tau 2): {fit_time * 1e3:.1f} ms, {len(calls)} tests")


if __name__ == "__main__":
    main()
