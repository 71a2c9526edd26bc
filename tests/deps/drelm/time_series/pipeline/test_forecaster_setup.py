"""Forecaster construction, input check, settings pushed into the steps, and the package's exports."""
import copy
import importlib
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.linear_model import LinearRegression

import divevi_ro_zera.deps.drelm.time_series.pipeline as package
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import Classifier, Forecaster
from divevi_ro_zera.deps.drelm.time_series.pipeline._classifier import Classifier as DefinedClassifier
from divevi_ro_zera.deps.drelm.time_series.pipeline._forecaster import Forecaster as DefinedForecaster

from pipeline_steps import ColumnsOnly, Final, Plain, Windowed

SETTINGS = ["steps", "feature_columns", "target_columns", "time_column", "id_column", "lookback_win", "pred_win",
            "store_lookback_history", "scoring", "pred_interval_regressor", "look_ahead_columns"]


def test_package_exports_the_defining_classes():
    assert Forecaster is DefinedForecaster and Classifier is DefinedClassifier
    assert {"Forecaster", "Classifier"} <= set(package.__all__) <= {"Forecaster", "Classifier", "WindowAD",
                                                                     "PredAD", "DeepAD", "ReconstructAD",
                                                                     "RelationshipAD"}
    assert "Forecaster" in dir(package)
    with pytest.raises(AttributeError):
        package.NoSuchPipeline
    for name in {"WindowAD", "PredAD", "DeepAD", "ReconstructAD", "RelationshipAD"} - set(package.__all__):
        with pytest.raises(ImportError):
            exec(f"from divevi_ro_zera.deps.drelm.time_series.pipeline import {name}", {})


def test_package_loads_its_classes_on_first_use(tmp_path):
    import subprocess
    import sys
    code = ("import sys; import divevi_ro_zera.deps.drelm.time_series.pipeline as p; "
            "m = 'divevi_ro_zera.deps.drelm.time_series.pipeline._forecaster'; before = m in sys.modules; "
            "p.Forecaster; print(before, m in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["False", "True"]


def test_defaults_and_keyword_only_settings():
    steps = [("model", LinearRegression())]
    a, b = Forecaster(steps), Forecaster(steps=steps, feature_columns=[0])
    for name in ("feature_columns", "target_columns", "time_column", "id_column", "lookback_win", "pred_win",
                 "pred_interval_regressor"):
        assert getattr(a, name) is None
    assert a.store_lookback_history is False and a.look_ahead_columns == []
    assert a.scoring is b.scoring and a.look_ahead_columns is b.look_ahead_columns
    assert a.scoring._sign == -1 and a.scoring._score_func.__name__ == "mean_absolute_error"
    assert b.feature_columns == [0]
    with pytest.raises(TypeError):
        Forecaster(steps, [0])
    assert set(a.get_params(deep=False)) == set(SETTINGS)
    assert set(vars(a)) == set(SETTINGS)


def test_parameters_clone_and_nested_addressing():
    f = Forecaster([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0],
                   target_columns=[1], lookback_win=4, pred_win=2, store_lookback_history=True)
    params = f.get_params()
    assert params["flatten__lookback_win"] == 1 and params["model"] is f.steps[1][1]
    f.set_params(model__fit_intercept=False, pred_win=3)
    assert f.steps[1][1].fit_intercept is False and f.pred_win == 3
    twin = clone(f)
    assert twin is not f and twin.get_params(deep=False).keys() == f.get_params(deep=False).keys()
    assert twin.lookback_win == 4 and twin.steps[0][1] is not f.steps[0][1]


def test_shared_default_look_ahead_list_cannot_be_changed_in_place():
    a, b = Forecaster([("m", Final())]), Forecaster([("m", Final())])
    for change in (lambda c: c.append(1), lambda c: c.extend([1]), lambda c: c.__setitem__(slice(None), [1]),
                   lambda c: c.__iadd__([1]), lambda c: c.insert(0, 1)):
        with pytest.raises(TypeError, match="assign a list of your own"):
            change(a.look_ahead_columns)
    assert b.look_ahead_columns == [] and isinstance(b.look_ahead_columns, list)
    # Copies, clones and pickles give an equal empty list; an assigned list is the caller's.
    assert copy.deepcopy(a.look_ahead_columns) == [] and pickle.loads(pickle.dumps(a)).look_ahead_columns == []
    assert clone(a).look_ahead_columns == []
    a.look_ahead_columns = [2]
    a.look_ahead_columns.append(3)
    assert a.look_ahead_columns == [2, 3] and b.look_ahead_columns == []


def test_check_X():
    f = Forecaster([("m", Final())], feature_columns=[0, 1], target_columns=[1])
    X = np.arange(15.0).reshape(5, 3)
    checked = f._check_X(X)
    assert checked is not X and checked.dtype == object and X.dtype == np.float64
    assert all(type(v) is float for v in checked[:, :2].ravel())
    np.testing.assert_array_equal(checked.astype(float), X)

    ints = np.arange(15).reshape(5, 3)
    checked = Forecaster([("m", Final())], feature_columns=[0], target_columns=[2])._check_X(ints)
    assert type(checked[0, 0]) is float and type(checked[0, 2]) is float
    assert isinstance(checked[0, 1], int) and checked[0, 1] == 1 and ints.dtype.kind == "i"

    texts = np.array([["1.5", "a", "2"], ["3", "b", "4.25"]], dtype=object)
    checked = Forecaster([("m", Final())], feature_columns=[0], target_columns=[2, 0])._check_X(texts)
    assert checked[:, 0].tolist() == [1.5, 3.0] and checked[:, 2].tolist() == [2.0, 4.25]
    assert checked[:, 1].tolist() == ["a", "b"] and texts[0, 0] == "1.5"

    frame = pd.DataFrame(X)
    assert f._check_X(frame) is frame and f._check_X([1, 2]) == [1, 2] and f._check_X(None) is None
    with pytest.raises(TypeError):
        Forecaster([("m", Final())])._check_X(X)
    with pytest.raises(IndexError):
        f._check_X(np.arange(3.0))
    with pytest.raises(ValueError):
        f._check_X(np.array([["x", 1.0, 2.0]], dtype=object))


def test_set_scoring_stores_anything():
    f = Forecaster([("m", Final())])
    assert f.set_scoring("r2") is None and f.scoring == "r2"


def test_settings_reach_every_step_that_names_them():
    window, model, columns, plain = Windowed(), Final(), ColumnsOnly(), Plain()
    calls = []
    original = Windowed.set_params

    def recording(self, **kwargs):
        calls.append(kwargs)
        return original(self, **kwargs)

    window.set_params = recording.__get__(window)
    f = Forecaster([("window", window), ("columns", columns), ("plain", plain), ("model", model)],
                   feature_columns=[0, 1], target_columns=[1], time_column=3, id_column=2, lookback_win=5,
                   look_ahead_columns=[0])
    f._set_steps_for_fit()
    assert list(calls[0]) == ["feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
                              "id_column", "look_ahead_columns"]
    assert window.feature_columns is f.feature_columns and window.pred_win is None and window.lookback_win == 5
    assert window.look_ahead_columns is f.look_ahead_columns
    assert columns.feature_columns is f.feature_columns
    assert model.target_columns is f.target_columns
    # A setting changed on the pipeline reaches the steps at the next configuration.
    f.lookback_win = 7
    f._set_steps_for_fit()
    assert window.lookback_win == 7 and len(calls) == 2
