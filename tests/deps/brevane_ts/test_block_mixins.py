"""Block mixins: the estimator wrapper, per-call column remapping and conversion, delegation, saved blocks."""
import inspect
import os
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
import yaml
from sklearn.base import BaseEstimator
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_code_of
from divevi_ro_zera.deps.brevane_ts import gaskel
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import (SKLearnEstimatorMixin, SKLearnPredictorMixin,
                                                          SKLearnTransformerMixin)
from divevi_ro_zera.deps.brevane_ts.blocks.medeim import BrevaneCoreEstimatorMixin, BrevaneCoreTransformerMixin
from divevi_ro_zera.deps.brevane_ts.blocks.pleibix import SparkEstimatorModelMixin
from divevi_ro_zera.deps.brevane_ts.data_model import MultiTimeSeries
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType
from divevi_ro_zera.deps.brevane_ts.data_model.decorators import dm_arg, fennex_arg


class Recorder(BaseEstimator):
    """Records what it is given and the column parameters it holds at each call."""

    def __init__(self, time_column="ts", id_column="id", feature_columns=("a",), target_columns="b", alpha=1.0):
        self.time_column = time_column
        self.id_column = id_column
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.alpha = alpha

    def _record(self, X, kwargs):
        self.seen_ = (X, kwargs, self.time_column, self.id_column, self.feature_columns, self.target_columns)

    def fit(self, X, y=None, **kwargs):
        self._record(X, kwargs)
        return self

    def predict(self, X, **kwargs):
        self._record(X, kwargs)
        return "predicted"

    def transform(self, X, **kwargs):
        self._record(X, kwargs)
        return "transformed"


class RecorderBlock(SKLearnEstimatorMixin, SKLearnPredictorMixin):
    _WRAPPED_CLASS = Recorder
    _TS_COL_PARAM = "time_column"
    _KEY_COLS_PARAM = "id_column"
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.MULTI


class PandasBlock(RecorderBlock):
    _INTERNAL_TIMESERIES_IMPL = "pandas"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.BOTH


@pytest.fixture
def series():
    frame = pd.DataFrame({"ts": [1, 2, 3], "a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0], "c": [0.0, 0.0, 1.0]})
    return MultiTimeSeries(frame, timestamp_column="ts", value_columns=["a", "b", "c"])


class TestWrapper:
    def test_construction_checks(self):
        class NoClass(SKLearnEstimatorMixin):
            pass

        class BadImpl(RecorderBlock):
            _INTERNAL_TIMESERIES_IMPL = "polars"

        for cls, code, text in ((NoClass, "<BTS59233452E>", "Programming Error: cls._WRAPPED_CLASS must be a type: [None]"),
                                (BadImpl, "<BTS59233451E>", "Programming Error: Invalid internal timeseries type ['polars']")):
            with pytest.raises(ValueError) as info:
                cls(model=Recorder())
            assert str(info.value) == text and error_code_of(info.value) == code

    def test_adoption_and_parameters(self):
        ready = Recorder(alpha=3.0)
        block = RecorderBlock(alpha=9.0, model=ready)
        assert block._wrapped_model is ready and block._has_col_params
        assert block.get_params()["alpha"] == 3.0
        assert block.set_params(alpha=4.0) is ready
        built = RecorderBlock(alpha=2.0)
        assert built._wrapped_model.alpha == 2.0
        assert RecorderBlock._unwrap_object(built) is built._wrapped_model and RecorderBlock._unwrap_object(3) == 3
        assert PandasBlock()._is_type_to_ignore(pd.DataFrame()) and not RecorderBlock()._is_type_to_ignore(np.zeros(2))

    def test_column_names(self):
        block = RecorderBlock(id_column=["a", "b"])
        assert block.block_ts_col_name("ts") is None and block.block_key_col_name(None) == "a"
        assert sorted(block.block_value_col_name(None)) == ["a", "b"] and block.block_value_col_name(["a"]) is None
        with pytest.raises(IndexError):
            RecorderBlock(id_column=[]).block_key_col_name(None)
        cols = pd.Index(["a", "b"])
        assert block._get_val_or_loc(None, 3, False) == "3" and block._get_val_or_loc(cols, "b", True) == 1
        with pytest.raises(KeyError):
            block._get_val_or_loc(cols, "c", True)

    def test_dm_kwargs(self):
        block = RecorderBlock(id_column="id")
        out = block._get_dm_kwargs("k", "t", "v", None, "ts", None, False, None)
        assert out == ("k", "t", "v", None, None, None)
        out = block._get_dm_kwargs(None, None, None, None, "", ["a", "b"], True, True,
                                   pdf_columns=pd.Index(["BREVANE_TS_RESERVED", "timestamp", "a", "b"]),
                                   map_to_index=True)
        assert out[:3] == (0, 1, {"feature_columns": [2], "target_columns": 3})
        assert out[3:5] == ("id", "ts") and out[5] == {"feature_columns": ("a",), "target_columns": "b"}
        keyed = RecorderBlock(id_column=["a", "b"])
        assert keyed._get_dm_kwargs(None, None, None, ["a"], "t", None, True, None,
                                    pdf_columns=pd.Index(["a", "b", "c"]), map_to_index=True)[0] == [0, 1]


class TestConversionContext:
    def test_non_data_model_input_passes(self):
        block = RecorderBlock()
        array = np.zeros((2, 2))
        with block._convert_to_internal_timeseries_type(array, key_source="k", alpha=1) as (data, kwargs):
            assert data is array and kwargs == {"alpha": 1}
        assert block._wrapped_model.id_column == "id"

    def test_numpy_form_remaps_and_restores(self, series):
        block = RecorderBlock(feature_columns=["b", "c"])
        before = block._wrapped_model.feature_columns
        block.fit(series, alpha_note=1)
        X, kwargs, ts, key, features, target = block._wrapped_model.seen_
        assert isinstance(X, np.ndarray) and X.shape == (3, 5) and kwargs == {"alpha_note": 1}
        assert (key, ts, features, target) == (0, 1, [3, 4], 3)
        assert block._wrapped_model.feature_columns is before and block._wrapped_model.id_column == "id"

    def test_pandas_form_and_errors_restore(self, series):
        block = PandasBlock()
        assert block.predict(series) == "predicted"
        X, _, ts, _, features, _ = block._wrapped_model.seen_
        assert isinstance(X, pd.DataFrame) and ts == "ts" and features == ["a"]

        def boom(*a, **k):
            raise RuntimeError("inside")
        block._wrapped_model.predict = boom
        with pytest.raises(RuntimeError, match="inside"):
            block.predict(series)
        assert block._wrapped_model.feature_columns == ("a",) and block._wrapped_model.time_column == "ts"

    @pytest.mark.parametrize("kind, text", [
        (None, "internal timeseries must be set by the block extending sklearn mixins: the block Block declares "
               "no single or multi time-series shape, so it cannot take a data frame or a time-series data model; "
               "it takes numpy arrays, handed to Recorder as they are. Give it a two-dimensional numpy array of "
               "the columns the estimator expects (for a data frame, frame.to_numpy(); frame.astype(float).to_numpy() "
               "for pandas' nullable dtypes)."),
        (2, "internal timeseries must be a TimeSeriesType"),
    ])
    def test_shape_errors(self, series, kind, text):
        cls = type("Block", (RecorderBlock,), {"_INTERNAL_TIMESERIES_TYPE": kind})
        with pytest.raises(ValueError) as info:
            cls().fit(series)
        assert str(info.value) == text

    @pytest.mark.parametrize("module, name, rows", [
        ("divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.bousner", "GraphQUIC",
         np.random.default_rng(0).normal(size=(30, 3))),
        ("divevi_ro_zera.deps.brevane_ts.blocks.forecasting.arima", "ARIMA",
         (10 + np.sin(np.arange(60.0) / 3)).reshape(-1, 1)),
    ])
    def test_blocks_without_a_shape_say_they_take_arrays(self, module, name, rows):
        """A real block of no declared shape refuses a data frame, naming itself and the way out,
        which works."""
        import importlib

        cls = getattr(importlib.import_module(module), name)
        with pytest.raises(ValueError) as info:
            cls().fit(pd.DataFrame(rows, columns=[f"c{i}" for i in range(rows.shape[1])]))
        text = str(info.value)
        assert text.startswith("internal timeseries must be set by the block extending sklearn mixins: the block "
                               + name + " declares no single or multi time-series shape")
        assert text.endswith("(for a data frame, frame.to_numpy(); frame.astype(float).to_numpy() for pandas' "
                             "nullable dtypes).")
        cls().fit(rows)

    def test_single_block_refuses_keyed_data_and_missing_columns(self, series):
        single = type("Single", (RecorderBlock,), {"_INTERNAL_TIMESERIES_TYPE": TimeSeriesType.SINGLE})
        keyed = MultiTimeSeries(pd.DataFrame({"k": [1, 1], "ts": [1, 2], "a": [1.0, 2.0], "b": [0.0, 1.0]}),
                                key_column="k", timestamp_column="ts")
        with pytest.raises(ValueError, match="cannot provide a multi-time-series"):
            single().fit(keyed)
        narrow = MultiTimeSeries(pd.DataFrame({"ts": [1], "a": [1.0]}), timestamp_column="ts")
        with pytest.raises(ValueError) as info:
            RecorderBlock().fit(narrow)
        pad = "\n" + " " * 20
        assert str(info.value).endswith(f"{pad}block args - ['a', 'b']{pad}")


class TestDelegationAndSaving:
    def test_train_splits_keywords(self, series):
        block = RecorderBlock.train(series, alpha=5.0, extra=1)
        assert block._wrapped_model.alpha == 5.0 and block._wrapped_model.seen_[1] == {"extra": 1}
        assert block.run(series) == "predicted"

    def test_artifacts_pickle_and_native(self, tmp_path):
        block = RecorderBlock(alpha=7.0)
        path = str(tmp_path / "m.pkl")
        block._save_artifacts(path)
        assert RecorderBlock._load_artifacts(path)["model"].alpha == 7.0
        with pytest.raises(TypeError, match="model_path"):
            block._save_artifacts(tmp_path / "m.pkl")

        class Native(Recorder):
            def save_model(self, p):
                open(p, "w").write(str(self.alpha))

            @classmethod
            def load_model(cls, p):
                return cls(alpha=float(open(p).read()))
        native = type("NativeBlock", (RecorderBlock,), {"_WRAPPED_CLASS": Native})(alpha=2.5)
        native._save_artifacts(path)
        assert open(path).read() == "2.5" and type(native)._load_artifacts(path)["model"].alpha == 2.5

    def test_saved_layout_moves_and_loads(self, tmp_path, series):
        block = RecorderBlock(alpha=3.0).fit(series)
        block.save(str(tmp_path / "b") + "//")
        config = yaml.safe_load(open(tmp_path / "b" / "config.yml"))
        assert config["model_binary"] == os.path.join("artifacts", "model.pkl")
        assert os.path.isfile(tmp_path / "b" / "artifacts" / "model.pkl")
        shutil.move(str(tmp_path / "b"), str(tmp_path / "moved"))
        loaded = RecorderBlock.load(str(tmp_path / "moved"))
        assert isinstance(loaded, RecorderBlock) and loaded._wrapped_model.alpha == 3.0

    @pytest.mark.parametrize("entry, error", [(None, "<BTS60736558E>"), ("../outside.pkl", None),
                                              ("/etc/passwd", None)])
    def test_load_refusals(self, tmp_path, entry, error):
        RecorderBlock().save(str(tmp_path))
        config = yaml.safe_load(open(tmp_path / "config.yml"))
        config["model_binary"] = entry
        yaml.safe_dump(config, open(tmp_path / "config.yml", "w"))
        with pytest.raises(ValueError) as info:
            RecorderBlock.load(str(tmp_path))
        if error:
            assert error_code_of(info.value) == error and "'model_binary'" in str(info.value)
        else:
            assert "leaves the block's folder" in str(info.value)

    def test_failed_save_writes_no_configuration(self, tmp_path):
        block = RecorderBlock()

        def boom(path):
            raise OSError("disk")
        block._save_artifacts = boom
        with pytest.raises(OSError):
            block.save(str(tmp_path / "x"))
        assert not os.path.exists(tmp_path / "x" / "config.yml")


class ScalerBlock(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    _WRAPPED_CLASS = StandardScaler
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE


def test_scaler_block_round_trip_in_a_fresh_process(tmp_path):
    X = np.random.default_rng(0).normal(size=(50, 3))
    block = ScalerBlock().fit(X)
    block.save(str(tmp_path / "scaler"))
    np.save(tmp_path / "X.npy", X)
    code = (f"import numpy as np, sys; sys.path.insert(0, {os.path.dirname(__file__)!r});"
            f"from test_block_mixins import ScalerBlock;"
            f"b = ScalerBlock.load({str(tmp_path / 'scaler')!r});"
            f"np.save({str(tmp_path / 'out.npy')!r}, b.run(np.load({str(tmp_path / 'X.npy')!r})))")
    subprocess.run([sys.executable, "-c", code], check=True, cwd=tmp_path)
    np.testing.assert_array_equal(np.load(tmp_path / "out.npy"), StandardScaler().fit(X).transform(X))


class NativeBlock(BrevaneCoreEstimatorMixin, BrevaneCoreTransformerMixin):
    _ARTIFACTS_DIR, _MODEL_FILE, _MODEL_BIN_KEY = "artifacts", "model.bin", "model_binary"

    def __init__(self, scale=1.0, offset=None):
        self.scale, self.offset = scale, offset

    def get_params(self):
        return {"scale": self.scale}

    @classmethod
    def train(cls, X, **params):
        block = cls(**params)
        block.offset = float(np.mean(X))
        return block

    def run(self, X, *args, **kwargs):
        return (np.asarray(X) - self.offset) * self.scale

    def _save_artifacts(self, path):
        open(path, "w").write(f"{self.scale} {self.offset}")

    @classmethod
    def _load_artifacts(cls, path):
        scale, offset = map(float, open(path).read().split())
        return {"scale": scale, "offset": offset}


def test_native_blocks(tmp_path):
    block = NativeBlock(scale=2.0)
    block.keep = "mine"
    assert block.fit([1.0, 3.0], "ignored", scale=3.0) is block
    assert (block.scale, block.offset, block.keep) == (3.0, 2.0, "mine")
    np.testing.assert_array_equal(block.transform([2.0, 4.0]), [0.0, 6.0])
    block.save(str(tmp_path))
    assert NativeBlock.load(str(tmp_path)).offset == 2.0
    os.remove(tmp_path / "config.yml")
    with pytest.raises(FileNotFoundError):
        NativeBlock.load(str(tmp_path))


class SparkEstimator(Recorder):
    def fit(self, X, **kwargs):
        return SparkModel(self.alpha)

    def save_model(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w").write(str(self.alpha))

    @classmethod
    def load_model(cls, path):
        return cls(alpha=float(open(path).read()))


class SparkModel:
    def __init__(self, alpha):
        self.alpha = alpha

    def transform(self, dataset, **kwargs):
        return ("transformed", dataset)

    def save_model(self, path):
        open(path, "w").write(str(self.alpha))

    @classmethod
    def load_model(cls, path):
        return cls(float(open(path).read()))


class SparkBlock(SparkEstimatorModelMixin):
    _WRAPPED_CLASS = SparkEstimator
    _WRAPPED_PYSPARK_MODEL_CLASS = SparkModel
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE


def test_spark_estimator_model_blocks(tmp_path):
    with pytest.raises(ValueError) as info:
        SparkBlock(model=SparkEstimator())
    assert error_code_of(info.value) == "<BTS02746657E>"
    block = SparkBlock(alpha=4.0).fit(np.zeros((2, 2)))
    assert block.run(np.ones(1))[0] == "transformed" and block._trmodel.alpha == 4.0
    block.save(str(tmp_path))
    assert sorted(os.listdir(tmp_path / "artifacts" / "model.pkl")) == ["estimator", "model"]
    loaded = SparkBlock.load(str(tmp_path))
    assert loaded._trmodel.alpha == 4.0 and loaded._wrapped_model.alpha == 4.0


def test_decorators_keep_signatures():
    @dm_arg(arg_name="X", inverse_conversion=False, ignore_types=[np.ndarray])
    def f(X, k=1):
        return X

    assert list(inspect.signature(f).parameters) == ["X", "k"]
    assert isinstance(f(pd.DataFrame({"a": [1.0]})), MultiTimeSeries)
    array = np.zeros((1, 2))
    assert f(array) is array

    def shifted(X):
        return X

    direct = fennex_arg(shifted, shape_change=False, arg_name="X", inverse_conversion=True)
    frame = pd.DataFrame({"t": [1, 2], "v": [1.0, 2.0]})
    out = direct(frame, timestamp_source="t", value_source=["v"])
    pd.testing.assert_frame_equal(out.reset_index(drop=True), frame)
    assert list(inspect.signature(fennex_arg(arg_name="X")(shifted)).parameters) == ["X"]
