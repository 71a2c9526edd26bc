"""The data-model multi-series, its converter factories and the Spark configuration factories."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps import fennex
from divevi_ro_zera.deps.brevane_ts import data_model as dm
from divevi_ro_zera.deps.brevane_ts.data_model import conversions as C
from divevi_ro_zera.deps.brevane_ts.toolkit import sparkconf


@pytest.fixture
def keyed():
    return pd.DataFrame({"ts": [1, 2, 1, 2], "k": ["a", "a", "b", "b"], "y": [1.0, 2.0, 3.0, 4.0],
                         "z": [5.0, 6.0, 7.0, 8.0]})


class TestMultiTimeSeries:
    def test_labels_series_and_frames(self, keyed):
        m = dm.MultiTimeSeries(keyed, key_column="k", timestamp_column="ts", value_columns=["y"])
        assert m.id_labels == ["k"] and [s.key for s in m.timeseries] == [("a",), ("b",)]
        assert m.timeseries[0].timestamp_label == "ts" and m.timeseries[0].value_labels == ["y"]
        assert list(m.as_pandas(is_multi=True, include_timestamps=True).columns) == ["k", "ts", "y"]
        assert list(m.as_pandas(is_multi=False, include_timestamps=None).columns) == ["ts", "y"]
        single = dm.MultiTimeSeries(keyed[keyed.k == "a"], timestamp_column="ts", value_columns=["y", "z"])
        assert single.id_labels == [] and len(single.timeseries) == 1
        frame = single.as_pandas(is_multi=True, include_timestamps=True)
        assert list(frame.columns) == ["BREVANE_TS_RESERVED", "ts", "y", "z"]
        untimed = dm.MultiTimeSeries(keyed[["y"]])
        assert list(untimed.as_pandas(include_timestamps=True).columns) == ["timestamp", "y"]
        with pytest.raises(KeyError, match="key_source"):
            dm.MultiTimeSeries(keyed, key_column="key_source", timestamp_column="ts")

    def test_engine_forms(self, keyed):
        m = dm.MultiTimeSeries(keyed, key_column="k", timestamp_column="ts", value_columns=["y"])
        mts = m.as_fennex(is_multi=True)
        assert list(mts.to_df()["value"]) == [1.0, 2.0, 3.0, 4.0]
        back = dm.MultiTimeSeries(mts)
        assert back.id_labels == ["key"] and back.value_labels == ["value"]
        series = dm.MultiTimeSeries(np.array([[1, 2.0], [2, 3.0]])).as_fennex()
        assert isinstance(series, fennex.data_structures.TimeSeries)
        assert list(series.to_df()["value"]) == [2.0, 3.0]


class TestFactories:
    def test_data_model_factory(self, keyed, monkeypatch):
        m = dm.MultiTimeSeries(keyed, key_column="k", timestamp_column="ts", value_columns=["y"])
        same, inverse = C._to_dm_converter(m)
        assert same is m and inverse(m, True) is m
        made = []
        monkeypatch.setattr(dm, "MultiTimeSeries", type("Recording", (), {
            "__init__": lambda self, data, **kw: made.append(kw)}))
        C._to_dm_converter(keyed)
        assert made == [{"key_column": "key_source", "timestamp_column": "timestamp_source",
                         "value_columns": "value_source"}]
        assert list(C.TimeSeriesType) == [C.TimeSeriesType.SINGLE, C.TimeSeriesType.MULTI, C.TimeSeriesType.BOTH]

    def test_engine_factory_writes_back_into_a_copy(self):
        frame = pd.DataFrame({"ts": [1, 2, 3], "k": ["x"] * 3, "y": [1.0, 2.0, 3.0]})
        original = frame.copy()
        series, inverse = C._to_fennex_converter(frame, key_source="k", timestamp_source="ts", value_source=["y"])
        doubled = fennex.time_series(pd.DataFrame({"t": [1, 2, 3], "v": [2.0, 4.0, 6.0]}), ts_column="t",
                                     value_column="v")
        out = inverse(doubled, False)
        assert list(out.columns) == ["k", "ts", "y"] and list(out["y"]) == [2.0, 4.0, 6.0]
        pd.testing.assert_frame_equal(frame, original)
        # A reshaped result is not written back: it comes back as the result's own frame.
        pd.testing.assert_frame_equal(inverse(doubled, True), doubled.to_df())
        assert inverse.__code__.co_varnames[:2] == ("data", "shape_change")

    # (frame, value_source): sorted ticks; ticks out of order with a repeated tick; a row index that
    # is not 0..n-1; date-time stamps; integer values beside an unused column; a one-element list.
    ONE_VALUE_FRAMES = [
        (pd.DataFrame({"ts": [1, 2, 3, 5], "price": [1.0, 4.0, 2.0, 8.0]}), "price"),
        (pd.DataFrame({"ts": [3, 1, 2, 1, 0], "price": [1.0, 4.0, 2.0, 8.0, 16.0]}), "price"),
        (pd.DataFrame({"ts": [1, 2, 3], "price": [1.0, 4.0, 2.0]}, index=[10, 20, 30]), "price"),
        (pd.DataFrame({"ts": pd.to_datetime(["2024-01-03", "2024-01-01", "2024-01-02"]), "price": [1.0, 4.0, 2.0]}),
         "price"),
        (pd.DataFrame({"note": ["a", "b", "c"], "price": [3, 9, 6], "ts": [7, 8, 9]}), ["price"]),
    ]

    @pytest.mark.parametrize("frame, value_source", ONE_VALUE_FRAMES)
    def test_one_value_column_comes_back_row_by_row(self, frame, value_source):
        # Each row gets the result of its own value, whatever the order of its timestamps or the
        # frame's row index: a frame of the input's timestamps (a copy) and the results.
        original = frame.copy()
        series, inverse = C._to_fennex_converter(frame, None, "ts", value_source)
        values = frame["price"].to_numpy(dtype=float)
        out = inverse(series.transform(fennex.functions.transformers.z_score(2.0, 4.0)), False)
        expected = pd.DataFrame({"ts": frame["ts"].to_numpy(), "price": (values - 2.0) / 4.0})
        pd.testing.assert_frame_equal(out, expected)
        pd.testing.assert_frame_equal(frame, original)
        out.loc[0, "ts"] = frame["ts"].iloc[1]
        pd.testing.assert_frame_equal(frame, original)

    def test_one_value_column_read_in_place_as_the_data_model_reads_it(self):
        frame = pd.DataFrame({"ts": [4, 1, 2, 9], "y": [1.0, np.nan, -3.5, 2.0], "other": [0, 1, 2, 3]})
        series, inverse = C._to_fennex_converter(frame, None, "ts", ["y"])
        through_model = dm.MultiTimeSeries(frame, timestamp_column="ts", value_columns=["y"]).as_fennex()
        for a, b in zip(series.materialize().to_numpy(), through_model.materialize().to_numpy()):
            np.testing.assert_array_equal(a, b)
        # Sorted ticks under a plain row index: the same frame as the data model's way back.
        frame = frame.sort_values("ts", ignore_index=True)
        series, inverse = C._to_fennex_converter(frame, None, "ts", ["y"])
        result = series.transform(fennex.functions.transformers.z_score(1.0, 2.0))
        by_model = C._back_to_input_form(frame, result, False, (None, "ts", ["y"]), None, C._engine_classes())
        pd.testing.assert_frame_equal(inverse(result, False), by_model)
        # A frame the data model must rename (a column labelled 0) takes its way, row by row too.
        frame = pd.DataFrame({"ts": [3, 1, 2], "price": [1.0, 4.0, 2.0], 0: [7, 8, 9]}, index=[5, 6, 7])
        series, inverse = C._to_fennex_converter(frame, None, "ts", "price")
        out = inverse(series.transform(fennex.functions.transformers.z_score(1.0, 1.0)), False)
        pd.testing.assert_frame_equal(out, pd.DataFrame({"ts": [3, 1, 2], "price": [0.0, 3.0, 1.0]}))
        # A result of another length, or a reshaped one, takes the data model's way.
        shorter = fennex.time_series(pd.DataFrame({"t": [1, 2], "v": [5.0, 6.0]}), ts_column="t", value_column="v")
        pd.testing.assert_frame_equal(inverse(shorter, True), shorter.to_df())

    # Frames beyond the table above for the value-by-value way: values of other kinds than 64-bit
    # floats (unsigned, single precision, NaN and infinities) and an empty frame.
    ELEMENTWISE_FRAMES = ONE_VALUE_FRAMES + [
        (pd.DataFrame({"ts": [5, 6, 7], "price": np.array([1, 2, 2 ** 32 - 1], dtype=np.uint32)}), "price"),
        (pd.DataFrame({"ts": [2, 1, 2], "price": np.array([0.1, 2.5, -3], dtype=np.float32)}), "price"),
        (pd.DataFrame({"ts": [9, 8, 7], "price": [np.nan, -np.inf, 1.5]}), "price"),
        (pd.DataFrame({"ts": np.array([], dtype=np.int64), "price": np.array([], dtype=float)}), "price"),
    ]

    @pytest.mark.parametrize("frame, value_source", ELEMENTWISE_FRAMES)
    def test_a_value_by_value_transform_on_a_frame_gives_the_engine_ways_frame(self, frame, value_source):
        original = frame.copy()
        transform = fennex.functions.transformers.z_score(2.0, 4.0)
        series, inverse = C._to_fennex_converter(frame, None, "ts", value_source)
        by_engine = inverse(series.transform(transform), False)
        direct = C.elementwise_on_frame(frame, transform.elementwise, None, "ts", value_source)
        pd.testing.assert_frame_equal(direct, by_engine)
        expected = pd.DataFrame({"ts": frame["ts"].to_numpy(), "price": (frame["price"].to_numpy(float) - 2) / 4})
        pd.testing.assert_frame_equal(direct, expected)
        direct.loc[:, "ts"] = 0  # the timestamps are a copy
        pd.testing.assert_frame_equal(frame, original)

    def test_the_value_by_value_way_declines_what_the_engine_must_read(self):
        elementwise = fennex.functions.transformers.z_score(0.0, 1.0).elementwise
        frame = pd.DataFrame({"ts": [1, 2], "v": [1.0, 2.0], "o": [{"a": 1}, None]})
        assert fennex.functions.transformers.z_score().elementwise is None  # statistics of the series itself
        assert fennex.functions.transformers.z_score(float("nan"), 1.0).elementwise is None
        assert C.elementwise_on_frame(frame, None, None, "ts", "v") is None
        assert C.elementwise_on_frame(frame, elementwise, None, "ts", "o") is None  # not numbers
        for flags in ([True, False], np.array([1, 2 ** 63], dtype=np.uint64)):  # not kept as numbers by the engine
            assert C.elementwise_on_frame(frame.assign(v=flags), elementwise, None, "ts", "v") is None
        assert C.elementwise_on_frame(frame, elementwise, "o", "ts", "v") is None  # keyed
        assert C.elementwise_on_frame(frame, elementwise, None, None, "v") is None  # no timestamps named
        assert C.elementwise_on_frame(frame.to_numpy(), elementwise, None, "ts", "v") is None
        with pytest.raises(ValueError):  # timestamps the engine could not read either
            C.elementwise_on_frame(pd.DataFrame({"ts": ["x"], "v": [1.0]}), elementwise, None, "ts", "v")
        from divevi_ro_zera._native import engine
        with pytest.raises(ValueError, match="one-dimensional"):
            engine.transforms.zscore_array(np.ones((2, 2)), 0.0, 1.0)
        with pytest.raises(ValueError, match="needs a mean and an sd"):
            engine.transforms.zscore_array(np.ones(2), float("nan"), 1.0)

    def test_engine_pass_through_and_mts(self):
        series = fennex.time_series(pd.DataFrame({"t": [1, 2], "v": [1.0, 2.0]}), ts_column="t", value_column="v")
        working, inverse = C._to_fennex_converter(series, key_source=None, timestamp_source=None, value_source=None)
        assert inverse(working, False) is working
        _, mts_inverse = C._to_fennex_mts_converter(series, key_source=None, timestamp_source=None,
                                                    value_source=None)
        assert isinstance(mts_inverse(working, True), dm.MultiTimeSeries)
        array_result = C._to_fennex_converter(np.array([[1, 2.0]]), None, None, None)[1](working, False)
        assert isinstance(array_result, dm.MultiTimeSeries)


class _Conf:
    def __init__(self):
        self.items, self.env = {}, {}

    def setAppName(self, name):
        self.name = name
        return self

    def setMaster(self, master):
        self.master = master
        return self

    def set(self, key, value):
        self.items[key] = value

    def setExecutorEnv(self, key, value):
        self.env[key] = value


class TestSparkConf:
    @pytest.fixture
    def with_spark(self, monkeypatch):
        monkeypatch.setattr(sparkconf, "WE_HAVE_PYSPARK", True)
        monkeypatch.setattr(sparkconf, "WE_HAVE_ZUNDA", False)
        monkeypatch.setattr(sparkconf, "SparkConf", _Conf, raising=False)

    def test_local_defaults(self, with_spark):
        conf = sparkconf.sparkconf_local()
        assert (conf.name, conf.master) == ("unnamed.zunda.foo", "local[2]")
        assert conf.items == {"spark.sql.execution.arrow.pyspark.enabled": "true", "spark.driver.memory": "2g",
                              "spark.executor.memory": "2g", "spark.executor.cores": "2", "spark.driver.cores": "2",
                              "spark.executor.instances": "2", "spark.sql.session.timeZone": "UTC"}
        tz = sparkconf.sparkconf_local(executor_cores="4", **{"spark.sql.session.timeZone": "CET"})
        assert tz.items["spark.sql.session.timeZone"] == "CET" and tz.items["spark.executor.cores"] == "4"

    @pytest.mark.parametrize("master", ["local", "LOCAL[2]", " local[2]", "yarn"])
    def test_local_masters_refused(self, with_spark, master):
        with pytest.raises(ValueError, match="must be in form 'local\\[N\\]'"):
            sparkconf.sparkconf_local(master=master)

    def test_type_checks_and_missing_spark(self, monkeypatch):
        monkeypatch.setattr(sparkconf, "WE_HAVE_PYSPARK", False)
        assert sparkconf.sparkconf_local(master="yarn") == {}
        for call in (lambda: sparkconf.sparkconf_local(master=2), lambda: sparkconf.sparkconf_k8s("a", "n", "e", "d",
                                                                                                   num_executors=2)):
            with pytest.raises(TypeError):
                call()

    def test_reserved_keywords_refused(self, with_spark):
        with pytest.raises(TypeError):
            sparkconf.sparkconf_local(namespace="x")

    def test_kubernetes_block(self, with_spark):
        conf = sparkconf.sparkconf_k8s("app", "ns", "exec-img", "", python_path="/p", k8s_service_account="sa")
        assert conf.items["spark.kubernetes.driver.container.image"] == "exec-img"
        assert conf.env == {"PYTHONPATH": "/p"} and conf.items["spark.kubernetes.container.image.pullPolicy"] == "Always"
        assert not any("persistentVolumeClaim" in k for k in conf.items)
        claimed = sparkconf.sparkconf_k8s("app", "ns", "e", "d", pvc_mount_path="/m", pvc_claim_name="c")
        prefix = "spark.kubernetes.executor.volumes.persistentVolumeClaim.c"
        assert claimed.items[prefix + ".mount.path"] == "/m" and claimed.items[prefix + ".mount.readOnly"] == "false"
        local = sparkconf.sparkconf_local()
        assert not any(k.startswith("spark.kubernetes.") for k in local.items)
