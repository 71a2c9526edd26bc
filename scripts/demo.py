"""A short tour of what the library does today, on the Mauna Loa CO2 series.

The weekly CO2 concentrations shipped with statsmodels are analysed (seasonal
period, differencing order, a few registry features), cut into flattened
forecasting windows by the `Flatten` transformer (a year of history -> the
next four weeks), and a ridge regression learns from them; its forecasts over
the last year are compared with the native engine's online Holt-Winters model
and a seasonal naive forecast.

Then the product pipeline `TSPipeline` forecasts the series end to end: fitted
on all but the last year with a four-week horizon, it forecasts the 52 weeks
of that year in passes, its rolling four-week forecasts over the year are
scored in both accuracy modes, and it is saved and loaded again. A second
pipeline forecasts US real GDP (statsmodels' macrodata) with consumption and
investment as exogenous columns, with and without their future values.
"""
import os
import sys
import tempfile
import time
import warnings

import numpy as np
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.metrics import mean_absolute_error
from sklearn.pipeline import Pipeline
from statsmodels.datasets import co2, macrodata

from divevi_ro_zera.deps import fennex
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun import mapper
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.utils import platous
from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer
from divevi_ro_zera.utils.mabein import compute_prediction_accuracy
from divevi_ro_zera.utils.nufroul import TSPipeline
from divevi_ro_zera.utils.predict import _PredictScorer
from divevi_ro_zera.utils.score import Score

LOOKBACK, HORIZON, HOLDOUT = 52, 4, 52


def main():
    series = co2.load_pandas().data["co2"].interpolate().bfill()
    values = series.to_numpy()
    print(f"CO2 at Mauna Loa: {len(values)} weekly observations, "
          f"{series.index[0]:%Y-%m-%d} to {series.index[-1]:%Y-%m-%d}")

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # KPSS p-values beyond its look-up table
        ndiffs = platous.recommend_ndiffs(values)
    print(f"time axis frequency {platous.get_frequency(series.index)!r}, candidate seasonal periods "
          f"{platous.recommend_seasonal_period(series.index)}; differences for stationarity (KPSS): {ndiffs}")
    names = ["mean", "trend_slop", "longest_strike_above_mean", "perm_entropy", "approximate_entropy"]
    features = {name: mapper(name) for name in names}
    print("features of the last year: " + ", ".join(
        f"{name}={float(series[-52:].agg(f) if isinstance(f, str) else f(values[-52:])):.4g}"
        for name, f in features.items()))

    # Column 0 is the level; column 1 its first difference (0 for the first week).
    table = np.column_stack([values, np.r_[0.0, np.diff(values)]])
    flatten = Flatten(feature_columns=[0, 1], target_columns=[0], lookback_win=LOOKBACK, pred_win=HORIZON)
    start = time.perf_counter()
    X, targets = flatten.fit_transform(table)
    elapsed = (time.perf_counter() - start) * 1e3
    print(f"Flatten: {X.shape[0]} windows of {LOOKBACK} weeks x 2 columns -> rows of {X.shape[1]} values, "
          f"targets {targets.shape} ({elapsed:.2f} ms)")

    # Learn the change from the last observed week.
    last = X[:, -2]  # the level of the newest week in each window (row-major layout)
    y = targets - last[:, None]
    split = len(X) - HOLDOUT
    model = Ridge(alpha=1.0).fit(X[:split], y[:split])
    forecast = model.predict(X[split:]) + last[split:, None]
    truth = targets[split:]

    # Seasonal naive: the same weeks one year earlier, shifted to the last level.
    idx = np.arange(split, len(X))
    ends = LOOKBACK + idx
    naive = np.stack([values[ends + h - 52] - values[ends - 1 - 52] + values[ends - 1]
                      for h in range(HORIZON)], axis=1)

    # The engine's online Holt-Winters model: trained on the weeks before the last year, then fed
    # one week at a time, forecasting 1 to 4 weeks ahead from every origin.
    start = time.perf_counter()
    hw = fennex.forecasters.hws(samples_per_season=52, initial_training_seasons=4)
    engine, fed = np.empty_like(truth), 0
    for k, end in enumerate(ends):
        for fed in range(fed, int(end)):  # every week before the forecast origin
            hw.update_model(fed, float(values[fed]))
        fed = int(end)
        engine[k] = [hw.forecast_at(int(end) + h) for h in range(HORIZON)]
    elapsed = (time.perf_counter() - start) * 1e3
    print(f"engine Holt-Winters: {fed} weekly updates and {engine.size} forecasts ({elapsed:.0f} ms)")

    mae = np.abs(forecast - truth).mean(axis=0)
    mae_engine = np.abs(engine - truth).mean(axis=0)
    mae_naive = np.abs(naive - truth).mean(axis=0)
    print("\nmean absolute error over the last year, by weeks ahead (ppm):")
    print("  weeks ahead      " + "".join(f"{h + 1:>8}" for h in range(HORIZON)))
    print("  windowed ridge   " + "".join(f"{m:8.3f}" for m in mae))
    print("  Holt-Winters     " + "".join(f"{m:8.3f}" for m in mae_engine))
    print("  seasonal naive   " + "".join(f"{m:8.3f}" for m in mae_naive))

    product_pipeline(values)
    exogenous_pipeline()
    anomaly_runner()


def accuracy(truth, forecasts, ph, ppy="average"):
    """(MAE, SMAPE) of forecasts of ``ph`` weeks laid end to end, forecast r starting at week r."""
    mae, _, _, smape, _, _ = compute_prediction_accuracy(truth.reshape(-1, 1), forecasts.reshape(-1, 1), ph,
                                                         ppy=ppy)
    return mae, smape


def product_pipeline(values):
    """The product pipeline on weekly CO2: forecasts in passes, holdout scores, save and load."""
    print("\n== TSPipeline on weekly CO2: trained on all but the last year, four weeks ahead")
    train, holdout = values[:-HOLDOUT], values[-HOLDOUT:]
    lookback = 104  # two years of weeks, each window centred and scaled by its own statistics
    step = QuenloWindowTransformedTargetRegressor(regressor=Pipeline([("est", Ridge(alpha=1.0))]),
                                                  lookback_window=lookback, prediction_horizon=HORIZON,
                                                  row_mean_center=True)
    pipe = TSPipeline([("windowed_ridge", step)], target_columns=[0], feature_columns=[0],
                      prediction_horizon=HORIZON)
    start = time.perf_counter()
    pipe.fit(train.reshape(-1, 1))
    forecast = pipe.predict(forecast_window=HOLDOUT)  # 13 passes of four weeks
    elapsed = (time.perf_counter() - start) * 1e3
    print(f"fit and a {HOLDOUT}-week forecast in {-(-HOLDOUT // HORIZON)} passes: {elapsed:.0f} ms; "
          f"model type {Score.get_model_type(pipe)}, lookback {Score.get_lookback_win(pipe)}, "
          f"horizon {Score.get_prediction_win(pipe)}")

    # Seasonal naive: the same weeks one year earlier, shifted to the last observed level.
    naive = values[-2 * HOLDOUT:-HOLDOUT] - values[-HOLDOUT - 53] + values[-HOLDOUT - 1]
    print("  week      " + "".join(f"{w:>8}" for w in (1, 2, 3, 4, 13, 26, 39, 52)))
    for label, series in (("observed", holdout), ("pipeline", forecast.ravel()), ("naive", naive)):
        print(f"  {label:<10}" + "".join(f"{series[w - 1]:8.2f}" for w in (1, 2, 3, 4, 13, 26, 39, 52)))
    print("the whole year from the end of training (ppm):")
    for label, series in (("pipeline", forecast.ravel()), ("seasonal naive", naive)):
        mae, smape = accuracy(holdout, series, HOLDOUT)
        print(f"  {label:<16} MAE {mae:6.3f}  SMAPE {smape:6.4f} %")

    # Rolling forecasts: four weeks ahead from every week of the year, from the lookback rows before it.
    X_test = values[-HOLDOUT - lookback:].reshape(-1, 1)
    rolling = pipe.predict(X_test, prediction_type="rowwise_2d")  # one row per week: the next four weeks
    y_pred = rolling[lookback - 1:-HORIZON].ravel()  # the origins whose four weeks lie in the year
    origins = np.arange(len(values) - HOLDOUT - 1, len(values) - HORIZON)
    naive_rolling = np.stack([values[origins + h - 52] - values[origins - 52] + values[origins]
                              for h in range(1, HORIZON + 1)], axis=1).ravel()
    print(f"rolling four-week forecasts from {len(origins)} weeks of the year (ppm):")
    for ppy, what in (("average", "the forecasts of each week averaged"), ("original", "every forecast value")):
        ours, theirs = accuracy(holdout, y_pred, HORIZON, ppy), accuracy(holdout, naive_rolling, HORIZON, ppy)
        print(f"  {what:<36} pipeline MAE {ours[0]:6.3f} SMAPE {ours[1]:6.4f} %   "
              f"seasonal naive MAE {theirs[0]:6.3f} SMAPE {theirs[1]:6.4f} %")

    # ---- scoring with the library's scikit-learn scorer --------------------------------------
    # `utils.predict` scores a fitted pipeline on a holdout: its `_PredictScorer` predicts X_test
    # (lookback rows, then the holdout), averages the overlapping forecasts per week and applies
    # a metric; it agrees with the averaged mode above.
    scorer = _PredictScorer(mean_absolute_error, -1, {})
    print(f"  scorer on the holdout: MAE {-scorer(pipe, X_test, holdout.reshape(-1, 1)):6.3f}")
    # -------------------------------------------------------------------------------------------

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "co2_pipeline.gz")
        saved = Score.save(pipe, path)
        loaded = Score.load(path)
        same = np.array_equal(loaded.predict(forecast_window=HOLDOUT), forecast)
        print(f"saved ({saved}, {os.path.getsize(path)} bytes) and loaded: the same forecasts: {same}")


def exogenous_pipeline():
    """Real GDP with consumption and investment as exogenous columns, two quarters per pass."""
    print("\n== TSPipeline on US macro data: real GDP with consumption and investment (exogenous)")
    data = macrodata.load_pandas().data
    table = data[["realgdp", "realcons", "realinv"]].to_numpy()
    quarters = 8
    train, future = table[:-quarters], table[-quarters:, 1:]
    lags = Pipeline([("window", SmallDataWindowTransformer(lookback_window=4)), ("impute", SimpleImputer()),
                     ("est", LinearRegression())])
    step = QuenloWindowTransformedTargetRegressor(feature_columns=[0, 1, 2], target_columns=[0], regressor=lags,
                                                  lookback_window=4, prediction_horizon=2)
    pipe = TSPipeline([("windowed_regression", step)], target_columns=[0], feature_columns=[0, 1, 2],
                      prediction_horizon=2).fit(train)
    known = pipe.predict(forecast_window=quarters, supporting_features=future).ravel()
    carried = pipe.predict(forecast_window=quarters).ravel()  # last known exogenous values carried forward
    truth, last = table[-quarters:, 0], np.full(quarters, train[-1, 0])
    labels = [f"{int(y)}Q{int(q)}" for y, q in data[["year", "quarter"]].to_numpy()[-quarters:]]
    print("  quarter                 " + "".join(f"{q:>10}" for q in labels))
    for label, series in (("observed", truth), ("future exogenous given", known),
                          ("exogenous carried", carried), ("last value", last)):
        mae, smape = accuracy(truth, series, quarters)
        print(f"  {label:<24}" + "".join(f"{v:10.0f}" for v in series)
              + ("" if series is truth else f"   MAE {mae:6.1f}  SMAPE {smape:5.2f} %"))


def anomaly_runner():
    """The batch anomaly runner's command line on a generated hourly CSV (scripts/_anomaly_demo.py)."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import _anomaly_demo

    _anomaly_demo.main()


if __name__ == "__main__":
    main()
