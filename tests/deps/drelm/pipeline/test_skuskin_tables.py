"""Failure-pattern pipeline: cleaning of the sensor and failure tables, the assembly of the
failure-pattern table from a feature stage and the split into features and targets."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.pipeline._feature_union import NamedFeatureUnion
from divevi_ro_zera.deps.drelm.pipeline.skuskin import FailurePatternAnalysisPipeline

from failure_fleet import COLUMNS, FORMAT

D = pd.Timestamp


def pipeline():
    return FailurePatternAnalysisPipeline(**COLUMNS)


def test_sensor_cleaning_keeps_first_duplicates_missing_readings_and_missing_times():
    sensors = pd.DataFrame({"asset": [1, 1, 1, 1, 2],
                            "time": ["2021-01-01 07:00:00", "2021-01-01 07:00:00", "2021-01-01 7:00:00", None,
                                     "2021-01-01 07:00:00"],
                            "x1": [1.0, 2.0, 3.0, 4.0, np.nan], "x2": 0.0})
    before = sensors.copy()
    prepared = pipeline()._preprocess_sensor_table(sensors)
    assert list(prepared["x1"].fillna(-1)) == [1.0, 3.0, 4.0, -1]   # the same instant written twice stays twice
    assert list(prepared.index) == [0, 2, 3, 4] and list(prepared.columns) == list(sensors.columns)
    assert prepared["time"].iloc[0] == prepared["time"].iloc[1] == D("2021-01-01 07:00")
    assert pd.isna(prepared["time"].iloc[2])
    pd.testing.assert_frame_equal(sensors, before)


def test_failure_cleaning_drops_duplicates_and_incomplete_rows():
    failures = pd.DataFrame({"asset": [1, 1, 2, 3, 4], "failed_at": ["2021-01-02 00:00:00"] * 2 + [
        "2021-01-03 00:00:00", None, "2021-01-04 00:00:00"], "failure": ["F1", "F2", None, "F1", "F2"],
        "note": ["a", "b", "c", "d", "e"]})
    prepared = pipeline()._preprocess_failure_table(failures)
    assert list(prepared["note"]) == ["a", "e"]
    assert prepared["failed_at"].tolist() == [D("2021-01-02"), D("2021-01-04")]
    assert failures["failed_at"].iloc[0] == "2021-01-02 00:00:00"


def test_empty_tables_pass_and_a_wrong_time_format_raises():
    fpa = pipeline()
    assert fpa._preprocess_sensor_table(pd.DataFrame(columns=["asset", "time", "x1"])).empty
    assert fpa._preprocess_failure_table(pd.DataFrame(columns=["asset", "failed_at", "failure"])).empty
    with pytest.raises(ValueError):
        fpa._preprocess_sensor_table(pd.DataFrame({"asset": [1], "time": ["01/02/2021"]}))


def test_key_and_target_tables_use_the_configured_columns():
    fpa = pipeline()
    sensors = fpa._preprocess_sensor_table(pd.DataFrame({"asset": [5, 5], "time": [
        "2021-01-01 03:00:00", "2021-01-03 01:00:00"], "x1": 0.0, "x2": 0.0}))
    keys = fpa._prepare_base_prediction_table(sensors)
    assert keys["datetime"].tolist() == [D("2021-01-01"), D("2021-01-02"), D("2021-01-03")]
    failures = fpa._preprocess_failure_table(pd.DataFrame({"asset": [5], "failed_at": ["2021-01-03 00:00:00"],
                                                           "failure": ["F1"]}))
    labels = fpa._prepare_failure_prediction_table(failures, keys)
    assert labels["target_label"].tolist() == ["F1", "F1", "F1"]  # the window is three days


class Fixed:
    """A feature stage that emits a fixed table under fixed names."""

    def __init__(self, values, names):
        self.values, self.names = values, names

    def fit_transform(self, X, y=None):
        self.seen = (X, y)
        return self.values

    def transform(self, X):
        return self.values

    def fit(self, X, y=None):
        return self

    def get_feature_names(self):
        return self.names


def targets(keys, labels):
    return pd.DataFrame({"asset_id": pd.Series([k[0] for k in keys], dtype=int),
                         "datetime": pd.to_datetime([k[1] for k in keys]), "target_label": labels})


def stamp(day):
    return D(day).strftime(FORMAT)


def test_assembly_joins_on_keys_renames_and_drops_incomplete_rows(capsys):
    features = pd.DataFrame({"asset_id": [1, 1, 2, 3], "datetime": [stamp("2021-01-01"), stamp("2021-01-02"),
                             stamp("2021-01-01"), stamp("2021-01-01")],
                             "x1_mean": [0.5, np.inf, 1.5, 2.5], "x1_max": [1.0, 2.0, 3.0, 4.0]})
    labels = targets([(1, "2021-01-01"), (1, "2021-01-02"), (2, "2021-01-01"), (4, "2021-01-01")],
                     ["F1", "0", "0", "F1"])
    stage = Fixed(features, list(features.columns))
    table, fitted = pipeline()._specialdatatransforms(stage, "sensors", labels)
    assert fitted is stage and stage.seen == ("sensors", labels)
    assert list(table.columns) == ["asset", "time", "failure", "x1_mean", "x1_max"]
    # key (1, Jan 2) has an infinity, key 3 no label, key 4 no features: 2 of 5 joined rows remain
    assert table[["asset", "failure", "x1_mean"]].values.tolist() == [[1, "F1", 0.5], [2, "0", 1.5]]
    assert table["time"].tolist() == [D("2021-01-01")] * 2
    assert capsys.readouterr().out == "size is reduced significantly\n"


@pytest.mark.parametrize("kept, printed", [(6, ""), (5, "size is reduced significantly\n")])
def test_reduction_line_below_six_tenths(kept, printed, capsys):
    days = [stamp(f"2021-01-{d:02d}") for d in range(1, 11)]
    features = pd.DataFrame({"asset_id": 1, "datetime": days, "f": [1.0] * kept + [np.nan] * (10 - kept)})
    table, _ = pipeline()._specialdatatransforms(Fixed(features.values, list(features.columns)), None,
                                                 targets([(1, d) for d in days], ["0"] * 10))
    assert len(table) == kept and capsys.readouterr().out == printed


def test_union_names_take_the_second_piece_and_keep_the_first_members_keys():
    names = ["S__asset_id", "S__datetime", "S__x1_mean", "S__x1__asset_id",
             "T__asset_id", "T__datetime", "T__x1_mean"]
    values = np.array([[1, stamp("2021-01-01"), 0.1, 7, 9, stamp("2021-01-09"), 0.2]], dtype=object)
    table, _ = pipeline()._specialdatatransforms(Fixed(values, names), None,
                                                 targets([(1, "2021-01-01")], ["0"]))
    # "S__x1__asset_id" keeps its name in the naming of features and then, holding "asset_id",
    # takes the configured asset name beside the key column
    assert list(table.columns) == ["asset", "time", "failure", "S__x1_mean", "asset", "T__x1_mean"]
    assert table.iloc[0].tolist() == [1, D("2021-01-01"), "0", 0.1, 7, 0.2]


def test_union_of_generators_through_the_assembly():
    class Member(Fixed):
        pass
    first = Member(pd.DataFrame({"asset_id": [1], "datetime": [stamp("2021-01-01")], "m": [1.0]}),
                   ["asset_id", "datetime", "m"])
    second = Member(pd.DataFrame({"asset_id": [1], "datetime": [stamp("2021-01-01")], "m": [2.0]}),
                    ["asset_id", "datetime", "m"])
    union = NamedFeatureUnion([("A", first), ("B", second)])
    table, _ = pipeline()._specialdatatransforms(union, None, targets([(1, "2021-01-01")], ["F1"]))
    assert list(table.columns) == ["asset", "time", "failure", "A__m", "B__m"]
    assert table[["A__m", "B__m"]].values.tolist() == [[1.0, 2.0]]


def test_an_empty_joined_table_is_refused_clearly():
    with pytest.raises(ValueError, match="failure-pattern table is empty"):
        pipeline()._specialdatatransforms(Fixed(np.empty((0, 3), dtype=object), ["asset_id", "datetime", "f"]), None,
                                          targets([], []))


def test_generated_times_must_be_in_the_fixed_format():
    with pytest.raises(ValueError):
        pipeline()._specialdatatransforms(Fixed(np.array([[1, "01/01/2021", 1.0]], dtype=object),
                                                ["asset_id", "datetime", "f"]), None,
                                          targets([(1, "2021-01-01")], ["0"]))


def test_split_into_features_and_targets():
    table = pd.DataFrame({"asset": [1], "time": [D("2021-01-01")], "failure": ["?"], "a": [0.1], "b": [0.2]})
    fpa = pipeline()
    X, y = fpa._get_X_y(table)
    assert list(X.columns) == ["a", "b"] and y.tolist() == ["?"] and y.name == "failure"
    X, _ = fpa._get_X_y(table, include_groups=True)
    assert list(X.columns) == ["asset", "time", "a", "b"]
    with pytest.raises(ValueError):
        fpa._get_X_y(table.drop(columns=["time"]))
    fpa._get_X_y(table.drop(columns=["time"]), include_groups=True)
