"""Series conversions between rows, frames, arrays, engine series and (through a stand-in) Spark frames."""
import random
import sys
import types

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps import fennex
from divevi_ro_zera.deps.brevane_ts.toolkit import laemal as L
from divevi_ro_zera.deps.brevane_ts.toolkit import optional_dependencies


@pytest.fixture
def frame():
    return pd.DataFrame({"t": [1, 2, 3], "a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0]})


def test_constants_and_probe():
    assert [L.TIMESTAMP_SOURCE_ARG, L.VALUE_SOURCE_ARG, L.TIMESTAMP_TARGET_NAME_ARG, L.VALUE_TARGET_NAME_ARG,
            L.DEFAULT_TIMESTAMP_TARGET_NAME, L.DEFAULT_VALUE_TARGET_PREFIX] == [
        "timestamp_source", "value_source", "timestamp_target", "value_target", "timestamp", "val"]
    assert optional_dependencies.HAVE_PANDAS and optional_dependencies.HAVE_FENNEX
    assert not isinstance(pd.DataFrame(), optional_dependencies.pyspark.sql.DataFrame)


class TestChecks:
    @pytest.mark.parametrize("ts, vs, has, no", [
        (None, None, "['timestamp_source', 'value_source']", None),
        ("t", [], None, "['timestamp_source', 'value_source']"),
        (0, None, "['value_source']", "['timestamp_source']"),
        (None, np.array(["a"]), "['timestamp_source']", "['value_source']"),
    ])
    def test_column_argument_checks(self, ts, vs, has, no):
        if has is None:
            assert L._validate_has_col_args(ts, vs) is None
        else:
            with pytest.raises(ValueError, match=r"^Missing required conversion columns: %s$" % has.replace("[", r"\[")):
                L._validate_has_col_args(ts, vs)
        if no is None:
            assert L._validate_no_col_args(ts, vs) is None
        else:
            with pytest.raises(ValueError) as info:
                L._validate_no_col_args(ts, vs)
            assert str(info.value) == f"Received conversion arguments {no} but no conversion needed"

    def test_pandas_columns(self, frame):
        with pytest.raises(KeyError) as info:
            L._validate_pandas_cols(frame, "time", ["a", "zz", "zz"])
        assert info.value.args[0] == "Unknown data frame column(s): ['time', 'zz', 'zz']"
        with pytest.raises(TypeError, match="timestamp_source"):
            L._validate_pandas_cols(pd.DataFrame({0: [1]}), 0, [])
        assert L._validate_pandas_cols(frame, "t", "ab") is None


class TestRawRows:
    def test_from_frames_and_arrays(self, frame):
        assert list(L.to_raw_timeseries(frame, timestamp_source="t", value_source="a")) == [(1, 1.0), (2, 2.0),
                                                                                             (3, 3.0)]
        rows = L.to_raw_timeseries(frame, timestamp_source="t", value_source=["b", "a"])
        assert list(rows) == [(1, (4.0, 1.0)), (2, (5.0, 2.0)), (3, (6.0, 3.0))] and list(rows) == []
        assert list(L.to_raw_timeseries(frame, timestamp_source="t", value_source=[])) == []
        array = np.arange(30.0).reshape(10, 3)
        assert list(L.to_raw_timeseries(array, timestamp_source=-1, value_source=0))[0] == (2.0, 0.0)

    @pytest.mark.parametrize("array, ts, vs, error, text", [
        (np.zeros(5), 0, [1], ValueError, "Cannot convert non-2D ndarray with dimension 1 to timeseries"),
        (np.zeros((2, 2, 2)), 0, [1], ValueError, "Cannot convert non-2D ndarray with dimension 3 to timeseries"),
        (np.zeros((10, 3)), 5, [1, 7], IndexError, "Invalid column values: 5, 7"),
        (np.zeros((10, 3)), "0", [np.int64(1)], IndexError, "Invalid column values: 0, 1"),
    ])
    def test_array_refusals(self, array, ts, vs, error, text):
        with pytest.raises(error) as info:
            L._numpy_to_raw_timeseries(array, ts, vs)
        assert str(info.value) == text

    def test_pass_through_and_refusals(self):
        rows = [(1, 2.0)]
        assert L.to_raw_timeseries(rows) is rows
        assert L.to_raw_timeseries(rows, timestamp_source="t", ignore_unused_col_args=True) is rows
        with pytest.raises(ValueError, match=r"Received conversion arguments \['timestamp_source'\]"):
            L.to_raw_timeseries(rows, timestamp_source="t")
        with pytest.raises(ValueError, match="Missing required"):
            L.to_raw_timeseries(pd.DataFrame({"t": [1]}), ignore_unused_col_args=True)
        with pytest.raises(TypeError):
            L.to_raw_timeseries(rows, dtype=float)

    def test_rows_to_arrays(self):
        np.testing.assert_array_equal(L.to_ndarray([(1, 2.0), (2, 3.0)]), [[1.0, 2.0], [2.0, 3.0]])
        np.testing.assert_array_equal(L.to_ndarray([(1, (2, 3))]), [[1, 2, 3]])
        kept = L.to_ndarray([(1, [2, 3])], dtype=object)
        assert kept.shape == (1, 2) and kept[0, 1] == [2, 3]
        assert L.to_ndarray([]).shape == (0,)
        assert L._raw_timeseries_to_ndarray([(1, 2)], "t", ["v"], dtype=float).dtype == np.float64
        with pytest.raises(IndexError):
            L.to_fennex_unbound([])


def _random_rows(rng, n, width, kinds):
    def entry():
        kind = rng.choice(kinds)
        return {"int": rng.randint(-10 ** 6, 10 ** 6), "float": rng.uniform(-1e3, 1e3), "big": 2 ** 62 + rng.randint(0, 9),
                "bool": rng.random() < 0.5, "np": np.float64(rng.random()), "str": "x"}[kind]
    rows = []
    for _ in range(n):
        values = tuple(entry() for _ in range(width))
        rows.append((entry(), values if width != 1 or rng.random() < 0.5 else values[0]))
    return rows


@pytest.mark.parametrize("seed", range(12))
def test_native_rows_equal_the_array_constructor(seed):
    rng = random.Random(seed)
    kinds = rng.choice([["int"], ["float"], ["int", "float"], ["int", "big"], ["int", "bool"], ["float", "np"],
                        ["int", "str"]])
    rows = _random_rows(rng, rng.randint(1, 50), rng.randint(1, 4), kinds)
    want = np.array([[ts, *v] if isinstance(v, tuple) else [ts, v] for ts, v in rows])
    got = L.to_ndarray(rows)
    assert got.dtype == want.dtype and got.shape == want.shape
    np.testing.assert_array_equal(got, want)


class TestEngineAndFrames:
    def test_macrodata_round_trips(self):
        import statsmodels.api as sm
        data = sm.datasets.macrodata.load_pandas().data.reset_index().rename(columns={"index": "t"})
        values = ["realgdp", "realcons", "realinv"]
        array = L.to_ndarray(data, timestamp_source="t", value_source=values)
        np.testing.assert_array_equal(array, data[["t"] + values].to_numpy())
        series = L.to_fennex_unbound(array)
        np.testing.assert_array_equal(L.to_ndarray(L.to_raw_timeseries(series)), array)
        np.testing.assert_array_equal(L.to_ndarray(series), array)
        assert L.to_fennex_unbound(series) is series

    def test_bound_and_unbound(self):
        bound = fennex.observations(np.array([1, 2, 3]), np.array([1.5, 2.5, 3.5]))
        assert list(L.to_raw_timeseries(bound)) == [(1, 1.5), (2, 2.5), (3, 3.5)]
        unbound = L.to_fennex_unbound(bound)
        assert isinstance(unbound, fennex.data_structures.TimeSeries)
        np.testing.assert_array_equal(L.to_ndarray(unbound, dtype=int), [[1, 1.5], [2, 2.5], [3, 3.5]])

    def test_frame_to_engine(self, frame):
        series = L.to_fennex_unbound(frame, timestamp_source="t", value_source=["a"])
        assert list(series.to_df()["value"]) == [1.0, 2.0, 3.0]
        with pytest.raises(TypeError, match="timestamp_source"):
            L.to_fennex_unbound(frame, timestamp_source=0, value_source=["a"])
        np.testing.assert_array_equal(L.to_ndarray(frame, timestamp_source="t", value_source=["b", "a"], dtype=float),
                                      frame[["t", "b", "a"]].to_numpy())

    def test_value_source_wrapping(self, frame, monkeypatch):
        seen = []
        monkeypatch.setattr(L, "_pandas_to_raw_timeseries", lambda *a: seen.append(a) or [])
        L.to_raw_timeseries(frame, timestamp_source="t", value_source="v")
        L.to_raw_timeseries(frame, timestamp_source="t", value_source=True)
        L.to_raw_timeseries(frame, timestamp_source="t", value_source=("a", "b"))
        assert [a[2] for a in seen] == [["v"], [True], ("a", "b")]


class _Recorder:
    """A stand-in Spark session and data frame that record what they are given."""

    def __init__(self):
        self.frames = []

    def createDataFrame(self, data, **kwargs):
        rows = data if isinstance(data, pd.DataFrame) else list(data)
        df = types.SimpleNamespace(rows=rows, kwargs=kwargs)
        self.frames.append(df)
        return df


@pytest.fixture
def spark(monkeypatch):
    session = _Recorder()

    class Row(tuple):
        def __new__(cls, *names):
            def make(*values):
                return dict(zip(names, values))
            return make

    builder = types.SimpleNamespace(config=lambda conf: types.SimpleNamespace(getOrCreate=lambda: session))
    sql = types.SimpleNamespace(Row=Row, SparkSession=types.SimpleNamespace(builder=builder),
                                DataFrame=type("DataFrame", (), {}))
    monkeypatch.setitem(sys.modules, "pyspark.sql", sql)
    monkeypatch.setattr(L, "pyspark", types.SimpleNamespace(sql=sql))
    monkeypatch.setattr(optional_dependencies, "HAVE_PYSPARK", True)
    return session


class TestSpark:
    def test_refused_without_spark(self, monkeypatch):
        monkeypatch.setattr(optional_dependencies, "HAVE_PYSPARK", False)
        with pytest.raises(RuntimeError, match="^Cannot run without 'pyspark' installed$"):
            L.to_spark_df([(1, 2.0)])

    def test_raw_rows_peek_and_names(self, spark):
        df = L.to_spark_df((row for row in [(1, 10.0), (2, np.float64(20.0)), (3, 30.0)]), schema="s")
        assert df.rows == [{"timestamp": 1, "val0": 10.0}, {"timestamp": 2, "val0": 20.0},
                           {"timestamp": 3, "val0": 30.0}]
        assert type(df.rows[1]["val0"]) is float and df.kwargs == {"schema": "s"}
        assert df.timestamp_target == "timestamp" and df.value_target == ["val0"]
        two = L.to_spark_df(np.array([[1, 2, 3]]), timestamp_source=0, value_source=[1, 2], timestamp_target="time",
                            value_target=["x", "y"])
        assert two.rows == [{"time": 1, "x": 2, "y": 3}]
        with pytest.raises(ValueError, match="^Provided time series should contain at least one time point.$"):
            L.to_spark_df([])

    def test_frames(self, spark, frame):
        df = L.to_spark_df(frame, timestamp_source="t", value_source="b")
        assert list(df.rows.columns) == ["t", "b"] and df.value_target == ["b"]
        with pytest.raises(ValueError, match="^Changing column names is not supportred when the source is a data frame type$"):
            L.to_spark_df(frame, timestamp_source="t", value_source="b", value_target=["b"])
        with pytest.raises(TypeError, match="timestamp_target"):
            L._raw_timeseries_to_spark([(1, 2)], timestamp_target=3, value_target=None)
        assert L.get_val_col_names_for_df(3) == ["val0", "val1", "val2"] and L.get_val_col_names_for_df(0) == []
