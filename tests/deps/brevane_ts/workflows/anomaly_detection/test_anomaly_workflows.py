import importlib

import numpy as np
import pytest
from sklearn.base import BaseEstimator

from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection import HBOS
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType
from divevi_ro_zera.deps.brevane_ts.workflows.anomaly_detection.base import (DrelmAnomalyMixin,
                                                                             SKLearnAnomalyDetectorWorkflowMixin)
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.hbos import HBOS as BareHBOS
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import beires

PACKAGE = "divevi_ro_zera.deps.brevane_ts.workflows.anomaly_detection."
MODULES = {"mekir": "DeepAD", "stestal": "PredAD", "draglou": "WindowAD", "gloufroul": "ExtendedWindowAD",
           "roulum": "RelationshipAD", "svouplaen": "ReconstructAD"}


class Repeat(BaseEstimator):
    """Forecasts the window's last value."""

    def fit(self, X, y=None):
        return self

    def predict(self, X):
        return np.asarray(X, dtype=float)[:, -1:]


def workflow_class(module):
    return getattr(importlib.import_module(PACKAGE + module), MODULES[module])


def test_workflows_register_and_wrap_their_pipelines():
    ids = set()
    for module, name in MODULES.items():
        loaded = importlib.import_module(PACKAGE + module)
        cls = workflow_class(module)
        assert MODULE_REGISTRY[cls.MODULE_ID] is cls and cls.MODULE_VERSION == "0.0.1"
        assert cls.__doc__ == loaded.__doc__
        assert cls.__bases__ == (DrelmAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin)
        assert cls._WRAPPED_CLASS is loaded.WrappedEstimator and cls._WRAPPED_CLASS.__name__ == name
        ids.add(cls.MODULE_ID)
    assert len(ids) == 6
    window, extended = workflow_class("draglou"), workflow_class("gloufroul")
    assert window._VAL_COLS_PARAM == ["feature_columns", "target_columns"]
    assert window._INTERNAL_TIMESERIES_TYPE is TimeSeriesType.SINGLE
    assert extended._VAL_COLS_PARAM == "feature_columns" and "_INTERNAL_TIMESERIES_TYPE" not in vars(extended)


def test_steps_given_as_blocks_reach_the_pipeline_unwrapped():
    hbos = HBOS()
    window = workflow_class("draglou")([("flatten", Flatten()), ("model", hbos)], lookback_win=3)
    assert window._wrapped_model.steps[1][1] is hbos._wrapped_model
    deep = workflow_class("mekir")
    inner = beires.PredAD([("model", Repeat())])
    assert deep._unwrap_steps([]) == []
    for steps in ((inner, hbos), (s for s in [inner, hbos])):
        unwrapped = deep._unwrap_steps(steps)
        assert unwrapped[0] is inner and unwrapped[1] is hbos._wrapped_model and len(unwrapped) == 2
    plain = BareHBOS()
    assert deep._unwrap_object(plain) is plain


def test_prediction_residual_workflow_exposes_the_pipeline_errors():
    series = (np.sin(np.arange(120) / 5.0)).reshape(-1, 1)
    flow = workflow_class("stestal")([("flatten", Flatten()), ("model", Repeat())], lookback_win=2,
                                     feature_columns=[0], target_columns=[0])
    with pytest.raises(AttributeError):
        flow.training_error_
    assert flow.fit(series) is flow
    assert flow.training_error_ is flow._wrapped_model.training_error_
    np.testing.assert_array_equal(flow.prediction_error(series), flow._wrapped_model.prediction_error(series))
    with pytest.raises(AttributeError):
        flow.training_error_ = None
