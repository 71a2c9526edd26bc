"""The product pipeline's forecasts in passes, side by side with hand-written passes over the bare step.

- weekly co2, a windowed ridge regression trained for 4 weeks ahead on a year of lags: 52 weeks
  forecast by ``TSPipeline.predict(forecast_window=52)`` (13 passes), from the end of training
  and after 104 new weeks, against a loop that asks the fitted step and stacks its forecasts;
- statsmodels' macrodata, real GDP with consumption and investment as exogenous columns, a
  two-quarter step: 24 quarters with the future exogenous values given, against a loop that
  hands the step each block and stacks [forecast, block] rows.

The ratio is the hand-written loop's time over the pipeline's (the pipeline's checks and its
future exogenous values are its overhead; above 0.8 is the goal).

Run: .venv/bin/python benchmarks/product_pipeline_bench.py
"""
import pathlib
import sys

import numpy as np
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline
from statsmodels.datasets import co2, macrodata

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_of, report  # noqa: E402

from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor  # noqa: E402
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer  # noqa: E402
from divevi_ro_zera.utils.nufroul import TSPipeline  # noqa: E402


def step(lookback, horizon, regressor, **columns):
    lags = Pipeline([("window", SmallDataWindowTransformer(lookback_window=lookback)),
                     ("impute", SimpleImputer()), ("est", regressor)])
    return QuenloWindowTransformedTargetRegressor(regressor=lags, lookback_window=lookback,
                                                  prediction_horizon=horizon, **columns)


def by_hand(model, X, window, future=None):
    """Passes over the bare step: each forecast (with its exogenous block) stacked under X."""
    h = model.prediction_horizon
    start = 0 if X is None else len(X)
    for k in range(-(-window // h)):
        if future is None:
            rows = model.predict(X)
        else:
            block = future[h * k:h * (k + 1)]
            rows = np.hstack((model.predict(X, supporting_features=block), block))
        X = rows if X is None else np.vstack((X, rows))
    return X[start:start + window, :len(model.target_columns)]


def weekly():
    y = co2.load_pandas().data["co2"].interpolate().bfill().to_numpy()[:, None]
    train, new = y[:-104], y[-104:]
    p = TSPipeline([("model", step(52, 4, Ridge()))], [0], [0], 4).fit(train)
    bare = p.steps[-1][1]
    for label, X in (("co2: 52 weeks from the end of training", None), ("co2: 52 weeks after 104 new weeks", new)):
        ours, reference = (lambda: p.predict(X, forecast_window=52)), (lambda: by_hand(bare, X, 52))
        assert np.allclose(ours(), reference(), rtol=0, atol=1e-9)
        report(label, best_of(ours, repeat=5), best_of(reference, repeat=5), against="hand-written passes")


def exogenous():
    data = macrodata.load_pandas().data[["realgdp", "realcons", "realinv"]].to_numpy()
    train, future = data[:-24], data[-24:, 1:]
    model = step(4, 2, LinearRegression(), feature_columns=[0, 1, 2], target_columns=[0])
    p = TSPipeline([("model", model)], [0], [0, 1, 2], 2).fit(train)
    ours = lambda: p.predict(forecast_window=24, supporting_features=future)  # noqa: E731
    reference = lambda: by_hand(model, None, 24, future)  # noqa: E731
    assert np.allclose(ours(), reference(), rtol=1e-12)
    report("macrodata: 24 quarters with future exogenous", best_of(ours, repeat=5), best_of(reference, repeat=5),
           against="hand-written passes")


def main():
    weekly()
    exogenous()


if __name__ == "__main__":
    main()
