"""Prediction keys and failure-window targets of a fleet of assets.

``generate_key_col`` lays a grid of prediction times over every asset's
readings; ``generate_failure_targets`` labels each key with the type of the
failure that follows it within a window, or with the no-failure label.
Both return tables keyed by the columns "asset_id" and "datetime".
"""
import numpy as np
import pandas as pd
from pandas.tseries.frequencies import to_offset
from pandas.tseries.offsets import Tick

__all__ = ["generate_key_col", "generate_failure_targets", "NO_FAILURE"]

#: The label of a key with no failure in its window: this number when the
#: failure types are numbers, its text "0" when they are texts.
NO_FAILURE = 0

_ASSET, _TIME, _LABEL = "asset_id", "datetime", "target_label"


def _empty_keys(assets):
    return pd.DataFrame({_ASSET: assets.iloc[:0].to_numpy(), _TIME: pd.Series([], dtype="datetime64[ns]")})


def generate_key_col(sensor_df, time_col, asset_col, interval):
    """Prediction keys: for every asset, the times on the ``interval`` grid from its first
    reading to its last one.

    The first key of an asset is its first reading's time rounded down to the
    interval (midnight for "1D", the full hour for "1H"; for calendar intervals
    such as "MS", the interval's last date on or before the first reading's
    day); the keys then follow
    every ``interval`` up to the last reading. Readings without a time are left
    out, and so is an asset without any timed reading. Returns a new data frame
    with the columns "asset_id" and "datetime", assets in order of first
    appearance, times ascending within each asset.
    """
    offset = to_offset(interval)
    frame = pd.DataFrame({_ASSET: sensor_df[asset_col].to_numpy(),
                          _TIME: pd.to_datetime(sensor_df[time_col]).to_numpy()})
    frame = frame.dropna(subset=[_TIME])
    if frame.empty:
        return _empty_keys(sensor_df[asset_col])
    spans = frame.groupby(_ASSET, sort=False)[_TIME].agg(["min", "max"])
    if isinstance(offset, Tick):
        step = pd.Timedelta(offset)
        starts = spans["min"].dt.floor(offset)
        counts = ((spans["max"] - starts) // step).astype(np.int64).to_numpy() + 1
        within = np.arange(counts.sum()) - np.repeat(np.cumsum(counts) - counts, counts)
        times = np.repeat(starts.to_numpy(), counts) + within * step.to_timedelta64()
        return pd.DataFrame({_ASSET: np.repeat(spans.index.to_numpy(), counts), _TIME: times})
    parts = []
    for position, (first, last) in enumerate(zip(spans["min"], spans["max"])):
        keys = pd.date_range(offset.rollback(first.normalize()), last, freq=offset)
        parts.append(pd.DataFrame({_ASSET: spans.index[[position] * len(keys)].to_numpy(), _TIME: keys}))
    return pd.concat(parts, ignore_index=True)


def generate_failure_targets(failure_df, base_table, window, asset_col, failure_time_col, failure_type_col):
    """Failure-window targets of the prediction keys.

    A key of an asset takes the type of that asset's first failure at or after
    the key's time and no later than ``window`` after it; a key without such a
    failure takes the no-failure label (``NO_FAILURE``: 0, or "0" when the
    failure types are texts). Returns a new data frame with the columns
    "asset_id", "datetime" and "target_label", one row per key of
    ``base_table``, in its order.
    """
    window = pd.Timedelta(window)
    types = failure_df[failure_type_col]
    keys = pd.DataFrame({_ASSET: base_table[_ASSET].to_numpy(), _TIME: base_table[_TIME].to_numpy(),
                         "_order": np.arange(len(base_table))})
    failures = pd.DataFrame({_ASSET: failure_df[asset_col].to_numpy(),
                             "_failure_time": pd.to_datetime(failure_df[failure_time_col]).to_numpy(),
                             _LABEL: types.to_numpy()}).sort_values("_failure_time", kind="stable")
    timed = keys.dropna(subset=[_TIME]).sort_values(_TIME, kind="stable")
    merged = pd.merge_asof(timed, failures, left_on=_TIME, right_on="_failure_time", by=_ASSET,
                           direction="forward", tolerance=window, allow_exact_matches=True)
    labels = pd.Series(merged[_LABEL].to_numpy(), index=merged["_order"].to_numpy()).reindex(keys["_order"])
    numeric = pd.api.types.is_numeric_dtype(types.dtype) and not pd.api.types.is_bool_dtype(types.dtype)
    labels = labels.fillna(NO_FAILURE if numeric else str(NO_FAILURE))
    if numeric:
        labels = labels.astype(types.dtype)
    return pd.DataFrame({_ASSET: keys[_ASSET].to_numpy(), _TIME: keys[_TIME].to_numpy(),
                         _LABEL: labels.to_numpy()})
