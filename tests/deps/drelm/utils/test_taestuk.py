"""Ordered and random splits, presence check, label split and the demo series."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.utils import taestuk


@pytest.mark.parametrize("kwargs, n_train", [
    ({}, 8), ({"test_size": 0.25}, 7), ({"test_size": 0.9}, 0), ({"test_rows": 3, "test_size": 0.9}, 7),
    ({"test_rows": 0}, 10), ({"test_rows": 12}, 0), ({"test_size": 1.5}, 0), ({"test_rows": -3}, 10),
    ({"test_size": -0.5}, 10),
])
def test_train_test_split_keeps_order(kwargs, n_train):
    df = pd.DataFrame({"v": np.arange(10)}, index=list("abcdefghij"))
    train, test = taestuk.train_test_split(df, **kwargs)
    assert len(train) == n_train and len(test) == 10 - n_train
    pd.testing.assert_frame_equal(pd.concat([train, test]), df)
    a_train, a_test = taestuk.train_test_split(np.arange(10), **kwargs)
    np.testing.assert_array_equal(np.concatenate([a_train, a_test]), np.arange(10))


def test_train_test_split_failures():
    with pytest.raises(AttributeError):
        taestuk.train_test_split([1, 2, 3])
    with pytest.raises(TypeError):
        taestuk.train_test_split(np.arange(3), test_size="x")


def test_random_split_holds_every_row_once():
    np.random.seed(4)
    df = pd.DataFrame({"v": np.arange(10)})
    train, test = taestuk.random_train_test_split(df)
    assert len(train) == 8 and len(test) == 2
    assert sorted(train["v"].tolist() + test["v"].tolist()) == list(range(10))
    assert train.index.is_monotonic_increasing
    train, test = taestuk.random_train_test_split(np.arange(20).reshape(10, 2), test_size=0.3)
    assert isinstance(train, pd.DataFrame) and len(test) == 3
    assert (train[0] // 2 == train.index).all() and (test[0] // 2 == test.index).all()


def test_random_split_with_repeated_labels_loses_nothing():
    np.random.seed(0)
    df = pd.DataFrame({"v": np.arange(10)}, index=[0, 0, 1, 1, 2, 2, 3, 3, 4, 4])
    train, test = taestuk.random_train_test_split(df, test_size=0.4)
    assert len(train) == 6 and len(test) == 4
    assert sorted(train["v"].tolist() + test["v"].tolist()) == list(range(10))


def test_random_split_draws_from_the_global_state():
    df = pd.DataFrame({"v": np.arange(50)})
    np.random.seed(7)
    first = taestuk.random_train_test_split(df)[1]
    np.random.seed(7)
    pd.testing.assert_frame_equal(taestuk.random_train_test_split(df)[1], first)
    np.random.seed(7)
    pd.testing.assert_frame_equal(df.sample(frac=0.2), first)
    with pytest.raises(ValueError):
        taestuk.random_train_test_split(df, test_size=2)
    with pytest.raises(AttributeError):
        taestuk.random_train_test_split([1, 2])


@pytest.mark.parametrize("source, target, want", [
    (["a", "b", "c"], ["a", "c"], True), (["a", "b"], ["a", "x"], False), (["a", "b"], ["x", "y"], False),
    (["a", "b"], "a", True), (["a", "b"], "x", False), (["a", "b"], [], True), (np.array([1, 2, 3]), [2], True),
    (np.array(["t", "v"]), np.array(["v"]), True),
])
def test_is_present(source, target, want):
    assert taestuk.is_present(source, target) is want


@pytest.mark.parametrize("source, target", [("abc", "a"), (["a"], ("a",)), ({"a": 1}, ["a"]), (["a"], 1)])
def test_is_present_refuses_other_types(source, target):
    message = "Comparison of source type {} with target type {} is not supported.".format(type(source), type(target))
    with pytest.raises(Exception) as info:
        taestuk.is_present(source, target)
    assert str(info.value) == message and type(info.value) is Exception


def frame(columns, rows=4):
    return pd.DataFrame({c: np.arange(rows) + 10 * k for k, c in enumerate(columns)})


def test_row_wise_labels():
    data, labels = taestuk.data_label_split(frame(["x", "y", "label"]), "label")
    np.testing.assert_array_equal(data, frame(["x", "y"]).values)
    np.testing.assert_array_equal(labels, np.arange(4) + 20)


def test_feature_wise_labels():
    data, labels = taestuk.data_label_split(frame(["a", "b", "lbl_0", "lbl_1"]), " lbl_ ")
    np.testing.assert_array_equal(data, frame(["a", "b"]).values)
    np.testing.assert_array_equal(labels, np.column_stack([np.arange(4) + 20, np.arange(4) + 30]))
    _, labels = taestuk.data_label_split(frame(["a", "b", "lbl_1"]), "lbl_")
    assert np.isnan(labels[:, 0]).all() and (labels[:, 1] == np.arange(4) + 20).all()
    _, labels = taestuk.data_label_split(frame(["a", "b", "lbl_2"]), "lbl_")
    assert labels.shape == (4, 2) and np.isnan(labels).all()
    data, labels = taestuk.data_label_split(frame(["a", "b"]), "zz")
    np.testing.assert_array_equal(data, frame(["a", "b"]).values)
    assert labels.shape == (4, 2) and np.isnan(labels).all()


def test_single_data_column_and_row_wise_precedence():
    data, labels = taestuk.data_label_split(frame(["a", "lbl", "lbl0"]), "lbl")
    np.testing.assert_array_equal(data, np.arange(4))
    np.testing.assert_array_equal(labels, np.arange(4) + 10)
    data, labels = taestuk.data_label_split(frame(["a", "lbl_0"]), "lbl_")
    assert data.shape == (4,) and labels.shape == (4,)
    data, _ = taestuk.data_label_split(frame(["a", "b"], rows=0), "lbl")
    assert data.shape == (0, 2)


@pytest.mark.parametrize("columns, prefix, error", [
    (["a", "label_0"], "label", ValueError), (["label", "lbl"], "   ", ValueError),
    (["lbl"], "lbl", AttributeError), (["a"], 3, AttributeError),
])
def test_label_split_failures(columns, prefix, error):
    with pytest.raises(error):
        taestuk.data_label_split(frame(columns), prefix)


def test_label_split_without_prefix():
    assert taestuk.data_label_split(frame(["a", "label"]), None) == (None, None)
    assert taestuk.data_label_split(frame(["a"]), "") == (None, None)
    with pytest.raises(AttributeError):
        taestuk.data_label_split(np.zeros((2, 2)), "")
    with pytest.raises(AttributeError):
        taestuk.data_label_split(pd.DataFrame(np.zeros((2, 2))), "label")


def test_seasonal_trend_series():
    df = taestuk.load_seasonal_trend()
    assert df.shape == (100, 2) and list(df.columns) == ["Time", "Value"] and list(df.index) == list(range(100))
    assert df["Value"].dtype == np.float64 and str(df["Time"].dtype) == "datetime64[ns]"
    assert (df["Time"].diff().dropna() == pd.Timedelta(days=7)).all() and (df["Time"].dt.dayofweek == 6).all()
    rows = {0: ("2017-05-07", 0.0), 1: ("2017-05-14", 1.2), 6: ("2017-06-18", 7.2), 7: ("2017-06-25", 1.4),
            29: ("2017-11-26", 6.8), 30: ("2017-12-03", 13.0), 31: ("2017-12-10", 9.2), 40: ("2018-02-11", 13.0),
            97: ("2019-03-17", 25.4), 98: ("2019-03-24", 19.6), 99: ("2019-03-31", 20.8)}
    for i, (day, value) in rows.items():
        assert df["Time"][i] == pd.Timestamp(day) and df["Value"][i] == value
    expected = [float("{:.1f}".format(0.2 * i + i % 7)) for i in range(100)]
    expected[30] = 13.0
    assert df["Value"].tolist() == expected
    assert df["Value"].min() == 0.0 and df["Value"].max() == 25.4 and (df["Value"] == 13.0).sum() == 2
    df.loc[0, "Value"] = -1
    assert taestuk.load_seasonal_trend()["Value"][0] == 0.0
    with pytest.raises(TypeError):
        taestuk.load_seasonal_trend(1)


def test_module_interface():
    assert taestuk.__doc__ == "\nContains methods to perform operations over data\n"
    assert taestuk.train_test_split.__doc__.startswith("Split the data into train and test keeping the order.")
    assert taestuk.random_train_test_split.__doc__.startswith("Split the data into train and test randomly.")
    assert taestuk.is_present.__doc__ == "Check whether target is in source or not."
