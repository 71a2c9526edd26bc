"""Augmentor blocks: perturbed copies of array series, equal to those of the bare augmentors."""
import importlib
import sys

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY
from divevi_ro_zera.deps.brevane_ts.blocks.augmentors import breiki, stisaek
from divevi_ro_zera.deps.drelm.time_series import augmentor

NOT_SET = "internal timeseries must be set by the block extending sklearn mixins"
HAVE_NOISE = hasattr(augmentor, "Noise")
needs_noise = pytest.mark.skipif(not HAVE_NOISE, reason="the noise augmentor is not part of this build")


@pytest.fixture
def series():
    return np.arange(60, dtype=float).reshape(20, 3) + 1.0


@pytest.fixture
def mougok():
    if not HAVE_NOISE:
        pytest.skip("the noise augmentor is not part of this build")
    return importlib.import_module("divevi_ro_zera.deps.brevane_ts.blocks.augmentors.mougok")


@pytest.mark.parametrize("module, name, block_id", [
    (breiki, "TrendOutlier", "080ddfc7-d4da-44be-8aac-075ec4c2a575"),
    (stisaek, "Jitter", "d31a1082-f9b4-42c9-9367-d9b4d76224d2"),
    pytest.param("mougok", "Noise", "03005fc0-121a-4941-a248-029aad92b142", marks=needs_noise),
])
def test_registration(module, name, block_id):
    if isinstance(module, str):
        module = importlib.import_module(f"divevi_ro_zera.deps.brevane_ts.blocks.augmentors.{module}")
    cls = getattr(module, name)
    assert MODULE_REGISTRY[block_id] is cls and cls.MODULE_VERSION == "0.0.1"
    assert cls.MODULE_NAME == f"Block wrapper for drelm.time_series.augmentor.{name}"
    assert cls.__doc__ == f"\nBlock implementation that wraps drelm.time_series.augmentor.{name}\n"
    assert module.WrappedEstimator is getattr(augmentor, name)
    assert (cls._VAL_COLS_PARAM, cls._TS_COL_PARAM, cls._INTERNAL_TIMESERIES_TYPE) == (None, None, None)


def test_jitter_settings_and_columns(series):
    assert stisaek.Jitter().get_params() == augmentor.Jitter().get_params()
    block = stisaek.Jitter(feature_columns=[1], target_columns=[2], random_state=7)
    assert block.get_params() == dict(augmentor.Jitter().get_params(), feature_columns=[1], target_columns=[2],
                                      random_state=7)
    original = series.copy()
    assert block.fit(series) is block
    out = block.transform(series)
    np.testing.assert_array_equal(series, original)
    assert out.shape == series.shape
    np.testing.assert_array_equal(out[:, 0], series[:, 0])
    assert not np.allclose(out[:, 1:], series[:, 1:])
    bare = augmentor.Jitter(feature_columns=[1], target_columns=[2], random_state=7).fit(series)
    np.testing.assert_allclose(block.run(series), bare.transform(series))


def test_trend_outlier_train_and_bare_equality(series):
    block = breiki.TrendOutlier.train(series, feature_columns=[0], target_columns=[1], outlier_factor=3)
    params = block.get_params()
    assert (params["feature_columns"], params["target_columns"], params["outlier_factor"]) == ([0], [1], 3)
    bare = augmentor.TrendOutlier(feature_columns=[0], target_columns=[1], outlier_factor=3).fit(series)
    np.testing.assert_allclose(block.transform(series), bare.transform(series))


@pytest.mark.parametrize("cls", [breiki.TrendOutlier, stisaek.Jitter])
def test_other_series_forms_are_refused(series, cls):
    frame = pd.DataFrame(series, columns=["a", "b", "c"])
    block = cls().fit(series)
    before = block._wrapped_model
    for call in (block.fit, block.transform, block.run):
        with pytest.raises(ValueError, match=NOT_SET):
            call(frame)
    assert block._wrapped_model is before
    with pytest.raises(ValueError, match=NOT_SET):
        cls.train(frame)


def test_save_and_load(series, tmp_path):
    block = stisaek.Jitter(sigma=0.5, random_state=3).fit(series)
    block.save(str(tmp_path))
    loaded = stisaek.Jitter.load(str(tmp_path))
    assert type(loaded) is stisaek.Jitter
    np.testing.assert_allclose(loaded.transform(series), block.transform(series))


def test_noise_block(series, mougok, tmp_path):
    block = mougok.Noise(seed=3)
    assert block.get_params()["seed"] == 3
    with pytest.raises(TypeError):
        mougok.Noise(random_state=3)
    bare = augmentor.Noise(seed=3).fit(series)
    np.testing.assert_allclose(block.fit(series).transform(series), bare.transform(series))
    block.save(str(tmp_path))
    np.testing.assert_allclose(mougok.Noise.load(str(tmp_path)).transform(series), bare.transform(series))
