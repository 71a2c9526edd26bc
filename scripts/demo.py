"""A short tour of what the library does today, on the Mauna Loa CO2 series.

The weekly CO2 concentrations shipped with statsmodels are analysed (seasonal
period, differencing order, a few registry features), cut into flattened
forecasting windows by the `Flatten` transformer (a year of history -> the
next four weeks), and a ridge regression learns from them; its forecasts over
the last year are compared with the native engine's online Holt-Winters model
and a seasonal naive forecast.
"""
import time
import warnings

import numpy as np
from sklearn.linear_model import Ridge
from statsmodels.datasets import co2

from divevi_ro_zera.deps import fennex
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun import mapper
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.utils import platous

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


if __name__ == "__main__":
    main()
