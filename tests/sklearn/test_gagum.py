import pickle

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.sklearn.gagum import QuenloTSPipeline


class Forecaster(BaseEstimator):
    """Keeps the end of its training rows and forecasts from it when predict gets no rows."""

    def __init__(self, target_columns=None, feature_columns=None):
        self.target_columns = target_columns
        self.feature_columns = feature_columns

    def fit(self, X, y=None):
        self.last_ = np.asarray(X)[-1]
        return self

    def predict(self, X=None, **kwargs):
        self.predict_call_ = (X, kwargs)
        return self.last_ if X is None else np.asarray(X)[-1]

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        self.target_columns, self.feature_columns = target_columns, feature_columns


class Recorder:
    def __init__(self, calls):
        self.calls = calls

    def _adjust_indices(self, **kwargs):
        self.calls.append(kwargs)


class Failing:
    def _adjust_indices(self, **kwargs):
        raise KeyError("refused")


class Exploding:
    """Reading `_adjust_indices` raises something other than AttributeError."""

    def __getattr__(self, name):
        raise RuntimeError(name)


def test_predict_without_rows_reaches_the_last_step_with_none_and_keywords():
    pipe = QuenloTSPipeline([("f", Forecaster())])
    pipe.fit(np.arange(6.0).reshape(3, 2))
    assert np.array_equal(pipe.predict(), [4.0, 5.0])
    assert pipe.steps[-1][1].predict_call_ == (None, {})
    pipe.predict(prediction_type="forecast", supporting_features="z")
    assert pipe.steps[-1][1].predict_call_ == (None, {"prediction_type": "forecast", "supporting_features": "z"})


def test_predict_with_rows_transforms_them_first():
    X = np.arange(20.0).reshape(10, 2)
    y = X @ [1.0, 2.0]
    pipe = QuenloTSPipeline([("scale", StandardScaler()), ("lr", LinearRegression())]).fit(X, y)
    ref = Pipeline([("scale", StandardScaler()), ("lr", LinearRegression())]).fit(X, y)
    assert np.allclose(pipe.predict(X), ref.predict(X))
    assert np.allclose(pipe.predict(X=X[:3]), y[:3])


def test_adjust_indices_hands_the_same_lists_to_every_adjustable_step():
    calls = []
    inner = QuenloTSPipeline([("r2", Recorder(calls))])
    pipe = QuenloTSPipeline([("r1", Recorder(calls)), ("plain", StandardScaler()),
                             ("skip", None), ("nested", inner), ("last", Forecaster())])
    pipe.steps.insert(2, ("value", type("Valued", (), {"_adjust_indices": 3})()))
    pipe.steps.insert(2, ("exploding", Exploding()))
    assert pipe._adjust_indices() is None
    assert len(calls) == 2 and calls[0] == {"target_columns": [], "feature_columns": []}
    assert calls[0]["target_columns"] is calls[1]["target_columns"]
    assert calls[0]["feature_columns"] is calls[1]["feature_columns"]
    assert pipe.steps[-1][1].target_columns is calls[0]["target_columns"]
    # every call makes new empty lists
    pipe._adjust_indices()
    assert calls[2]["target_columns"] is not calls[0]["target_columns"]
    # given lists are handed on as they are
    targets, features = [1], [0, 1]
    pipe._adjust_indices(targets, feature_columns=features)
    assert calls[4]["target_columns"] is targets and calls[4]["feature_columns"] is features


def test_adjust_indices_stops_at_the_first_failing_step():
    calls = []
    pipe = QuenloTSPipeline([("a", Recorder(calls)), ("bad", Failing()), ("b", Recorder(calls))])
    with pytest.raises(KeyError):
        pipe._adjust_indices([0], [0])
    assert len(calls) == 1
    QuenloTSPipeline([])._adjust_indices()  # nothing to adjust
    with pytest.raises(ValueError):
        QuenloTSPipeline([("a", Recorder(calls), "extra")])._adjust_indices()
    with pytest.raises(TypeError):
        pipe._adjust_indices([0], [0], [0])
    with pytest.raises(TypeError):
        pipe.name(1)


def test_name_parameters_clone_and_pickle():
    class Sub(QuenloTSPipeline):
        pass

    assert Sub([("f", Forecaster())]).name() == "QuenloTSPipeline"
    pipe = QuenloTSPipeline([("f", Forecaster(target_columns=[0]))], verbose=True)
    assert pipe.verbose is True
    params = pipe.get_params()
    assert "verbose" not in params and "memory" not in params
    assert params["f__target_columns"] == [0]
    assert clone(pipe).verbose is False  # keyword options are not parameters
    pipe.fit(np.ones((3, 2)))
    restored = pickle.loads(pickle.dumps(pipe))
    assert type(restored) is QuenloTSPipeline
    assert type(restored).__module__ == "divevi_ro_zera.sklearn.gagum"
    assert np.array_equal(restored.predict(), [1.0, 1.0])
