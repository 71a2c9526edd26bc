"""A synthetic fleet for the failure-pattern pipeline and a feature generator of its protocol.

``fleet()`` gives a sensor table of hourly readings and a failure table: about
half of the assets fail once, and their sensor ``x1`` drifts upwards in the
three days before the failure, after which the asset reports nothing more.
``WindowSummary`` summarises each sensor over a trailing time window at the
daily prediction keys.
"""
import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin

FORMAT = "%Y-%m-%d %H:%M:%S"
COLUMNS = dict(asset_id_column="asset", sensor_feature_columns=["x1", "x2"], failure_type_column="failure",
               sensor_datetime_column="time", failure_datetime_column="failed_at", failure_detection_window="3D",
               sensor_datetime_format=FORMAT, failure_datetime_format=FORMAT, prediction_interval="1D")


def fleet(assets=20, days=20, seed=0, types=("F1",)):
    """(sensor table, failure table) of ``assets`` assets read hourly for up to ``days`` days."""
    rng = np.random.default_rng(seed)
    start = pd.Timestamp("2021-03-01")
    sensors, failures = [], []
    for asset in range(assets):
        end = start + pd.Timedelta(days=days)
        if asset % 2 == 0:
            failed_at = start + pd.Timedelta(hours=int(rng.integers(8 * 24, (days - 2) * 24)))
            failures.append((asset, failed_at.strftime(FORMAT), types[(asset // 2) % len(types)]))
            end = failed_at
        times = pd.date_range(start, end, freq="1H", inclusive="left")
        x1 = rng.normal(size=len(times))
        if asset % 2 == 0:
            lead = (failed_at - times) / pd.Timedelta(days=3)
            x1 = x1 + np.where(lead < 1, 4.0 * (1 - lead), 0.0)
        sensors.append(pd.DataFrame({"asset": asset, "time": times.strftime(FORMAT), "x1": x1,
                                     "x2": rng.normal(size=len(times)), "site": "north"}))
    return (pd.concat(sensors, ignore_index=True),
            pd.DataFrame(failures, columns=["asset", "failed_at", "failure"]))


class WindowSummary(TransformerMixin, BaseEstimator):
    """Mean and maximum of every sensor over the ``window`` before each key of ``interval``.

    Emits one record per asset and key ("asset_id", "datetime" as text, then
    "<sensor>_mean", "<sensor>_max"); keys before an asset's first reading
    have no values.
    """

    def __init__(self, window="1D", interval="1D", asset_id_column=None, sensor_feature_columns=None,
                 sensor_datetime_column=None, sensor_datetime_format=None):
        self.window = window
        self.interval = interval
        self.asset_id_column = asset_id_column
        self.sensor_feature_columns = sensor_feature_columns
        self.sensor_datetime_column = sensor_datetime_column
        self.sensor_datetime_format = sensor_datetime_format

    def _update_param(self, name, value):
        setattr(self, name, value)

    def fit(self, X, y=None):
        self.fit_rows_ = len(X)
        return self

    def transform(self, X):
        parts = []
        for asset, rows in X.groupby(self.asset_id_column, sort=False):
            rows = rows.sort_values(self.sensor_datetime_column).set_index(self.sensor_datetime_column)
            rolling = rows[list(self.sensor_feature_columns)].rolling(self.window)
            stats = pd.concat([rolling.mean().add_suffix("_mean"), rolling.max().add_suffix("_max")], axis=1)
            keys = pd.date_range(rows.index[0].floor(self.interval), rows.index[-1], freq=self.interval)
            stats = stats[~stats.index.duplicated(keep="last")].reindex(keys, method="ffill")
            stats = stats[[f"{c}_{s}" for c in self.sensor_feature_columns for s in ("mean", "max")]]
            stats.insert(0, "datetime", keys.strftime(FORMAT))
            stats.insert(0, "asset_id", asset)
            parts.append(stats.reset_index(drop=True))
        return pd.concat(parts, ignore_index=True)

    def get_feature_names(self):
        return ["asset_id", "datetime"] + [f"{c}_{s}" for c in self.sensor_feature_columns for s in ("mean", "max")]
