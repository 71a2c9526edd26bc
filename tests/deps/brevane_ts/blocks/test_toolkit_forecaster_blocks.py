"""Blocks over the forecasting toolkit, loaded against an in-process stand-in of the toolkit."""
import importlib
import sys
import types

import numpy as np
import pytest

from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY

TOOLKIT = [
    ("glazen", "RayDistributedLightGBM", "e1652219-f4fb-4c19-b5e2-0bada1039a06", "Lightgbm Ray",
     "zunda.methods.ensemble.lightgbm_ray", "WrappedRayDistributedLightGBM",
     "Implementation of lightgbm_ray method from ZUNDA."),
    ("misnur", "RandomForestRegressor", "27757ceb-876b-42ae-8976-bc16a1a7f658", "Random Forest Regressor",
     "zunda.methods.ensemble.random_forest_spark", "WrappedRandomForestRegressor",
     "Implementation of random forest regressor method from ZUNDA."),
    ("naezaen", "DeepAREstimator", "bbe45e15-ece7-451d-93fb-8df3b8792ba8", "DeepAR Estimator",
     "zunda.methods.deepar.deepar_estimator", "WrappedEstimator", "Implementation of DeepAR estimator method from ZUNDA."),
    ("somim", "LinearRegression", "27757ceb-876b-42ae-8976-bc16a1a7f672", "Linear Regression",
     "zunda.methods.regression.regression", "WrappedRegressor", "Implementation of linear regression method from ZUNDA."),
    ("toboum", "NormedGounus", "a73fa4e8-5c41-11ec-8cef-acde48001122", "GOUNUS Forecaster",
     "zunda.methods.gounus.gounus_scalable", "WrappedEstimator",
     "Implementation of a forecaster block for the GOUNUS method from ZUNDA."),
]


class _Method:
    """A toolkit method as the blocks see it: constructor keywords, fit returning a fitted model, predict."""

    def __init__(self, *args, feature_columns=None, depth=3):
        self.args, self.feature_columns, self.depth = args, feature_columns, depth
        self.calls = []

    def get_params(self, deep=True):
        return {"feature_columns": self.feature_columns, "depth": self.depth}

    def set_params(self, **params):
        for name, value in params.items():
            setattr(self, name, value)
        return self

    def fit(self, X, *args, **kwargs):
        fitted = type(self)(*self.args, feature_columns=self.feature_columns, depth=self.depth)
        fitted.calls = self.calls + [("fit", X, args, kwargs)]
        return fitted

    def predict(self, X, *args, **kwargs):
        self.calls.append(("predict", X, args, kwargs))
        return ("forecast", X)


@pytest.fixture
def toolkit(monkeypatch):
    """Every toolkit module of the table in ``sys.modules``; the block modules loaded afresh."""
    classes = {}
    for module_name, class_name, _, _, toolkit_path, _, _ in TOOLKIT:
        parts = toolkit_path.split(".")
        for i in range(1, len(parts) + 1):
            name = ".".join(parts[:i])
            if name not in sys.modules or i == len(parts):
                monkeypatch.setitem(sys.modules, name, types.ModuleType(name))
        cls = type(class_name, (_Method,), {})
        setattr(sys.modules[toolkit_path], class_name, cls)
        classes[module_name] = cls
    modules = {}
    for module_name, _, block_id, *_ in TOOLKIT:
        path = f"divevi_ro_zera.deps.brevane_ts.blocks.forecasting.{module_name}"
        monkeypatch.delitem(sys.modules, path, raising=False)
        monkeypatch.delitem(MODULE_REGISTRY, block_id, raising=False)
        modules[module_name] = importlib.import_module(path)
    return modules, classes


@pytest.mark.parametrize("row", TOOLKIT, ids=[r[0] for r in TOOLKIT])
def test_registration_and_declarations(toolkit, row):
    module_name, class_name, block_id, name, _, alias, doc = row
    modules, classes = toolkit
    block_cls = getattr(modules[module_name], class_name)
    assert getattr(modules[module_name], alias) is classes[module_name]
    assert MODULE_REGISTRY[block_id] is block_cls
    assert (block_cls.MODULE_NAME, block_cls.MODULE_VERSION) == (name, "0.0.1")
    assert block_cls.__doc__ == "\n" + doc + "\n" == modules[module_name].__doc__
    assert block_cls._INTERNAL_TIMESERIES_IMPL == "spark" and block_cls._VAL_COLS_PARAM == "feature_columns"


def test_construction_training_and_prediction(toolkit):
    modules, classes = toolkit
    block_cls = modules["somim"].LinearRegression
    ready = classes["somim"](feature_columns=["x"])
    assert block_cls(model=ready)._wrapped_model is ready
    built = block_cls(1, 2, feature_columns=["a", "b"], depth=5)._wrapped_model
    assert (built.args, built.feature_columns, built.depth) == ((1, 2), ["a", "b"], 5)

    data = np.zeros((3, 2))
    block = block_cls.train(data, feature_columns=["a"], epochs=4, key_source="k")
    assert block._wrapped_model.feature_columns == ["a"]
    assert block._wrapped_model.calls == [("fit", data, (), {"epochs": 4})]
    first = block._wrapped_model
    assert block.fit(data, value_source="v") is block and block._wrapped_model is not first
    assert block.run(data, timestamp_source="t", horizon=2) == block.predict(data)
    assert block.predict(data)[1] is data
    assert [call[3] for call in block._wrapped_model.calls[2:]] == [{"horizon": 2}, {}, {}]
    assert block.get_params() == {"feature_columns": ["a"], "depth": 3}
    assert block.predict(None) == ("forecast", None)  # from the end of training, as the method takes it


def test_each_module_needs_the_toolkit(monkeypatch):
    monkeypatch.setitem(sys.modules, "zunda", None)
    for module_name, _, block_id, *_ in TOOLKIT:
        path = f"divevi_ro_zera.deps.brevane_ts.blocks.forecasting.{module_name}"
        monkeypatch.delitem(sys.modules, path, raising=False)
        monkeypatch.delitem(MODULE_REGISTRY, block_id, raising=False)
        with pytest.raises(ImportError):
            importlib.import_module(path)
        assert block_id not in MODULE_REGISTRY
