"""Windowed pipeline estimator: the recursive 12-step prediction of every 52-week window of the
weekly co2 series (Flatten + linear regression; normalised rows, the log scheme and a ridge
regression), all windows rolled in lockstep by the native roll, against the same windows rolled one
by one through ``predict`` in worker processes (one worker per core but one). The two agree to
1e-10."""
import pathlib
import sys

import numpy as np
from sklearn.linear_model import LinearRegression, Ridge
from statsmodels.datasets import co2

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten, NormalizedFlatten  # noqa: E402
from divevi_ro_zera.drelm.estimators.time_series.models import _windowed_pipeline  # noqa: E402
from divevi_ro_zera.drelm.estimators.time_series.models.gleisvem import DrelmTimeSeriesEstimator  # noqa: E402

LOOKBACK, STEPS = 52, 12


def estimator(step, regressor, scheme=None):
    return DrelmTimeSeriesEstimator(
        steps=[("window", step(feature_columns=[0], target_columns=[0], lookback_win=LOOKBACK)),
               ("regressor", regressor)],
        feature_columns=[0], target_columns=[0], lookback_win=LOOKBACK, data_transformation_scheme=scheme,
        multistep_prediction_strategy="recursive", multistep_prediction_win=STEPS)


def compare(label, model, X):
    model.fit(X)

    def pooled():
        # The per-window road: the lockstep roll declines, so every window is rolled by its own calls.
        original = _windowed_pipeline.lockstep
        _windowed_pipeline.lockstep = lambda estimator, X: None
        try:
            return model.predict_multi_step_sliding_window(X)
        finally:
            _windowed_pipeline.lockstep = original

    ours, rolled = timed(lambda: model.predict_multi_step_sliding_window(X), repeat=5)
    reference, pooled_rows = timed(pooled, repeat=2)
    assert rolled.shape == pooled_rows.shape
    assert np.allclose(rolled, pooled_rows, rtol=1e-10, atol=1e-10)
    report(label, ours, reference, against="windows rolled one by one in worker processes")


def main():
    series = co2.load_pandas().data["co2"].interpolate().bfill().to_numpy()
    X = series.reshape(-1, 1)
    print(f"co2 weekly: {len(series)} rows, {len(series) - STEPS + 1 - LOOKBACK} windows x {STEPS} steps")
    compare("recursive 12 steps, Flatten + linear", estimator(Flatten, LinearRegression()), X)
    # Normalised rows sum to zero: a plain least-squares fit on them is singular, a ridge fit is not.
    compare("recursive 12 steps, normalised + ridge, log", estimator(NormalizedFlatten, Ridge(1e-3), "log"), X)


if __name__ == "__main__":
    main()
