"""Prediction keys and failure-window targets against naive loops over assets and keys."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.failure_prediction.preprocessing import generate_failure_targets, generate_key_col

T = pd.Timestamp


def naive_keys(sensors, interval):
    rows = []
    for asset in pd.unique(sensors["a"]):
        times = sensors.loc[sensors["a"] == asset, "t"].dropna()
        if times.empty:
            continue
        key = times.min().floor(interval)
        while key <= times.max():
            rows.append((asset, key))
            key += pd.Timedelta(interval)
    return rows


def naive_targets(failures, keys, window, no_failure):
    labels = []
    for asset, key in zip(keys["asset_id"], keys["datetime"]):
        ahead = failures[(failures["a"] == asset) & (failures["f"] >= key) & (failures["f"] <= key + window)]
        labels.append(ahead.sort_values("f")["kind"].iloc[0] if len(ahead) else no_failure)
    return labels


def random_readings(seed, assets=6):
    rng = np.random.default_rng(seed)
    times = T("2022-01-01") + pd.to_timedelta(rng.integers(0, 12 * 24 * 60, size=300), unit="min")
    frame = pd.DataFrame({"a": rng.choice([f"u{i}" for i in range(assets)], size=300), "t": times})
    frame.loc[rng.choice(300, size=10, replace=False), "t"] = pd.NaT
    return frame


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("interval", ["1D", "6H", "90min"])
def test_keys_cover_each_assets_readings_on_the_interval_grid(seed, interval):
    sensors = random_readings(seed)
    keys = generate_key_col(sensors, "t", "a", interval)
    assert list(keys.columns) == ["asset_id", "datetime"]
    assert list(zip(keys["asset_id"], keys["datetime"])) == naive_keys(sensors, interval)
    keys["extra"] = 1  # a new table that takes further columns


def test_keys_of_calendar_intervals_integers_and_no_readings():
    sensors = pd.DataFrame({"a": [7, 7, 9, 11], "t": pd.to_datetime(
        ["2022-01-20 10:00", "2022-03-02", "2022-02-14", None])})
    keys = generate_key_col(sensors, "t", "a", "MS")
    assert keys["asset_id"].dtype == np.int64
    assert list(zip(keys["asset_id"], keys["datetime"])) == [
        (7, T("2022-01-01")), (7, T("2022-02-01")), (7, T("2022-03-01")), (9, T("2022-02-01"))]
    empty = generate_key_col(sensors.iloc[:0], "t", "a", "1D")
    assert list(empty.columns) == ["asset_id", "datetime"] and empty.empty
    assert empty["datetime"].dtype.kind == "M"


def test_targets_take_the_first_failure_within_the_window_after_each_key():
    keys = pd.DataFrame({"asset_id": ["p", "p", "p", "p", "q", "r"],
                         "datetime": pd.to_datetime(["2022-01-01", "2022-01-02", "2022-01-03", "2022-01-05",
                                                     "2022-01-01", "2022-01-01"])})
    failures = pd.DataFrame({"a": ["p", "p", "q"], "kind": ["pump", "seal", "pump"],
                             "f": pd.to_datetime(["2022-01-04", "2022-01-05", "2022-01-03 01:00"])})
    result = generate_failure_targets(failures, keys, "2D", "a", "f", "kind")
    assert list(result.columns) == ["asset_id", "datetime", "target_label"]
    # exactly the window before: labelled; the failure's own time: labelled; an hour beyond: not
    assert list(result["target_label"]) == ["0", "pump", "pump", "seal", "0", "0"]
    assert result[["asset_id", "datetime"]].equals(keys)


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("window", ["1D", "3D"])
def test_targets_against_naive_labelling(seed, window):
    sensors = random_readings(seed)
    keys = generate_key_col(sensors, "t", "a", "6H")
    rng = np.random.default_rng(seed)
    failures = pd.DataFrame({"a": rng.choice(["u0", "u1", "u2", "u9"], size=8),
                             "f": T("2022-01-01") + pd.to_timedelta(rng.integers(0, 14 * 24, size=8), unit="h"),
                             "kind": rng.integers(1, 4, size=8)})
    result = generate_failure_targets(failures, keys, window, "a", "f", "kind")
    assert result["target_label"].dtype == failures["kind"].dtype  # numeric types keep their type, 0 for none
    assert list(result["target_label"]) == naive_targets(failures, keys, pd.Timedelta(window), 0)


def test_targets_of_no_failures_and_no_keys():
    keys = pd.DataFrame({"asset_id": [1, 2], "datetime": pd.to_datetime(["2022-01-01", "2022-01-02"])})
    none = pd.DataFrame({"a": pd.Series([], dtype=int), "f": pd.Series([], dtype="datetime64[ns]"),
                         "kind": pd.Series([], dtype=int)})
    assert list(generate_failure_targets(none, keys, "1D", "a", "f", "kind")["target_label"]) == [0, 0]
    assert generate_failure_targets(none, keys.iloc[:0], "1D", "a", "f", "kind").empty
