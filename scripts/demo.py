"""A short tour of what the library does today, on the Mauna Loa CO2 series.

The weekly CO2 concentrations shipped with statsmodels are cut into supervised
forecasting windows by the native core (a year of history -> the next four
weeks), a ridge regression learns from the flattened windows, and the
forecast of the last year is compared with a seasonal naive forecast.
"""
import time

import numpy as np
from sklearn.linear_model import Ridge
from statsmodels.datasets import co2

from divevi_ro_zera._native import window

LOOKBACK, HORIZON, HOLDOUT = 52, 4, 52


def main():
    series = co2.load_pandas().data["co2"].interpolate().bfill()
    values = series.to_numpy()
    print(f"CO2 at Mauna Loa: {len(values)} weekly observations, "
          f"{series.index[0]:%Y-%m-%d} to {series.index[-1]:%Y-%m-%d}")

    # Column 0 is the level; column 1 its first difference (0 for the first week).
    table = np.column_stack([values, np.r_[0.0, np.diff(values)]])
    start = time.perf_counter()
    windows, targets, _ = window.forecasting_windows(
        table, feature_columns=[0, 1], target_columns=[0], look_ahead_columns=[],
        lookback=LOOKBACK, pred_win=HORIZON, skip=0)
    elapsed = (time.perf_counter() - start) * 1e3
    print(f"forecasting windows: {windows.shape} history, {targets.shape} targets "
          f"({elapsed:.2f} ms)")

    # Learn the change from the last observed week, from the flattened history.
    X = windows.reshape(len(windows), -1)
    last = windows[:, -1, 0]
    y = targets[:, :, 0] - last[:, None]
    split = len(X) - HOLDOUT
    model = Ridge(alpha=1.0).fit(X[:split], y[:split])
    forecast = model.predict(X[split:]) + last[split:, None]
    truth = targets[split:, :, 0]

    # Seasonal naive: the same weeks one year earlier, shifted to the last level.
    idx = np.arange(split, len(X))
    ends = LOOKBACK + idx
    naive = np.stack([values[ends + h - 52] - values[ends - 1 - 52] + values[ends - 1]
                      for h in range(HORIZON)], axis=1)

    mae = np.abs(forecast - truth).mean(axis=0)
    mae_naive = np.abs(naive - truth).mean(axis=0)
    print("\nmean absolute error over the last year, by weeks ahead (ppm):")
    print("  weeks ahead      " + "".join(f"{h + 1:>8}" for h in range(HORIZON)))
    print("  windowed ridge   " + "".join(f"{m:8.3f}" for m in mae))
    print("  seasonal naive   " + "".join(f"{m:8.3f}" for m in mae_naive))


if __name__ == "__main__":
    main()
