"""The holdout split: dispatch and argument checks, the forecasting cut with its look-back
rows, and the anomaly-prediction cut through the data processor."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.utils import daske
from divevi_ro_zera.utils.daske import _split_data_4ts, _split_data_4tsad, make_holdout_split
from divevi_ro_zera.utils.constants import HOLDOUT_MAX_RATIO, INPUT_DATA_LIMITATION, ROW
from divevi_ro_zera.utils.liprae import DataProcessor

RATIO = INPUT_DATA_LIMITATION["forecasting"][ROW][HOLDOUT_MAX_RATIO]

FULL = ("X_train", "X_test", "y_train", "y_test", "X_train_indices", "X_test_indices", "y_train_indices",
        "y_test_indices")


def frame(rows, columns=3, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame(rng.normal(size=(rows, columns)), columns=[f"c{i}" for i in range(columns)])


def parts(result):
    return dict(zip(FULL, result))


class TestEntryPoint:
    @pytest.fixture
    def calls(self, monkeypatch):
        seen = []
        monkeypatch.setattr(daske, "_split_data_4ts", lambda *args, **kw: seen.append(("ts", args, kw)) or "ts")
        monkeypatch.setattr(daske, "_split_data_4tsad", lambda *args, **kw: seen.append(("ad", args, kw)) or "ad")
        return seen

    def test_arguments_reach_the_split_by_position(self, calls):
        data = frame(10)
        assert make_holdout_split(data) == "ts"
        (kind, args, kw), = calls
        assert kind == "ts" and kw == {} and args[0] is data
        assert args[1:9] == (None, "forecasting", None, None, None, 0, False, None)
        assert args[9:] == ("L", [], True)
        warnings = []
        assert make_holdout_split(data, [1], "timeseries_anomaly_prediction", 0.3, [0, 2], "t", 5, True, None, "XL",
                                  warnings, False) == "ad"
        kind, args, kw = calls[1]
        assert kind == "ad" and args[1:] == ("timeseries_anomaly_prediction", 0.3, [0, 2], "t", 5, True, None, "XL",
                                             warnings, False)
        assert args[9] is warnings

    @pytest.mark.parametrize("learning_type", ["timeseries_anomaly_detection", "", "Forecasting", None])
    def test_other_learning_types_give_none(self, calls, learning_type):
        warnings = ["kept"]
        assert make_holdout_split(frame(10), learning_type=learning_type, warn_msg=warnings) is None
        assert calls == [] and warnings == ["kept"]

    @pytest.mark.parametrize("name, value, expected", [
        ("learning_type", 5, "expected str, got int"),
        ("learning_type", type("Text", (str,), {})("forecasting"), "expected str, got Text"),
        ("tshirt_size", 3.0, "expected str, got float"),
        ("warn_msg", ("a",), "expected list, got tuple"),
    ])
    def test_checked_types(self, calls, name, value, expected):
        for split in (make_holdout_split, _split_data_4ts, _split_data_4tsad):
            with pytest.raises(TypeError, match=f"'{name}'.*{expected}"):
                split(frame(10), **{name: value})
        assert calls == []

    def test_unchecked_values_pass(self, calls):
        make_holdout_split(frame(10), tshirt_size=None, test_size=-1)
        make_holdout_split(frame(10), tshirt_size="XXL")
        assert [c[1][3] for c in calls] == [-1, None] and [c[1][9] for c in calls] == [None, "XXL"]


class TestForecastingSplit:
    @pytest.mark.parametrize("rows, holdout, lookback, train, test_x, first_test_position", [
        (100, 20, 0, 80, 20, 80),
        (100, 20, 12, 80, 32, 68),
        (100, None, 0, 80, 20, 80),     # None is 20 rows
        (99, 0.2, 0, 80, 19, 80),       # the whole part of 99 x 0.2
        (100, 33, 0, 67, 33, 67),
        (100, 0.3, 0, 70, 30, 70),
        (40, 10, 35, 30, 40, 0),        # a window longer than the training part starts at row 0
    ])
    def test_cuts(self, rows, holdout, lookback, train, test_x, first_test_position):
        data = frame(rows)
        out = parts(make_holdout_split(data, target_columns=[0], test_size=holdout, lookback_window=lookback))
        assert out["X_train"].shape == (train, 1) and out["y_train"].shape == (train, 1)
        assert out["X_test"].shape == (test_x, 1) and out["y_test"].shape == (rows - train, 1)
        np.testing.assert_array_equal(out["X_train_indices"], np.arange(train))
        np.testing.assert_array_equal(out["y_train_indices"], np.arange(train))
        np.testing.assert_array_equal(out["X_test_indices"], np.arange(first_test_position, rows))
        np.testing.assert_array_equal(out["y_test_indices"], np.arange(train, rows))
        values = data.to_numpy()[:, :1]
        np.testing.assert_array_equal(out["X_test"], values[out["X_test_indices"]])
        np.testing.assert_array_equal(out["y_test"], values[train:])
        np.testing.assert_array_equal(out["X_train"], values[:train])
        assert out["X_train_indices"].dtype.kind == "i"

    @pytest.mark.parametrize("rows, holdout, code, values", [
        (100, 34, "DIVEVIROZERA0101E", (34, 33, RATIO)),
        (100, 0.34, "DIVEVIROZERA0102E", (0.34, RATIO)),
        (100, 0, "DIVEVIROZERA0095E", (0,)),
        (100, -5, "DIVEVIROZERA0095E", (-5,)),
        (7, 2, "DIVEVIROZERA0084E", ("8",)),
        (7, None, "DIVEVIROZERA0101E", (20, 2, RATIO)),   # the default 20 is refused before the length check
    ])
    def test_refusals(self, rows, holdout, code, values, raises_message):
        with raises_message(code, *values):
            make_holdout_split(frame(rows), target_columns=0, test_size=holdout)

    def test_columns_order_and_time(self):
        rng = np.random.default_rng(3)
        data = pd.DataFrame({"a": rng.normal(size=60), "b": rng.normal(size=60), "c": rng.normal(size=60),
                             "t": pd.date_range("2021-01-01", periods=60, freq="D").astype(str)})
        shuffled = data.sample(frac=1.0, random_state=1)
        X_train, X_test, y_train, y_test = make_holdout_split(shuffled, target_columns=[2, 0], feature_columns=[1],
                                                              timestamp_column="t", test_size=10,
                                                              return_indices=False)
        expected = data[["b", "c", "a"]].to_numpy()
        np.testing.assert_array_equal(np.vstack([X_train, X_test]), expected)   # time order, no time column
        np.testing.assert_array_equal(np.vstack([y_train, y_test]), data[["c", "a"]].to_numpy())
        # a target that is also a feature is one input column, at its feature place
        X_train, _, y_train, _ = make_holdout_split(data, target_columns=[0, 2], feature_columns=[2, 1],
                                                    test_size=10, return_indices=False)
        np.testing.assert_array_equal(X_train, data[["c", "b", "a"]].to_numpy()[:50])
        np.testing.assert_array_equal(y_train, data[["a", "c"]].to_numpy()[:50])

    @pytest.mark.parametrize("holdout_rows, kept, warned", [(30, 30, False), (60, 50, True)])
    def test_user_holdout(self, holdout_rows, kept, warned, message):
        data, holdout = frame(90, seed=1), frame(holdout_rows, seed=2)
        warnings = []
        out = parts(make_holdout_split(data, target_columns=[0, 1], test_size=5, lookback_window=4,
                                       test_dataset=holdout, warn_msg=warnings))
        np.testing.assert_array_equal(out["y_test"], holdout.to_numpy()[:kept, :2])
        np.testing.assert_array_equal(out["X_test"][4:], holdout.to_numpy()[:kept, :2])
        np.testing.assert_array_equal(out["X_test"][:4], data.to_numpy()[-4:, :2])
        np.testing.assert_array_equal(out["X_train"], data.to_numpy()[:, :2])
        assert warnings == ([message("DIVEVIROZERA0006W", "one third")] if warned else [])

    def test_size_class_cut_and_a_holdout_beyond_it(self, message, raises_message):
        warnings = []
        X_train, X_test, y_train, y_test, train_positions, test_positions, _, _ = make_holdout_split(
            frame(30000, 2), target_columns=[0], test_size=0.25, tshirt_size="S", warn_msg=warnings)
        assert len(X_train) == 12500 and len(y_test) == 7500
        assert train_positions[0] == 0 and test_positions[-1] == 19999
        assert warnings == [message("DIVEVIROZERA0005W", 20000)]
        # a holdout sized on 90000 rows leaves no training row of the 20000 kept: refused
        with raises_message("DIVEVIROZERA0101E", 27000, 6666, RATIO):
            make_holdout_split(frame(90000, 1), target_columns=[0], test_size=0.3, tshirt_size="S")

    def test_result_forms_and_direct_call(self, monkeypatch):
        data = frame(50)
        full = make_holdout_split(data, target_columns=[0], test_size=10)
        for only, indices, picked in [(True, True, (1, 3, 5, 7)), (1, [], (1, 3)), (False, 0, (0, 1, 2, 3))]:
            got = make_holdout_split(data, target_columns=[0], test_size=10, return_only_holdout=only,
                                     return_indices=indices)
            assert len(got) == len(picked)
            for a, i in zip(got, picked):
                np.testing.assert_array_equal(a, full[i])
        # without a learning type a direct call is checked as anomaly prediction
        seen = []
        original = daske.DataHelper.process_data
        monkeypatch.setattr(daske.DataHelper, "process_data",
                            staticmethod(lambda **kw: seen.append(kw) or original(**kw)))
        _split_data_4ts(data, [0], feature_columns=[1])
        assert seen[0]["learning_type"] == "timeseries_anomaly_prediction" and seen[0]["holdout_size"] == 20
        assert seen[0]["anomaly_label_column"] is None


class TestAnomalyPredictionSplit:
    def test_processor_cut(self):
        data = frame(100, 3)
        out = parts(make_holdout_split(data, learning_type="timeseries_anomaly_prediction", feature_columns=[2, 0],
                                       target_columns=[1]))
        assert out["X_train"].shape == (80, 2) and out["X_test"].shape == (20, 2)
        np.testing.assert_array_equal(out["X_train"], data.to_numpy()[:80][:, [0, 2]])
        assert out["y_train"].shape == (80, 1) and np.isnan(out["y_test"]).all()
        for name, first, end in [("X_train_indices", 0, 80), ("y_train_indices", 0, 80), ("X_test_indices", 80, 100),
                                 ("y_test_indices", 80, 100)]:
            np.testing.assert_array_equal(out[name], np.arange(first, end))
        same = make_holdout_split(data, learning_type="timeseries_anomaly_prediction", feature_columns=[2, 0],
                                  test_size=None, lookback_window=48)
        for a, b in zip(same, out.values()):
            np.testing.assert_array_equal(a, b)

    def test_processor_settings(self, monkeypatch):
        built = []

        class Recording(DataProcessor):
            def __init__(self, **kw):
                built.append(kw)
                super().__init__(**kw)

        monkeypatch.setattr(daske, "DataProcessor", Recording)
        features, holdout, warnings = [0, 1], frame(10, seed=5), []
        with pytest.raises(Exception):   # the checks refuse a separate holdout for anomaly prediction
            make_holdout_split(frame(60), learning_type="timeseries_anomaly_prediction", feature_columns=features,
                               test_dataset=holdout, tshirt_size="XL", warn_msg=warnings, return_only_holdout=True)
        kw, = built
        assert kw["target_columns"] is features and kw["feature_columns"] is features
        assert (kw["holdout_param"], kw["evaluation_param"], kw["random_state"], kw["sep"]) == (0.2, None, 33,
                                                                                                "[,|\t]")
        assert kw["holdout_df"] is holdout and kw["tshirt_size"] == "XL" and kw["return_timestamp_column"] is False
        with pytest.raises(TypeError):
            _split_data_4tsad(frame(60), target_columns=[0])
