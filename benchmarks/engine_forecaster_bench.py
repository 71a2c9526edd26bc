"""The engine forecaster on weekly co2, side by side with references.

- sliding-window evaluation (horizons 1 and 12): the native walk of the model copies
  against the one-row formulation (one forecasting call per row, one engine call per row,
  target and step), over the last 1200 rows after fitting on the first 1084 (the models
  refit once inside the walk, when their point count doubles, a cost both pay), and over
  the last 1084 rows after fitting on the first 1200 (no refit inside);
- forecasting 52 steps from the end of the training data, native against per-step calls;
- fitting the additive Holt-Winters preset against feeding the bare engine model the same
  points.

Run: .venv/bin/python benchmarks/engine_forecaster_bench.py
"""
import pathlib
import sys

import numpy as np
import statsmodels.api as sm

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_of, report  # noqa: E402

from divevi_ro_zera.deps.fennex import forecasters  # noqa: E402
from divevi_ro_zera.morlix import prugril  # noqa: E402
from divevi_ro_zera.morlix.prugril import MorlixForecaster  # noqa: E402


def co2():
    return sm.datasets.co2.load_pandas().data["co2"].interpolate().bfill().to_numpy().reshape(-1, 1)


def both(label, call, repeat=3):
    """Times ``call`` with the native walks and with the one-row formulation; checks they agree."""
    prugril._native_walks = True
    ours = best_of(call, repeat=repeat, min_time=0.01)
    expected = call()
    prugril._native_walks = False
    try:
        reference = best_of(call, repeat=repeat, min_time=0.01)
        assert np.array_equal(call(), expected)
    finally:
        prugril._native_walks = True
    report(label, ours, reference, against="one-row formulation")


def sliding_windows(X):
    for train, what in ((1084, "1200 rows, one refit inside"), (1200, "1084 rows, no refit")):
        for algorithm in ("hw", "arima", "bats"):
            f = MorlixForecaster(algorithm=algorithm, prediction_horizon=12).fit(X[:train])
            for horizon in (1, 12):
                both(f"sliding {algorithm} h={horizon} ({what})",
                     lambda: f.predict(X[train:], prediction_horizon=horizon, prediction_type="sliding_window"))


def forecast(X):
    f = MorlixForecaster(prediction_horizon=52).fit(X[:-52])
    both("forecast 52 steps, hw", lambda: f.predict())


def fitting(X):
    values = X[:-52, 0]
    n = len(values)
    ticks = np.arange(n, dtype=np.int64)

    def preset():
        MorlixForecaster.get_estimators(prediction_horizon=52)[0].fit(X[:-52])

    def bare():
        model = forecasters.hws(is_season_length=False, number_of_samples=n, algorithm_type="additive")
        model.update_model(ticks, values)

    report("fit hw additive preset (2232 rows)", best_of(preset, repeat=5), best_of(bare, repeat=5),
           against="bare engine model fed the same points")


def main():
    X = co2()
    sliding_windows(X)
    forecast(X)
    fitting(X)


if __name__ == "__main__":
    main()
