"""Wrapped transformer blocks: registration, construction, per-call conversion, saving and loading."""
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
import yaml

from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY
from divevi_ro_zera.deps.brevane_ts.blocks.transformers import drusket, goglim, mousnael, satour, tisveim, \
    trisvox, zesvim
from divevi_ro_zera.deps.brevane_ts.data_model import MultiTimeSeries
from divevi_ro_zera.deps.drelm.preprocessing import drazou, transformer

BLOCKS = [
    (zesvim.FFTFeatures, "a02072fb-55d3-4ce6-9b56-f0f7d23d28eb", "drelm.preprocessing.drazou.FFTFeatures"),
    (mousnael.AdvancedSummaryStatistics, "45b1e6bb-8a62-4f32-8d4d-7f519686e6e4",
     "drelm.preprocessing.drazou.AdvancedSummaryStatistics"),
    (tisveim.TSStandardScaler, "7c633854-a064-4099-9590-ea8e2f565901", "drelm.preprocessing.transformer.TSStandardScaler"),
    (drusket.TSMinMaxScaler, "7c633854-a064-4099-9590-ea8e2f565900", "drelm.preprocessing.transformer.TSMinMaxScaler"),
    (trisvox.Log, "f91c42fb-c1b1-40b7-b8d3-f723fca95e47", "drelm.preprocessing.transformer.Log"),
    (satour.DataStationarizer, "198a9dc2-f5d7-45f8-9ef3-26d6125d1fb8",
     "drelm.preprocessing.transformer.DataStationarizer"),
    (goglim.Flatten, "36c9b8bd-7c8c-4c59-9629-1d961f7359e3", "drelm.preprocessing.drazou.Flatten"),
]


@pytest.fixture
def series():
    rng = np.random.default_rng(0)
    return np.abs(rng.normal(5.0, 1.0, size=(40, 3))) + 1.0


def labelled(array, keys=None):
    frame = pd.DataFrame(array, columns=["a", "b", "c"])
    frame["ts"] = np.arange(len(frame))
    if keys is not None:
        frame["id"] = keys
    return MultiTimeSeries(frame, key_column="id" if keys is not None else None, timestamp_column="ts",
                           value_columns=["a", "b", "c"])


@pytest.mark.parametrize("cls, block_id, path", BLOCKS)
def test_registration_and_documentation(cls, block_id, path):
    assert MODULE_REGISTRY[block_id] is cls
    assert cls.MODULE_NAME == "Block wrapper for " + path
    assert cls.MODULE_VERSION == "0.0.1"
    assert cls.__doc__ == "\nBlock implementation that wraps " + path + "\n"
    assert cls.__doc__ == sys.modules[cls.__module__].__doc__


def test_package_exports_the_pipeline_steps():
    import divevi_ro_zera.deps.brevane_ts.blocks.transformers as package
    assert package.Flatten is goglim.Flatten
    assert package.DataStationarizer is satour.DataStationarizer
    assert package.TSStandardScaler is tisveim.TSStandardScaler
    with pytest.raises(AttributeError):
        package.Missing


@pytest.mark.parametrize("block_cls, bare_cls", [
    (tisveim.TSStandardScaler, transformer.TSStandardScaler),
    (drusket.TSMinMaxScaler, transformer.TSMinMaxScaler),
    (trisvox.Log, transformer.Log),
])
def test_scalers_equal_their_bare_estimators(series, block_cls, bare_cls):
    block = block_cls(feature_columns=[0, 1], target_columns=[2])
    assert block.fit(series) is block
    bare = bare_cls(feature_columns=[0, 1], target_columns=[2]).fit(series)
    np.testing.assert_allclose(block.run(series), bare.transform(series))
    assert block.get_params() == bare.get_params()


@pytest.mark.parametrize("block_cls, bare_cls", [
    (zesvim.FFTFeatures, drazou.FFTFeatures),
    (mousnael.AdvancedSummaryStatistics, drazou.AdvancedSummaryStatistics),
])
def test_window_features_equal_their_bare_estimators(series, block_cls, bare_cls):
    block = block_cls(feature_columns=[1], lookback_win=4).fit(series)
    assert block.get_params()["feature_columns"] == [1] and block.get_params()["lookback_win"] == 4
    features, targets = block.transform(series)
    bare_features, bare_targets = bare_cls(feature_columns=[1], lookback_win=4).fit(series).transform(series)
    np.testing.assert_allclose(features, bare_features)
    np.testing.assert_allclose(targets, bare_targets)
    with pytest.raises(TypeError):
        block_cls(no_such_setting=1)


def test_model_keyword_adopts_the_estimator():
    ready = transformer.Log(feature_columns=[1])
    block = trisvox.Log(model=ready, feature_columns=[3])
    assert block._wrapped_model is ready and block.get_params()["feature_columns"] == [1]


def test_train_splits_constructor_and_fit_keywords(series, monkeypatch):
    seen = {}
    original = transformer.TSMinMaxScaler.fit

    def fit(self, X, y=None, **kwargs):
        seen.update(kwargs, y=y)
        return original(self, X, y)

    monkeypatch.setattr(transformer.TSMinMaxScaler, "fit", fit)
    block = drusket.TSMinMaxScaler.train(series, feature_columns=[0, 1], target_columns=[1], y=None)
    assert block.get_params() == {"feature_columns": [0, 1], "target_columns": [1]}
    assert seen == {"y": None}


def test_array_input_drops_the_conversion_keywords(series):
    block = tisveim.TSStandardScaler().fit(series, key_source="k", timestamp_source="t", value_source="v")
    np.testing.assert_allclose(block.run(series, value_source="v"), block.transform(series))


def test_data_model_input_is_remapped_and_restored(series, monkeypatch):
    block = tisveim.TSStandardScaler(feature_columns=["a", "b"], target_columns=["c"]).fit(labelled(series))
    view = labelled(series).as_pandas(is_multi=False).to_numpy()
    bare = transformer.TSStandardScaler(feature_columns=[1, 2], target_columns=[3]).fit(view)
    np.testing.assert_allclose(block.run(labelled(series)), bare.transform(view))
    assert block.get_params() == {"feature_columns": ["a", "b"], "target_columns": ["c"]}

    def failing(self, X):
        assert self.feature_columns == [1, 2]
        raise RuntimeError("inside")

    monkeypatch.setattr(transformer.TSStandardScaler, "transform", failing)
    with pytest.raises(RuntimeError, match="inside"):
        block.run(labelled(series))
    assert block.get_params() == {"feature_columns": ["a", "b"], "target_columns": ["c"]}


@pytest.mark.parametrize("cls", [b[0] for b in BLOCKS[:6]])
def test_single_series_blocks_refuse_keyed_data_and_position_defaults(series, cls):
    keyed = labelled(series, keys=["x"] * 20 + ["y"] * 20)
    with pytest.raises(ValueError, match="cannot provide a multi-time-series to a block that requires a single"):
        cls().fit(keyed)
    with pytest.raises(ValueError, match="do not contain all columns required by the underlying block"):
        cls().fit(labelled(series))


def test_save_and_load_in_a_fresh_process(series, tmp_path):
    block = tisveim.TSStandardScaler(feature_columns=[0], target_columns=[1]).fit(series)
    block.save(str(tmp_path))
    with open(tmp_path / "config.yml") as handle:
        config = yaml.safe_load(handle)
    assert config["model_binary"] == os.path.join("artifacts", "model.pkl")
    np.save(tmp_path / "input.npy", series)
    script = ("import sys, numpy as np\n"
              "from divevi_ro_zera.deps.brevane_ts.blocks.transformers.tisveim import TSStandardScaler\n"
              "b = TSStandardScaler.load(sys.argv[1])\n"
              "np.save(sys.argv[1] + '/out.npy', b.run(np.load(sys.argv[1] + '/input.npy')))\n")
    subprocess.run([sys.executable, "-c", script, str(tmp_path)], check=True)
    np.testing.assert_allclose(np.load(tmp_path / "out.npy"), block.run(series))

    del config["model_binary"]
    with open(tmp_path / "config.yml", "w") as handle:
        yaml.safe_dump(config, handle)
    with pytest.raises(ValueError, match="Missing required 'model_binary' key in model config"):
        tisveim.TSStandardScaler.load(str(tmp_path))


class TestStationarizer:
    def test_array_transform_passes_its_settings_by_position(self, series, monkeypatch):
        block = satour.DataStationarizer().fit(series)
        bare = transformer.DataStationarizer().fit(series)
        np.testing.assert_allclose(block.transform(series), bare.transform(series))
        np.testing.assert_allclose(block.run(series), block.transform(series, key_source="id"))
        calls = []
        monkeypatch.setattr(transformer.DataStationarizer, "transform",
                            lambda self, *args, **kwargs: calls.append((args[1:], kwargs)))
        block.transform(series, lookback_win=5, is_lookback_appended=True)
        assert calls == [((True, 5), {})]

    def test_errors_of_the_wrapped_transform(self, series):
        block = satour.DataStationarizer().fit(series)
        with pytest.raises(ValueError, match="value of lookback_win > 0"):
            block.transform(series, True, 0)
        with pytest.raises(TypeError):
            block.transform(series, foo=1)
        with pytest.raises(TypeError):
            block.transform()

    def test_data_model_series(self, series):
        block = satour.DataStationarizer(feature_columns=["a"], target_columns=["b"]).fit(labelled(series))
        view = labelled(series).as_pandas(is_multi=False).to_numpy()
        bare = transformer.DataStationarizer(feature_columns=[1], target_columns=[2]).fit(view)
        result = block.transform(labelled(series))
        assert isinstance(result, np.ndarray)
        np.testing.assert_allclose(result, bare.transform(view))
        assert block.get_params()["feature_columns"] == ["a"]
        with pytest.raises(ValueError, match="multi-time-series"):
            block.transform(labelled(series, keys=["x"] * 20 + ["y"] * 20))


class TestFlatten:
    def test_array_transform_passes_y_and_drops_the_rest(self, series):
        block = goglim.Flatten(lookback_win=3).fit(series)
        bare = drazou.Flatten(lookback_win=3).fit(series)
        rows, targets = block.transform(series)
        bare_rows, bare_targets = bare.transform(series)
        np.testing.assert_allclose(rows, bare_rows)
        np.testing.assert_allclose(targets, bare_targets)
        again = block.transform(series, None, 7, foo=1, timestamp_source="ts")
        np.testing.assert_allclose(again[0], rows)
        assert block.get_params() == bare.get_params()

    def test_keyed_data_model_series(self, series, monkeypatch):
        block = goglim.Flatten(feature_columns=["a"], target_columns=["c"], id_column="id", lookback_win=2)
        keyed = labelled(series, keys=["x"] * 20 + ["y"] * 20)
        block.fit(keyed)
        seen = {}
        original = drazou.Flatten.transform

        def spy(self, X, y=None):
            seen.update(self.get_params(), width=X.shape[1])
            return original(self, X, y)

        monkeypatch.setattr(drazou.Flatten, "transform", spy)
        rows, targets = block.transform(keyed)
        frame = keyed.as_pandas(is_multi=True, include_timestamps=True)
        assert seen["id_column"] == frame.columns.get_loc("id")
        assert seen["time_column"] == frame.columns.get_loc("ts")
        assert seen["feature_columns"] == [frame.columns.get_loc("a")]
        assert len(rows) == len(targets) > 0
        assert block.get_params()["id_column"] == "id" and block.get_params()["time_column"] == "time"
        assert block.get_params()["feature_columns"] == ["a"]
