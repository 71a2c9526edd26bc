"""Reconstruction and relationship pipelines: modules, construction, the final-model check, the
settings handed to the steps and the forward passes through the window steps."""
import logging
import pickle

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.Keipraes import Keipraes
from divevi_ro_zera.deps.drelm.pipeline.siskaek import AnomalyPipeline
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten, TimeTensorTransformer
from divevi_ro_zera.deps.drelm.time_series.pipeline import dreinou, treiskouk
from divevi_ro_zera.deps.drelm.time_series.utils import anomaly

from score_pipeline_steps import PIPELINES, PCAReconstructor, Recorder, Scorer, series
from divevi_ro_zera.deps.drelm.time_series.pipeline.dreinou import ReconstructAD
from divevi_ro_zera.deps.drelm.time_series.pipeline.treiskouk import RelationshipAD

DEFAULTS = {"feature_columns": None, "target_columns": None, "lookback_win": None, "time_column": None,
            "pred_win": 0, "store_lookback_history": True, "distance_metric": None, "observation_window": 10,
            "scoring_method": "iid", "scoring_threshold": 10, "scoring_noise_adjustment": None,
            "reverse_windowing": False}


def test_modules_bind_their_collaborators():
    for module in (dreinou, treiskouk):
        assert module.LOGGER is logging.getLogger(module.__name__)
        assert module.TimeTensorTransformer is TimeTensorTransformer
        for name in ("contextual_score", "chi_square_score", "q_score", "adaptive_window_score", "window_score"):
            assert getattr(module, name) is getattr(anomaly, name)
    assert treiskouk.Keipraes is Keipraes and treiskouk.AnomalyPipeline is AnomalyPipeline
    assert ReconstructAD.__bases__ == RelationshipAD.__bases__ == (dreinou.Pipeline,)


@pytest.mark.parametrize("cls", PIPELINES)
def test_construction_stores_the_arguments_and_clones(cls):
    steps = [("model", Scorer())]
    assert {key: getattr(cls(steps), key) for key in DEFAULTS} == DEFAULTS
    columns = [0, 1]
    pipeline = cls(steps, feature_columns=columns, scoring_method="Chi-Square")
    assert pipeline.feature_columns is columns and pipeline.steps is steps
    assert pipeline.get_params(deep=False).keys() == {"steps", *DEFAULTS}
    copy = clone(pipeline)
    assert copy.get_params(deep=False)["feature_columns"] == columns
    assert copy.steps[0][1] is not steps[0][1]
    with pytest.raises(TypeError):
        cls(steps, columns)
    with pytest.raises(TypeError):
        cls(steps, memory=None)


@pytest.mark.parametrize("cls", PIPELINES)
def test_scoring_pair_is_replaced_unchecked(cls):
    pipeline = cls([("model", Scorer())])
    assert pipeline.set_anomaly_scoring_params("no such method", 2.5) is None
    assert (pipeline.scoring_method, pipeline.scoring_threshold) == ("no such method", 2.5)
    with pytest.raises(TypeError):
        pipeline.set_anomaly_scoring_params("iid")


class _Falsy:
    def __bool__(self):
        return False

    def __call__(self, X):
        return X


class _Model(BaseEstimator):
    def __init__(self, anomaly_score=None):
        self.anomaly_score = anomaly_score

    def fit(self, X, y=None):
        return self


@pytest.mark.parametrize("value, passes", [(None, False), (3, False), ("score", False), (_Falsy(), False),
                                           (np.abs, True)])
def test_relationship_final_model_must_score(value, passes):
    pipeline = RelationshipAD([("model", _Model(anomaly_score=value))], lookback_win=0)
    if passes:
        assert pipeline._validate_estimator() is None
        return
    with pytest.raises(Exception, match="^The Estimator does not have anomaly_score function$"):
        pipeline._validate_estimator()
    # only the final model counts, and a refusing fit has already recorded the shape
    with pytest.raises(Exception, match="anomaly_score function"):
        RelationshipAD([("scorer", Scorer()), ("model", _Model(anomaly_score=value))]).fit(np.zeros((4, 2)))
    with pytest.raises(Exception):
        pipeline.fit(np.zeros((5, 3)))
    assert pipeline.train_shape_ == (5, 3)


class _SubTensor(TimeTensorTransformer):
    pass


class _Distance(BaseEstimator):
    """A step that names ``distance_metric``, ``lookback_win`` and ``pred_win`` only."""

    def __init__(self, distance_metric="own", lookback_win=7, pred_win=5):
        self.distance_metric = distance_metric
        self.lookback_win = lookback_win
        self.pred_win = pred_win

    def set_params(self, **params):
        self.__dict__.setdefault("set_calls", []).append(params)
        return super().set_params(**params)


class _Nothing:
    def get_params(self, deep=True):
        return {}

    def set_params(self, **params):
        raise AssertionError("a step that names no setting gets no call")


def test_settings_reach_the_steps():
    def steps():
        return [("a", _SubTensor(lookback_win=9, pred_win=3)), ("b", _Distance()), ("c", _Nothing()),
                ("model", Keipraes(feature_columns=[5], target_columns=[6]))]

    reconstruct = ReconstructAD(steps(), lookback_win=4, target_columns=[0, 1], distance_metric="euclid",
                                pred_win=2)
    reconstruct._set_steps_for_fit()
    tensor, distance, _, model = (step for _, step in reconstruct.steps)
    assert (tensor.lookback_win, tensor.pred_win, tensor.target_columns, tensor.feature_columns) == (4, 0, [0, 1], None)
    assert distance.set_calls == [{"lookback_win": 4, "distance_metric": "euclid"}]
    assert distance.pred_win == 5
    assert (model.target_columns, model.feature_columns) == ([0, 1], None)

    # the relationship pipeline leaves a step's value where its own setting is None
    relationship = RelationshipAD(steps(), target_columns=[0, 1])
    relationship._set_steps_for_fit()
    tensor, distance, _, model = (step for _, step in relationship.steps)
    assert (tensor.lookback_win, tensor.pred_win, tensor.target_columns, tensor.feature_columns) == (9, 0, [0, 1], [0])
    assert distance.__dict__.get("set_calls") is None
    assert (model.target_columns, model.feature_columns) == ([0, 1], [5])


def test_fitting_pass_targets_and_copies():
    X = np.arange(12.0).reshape(6, 2)
    # reconstruction: a copy reaches the first step, a pair's second item is the next step's target
    first, second = Recorder(pair=True), Recorder()
    reconstruct = ReconstructAD([("a", first), ("b", second), ("m", Scorer())])
    assert reconstruct._forward_fit_data_transformation(X) is not X
    handed = first.calls[0][1]
    assert handed is not X and np.array_equal(handed, X)
    assert second.calls[0][2] == "target of " + str(id(handed))

    first, second = Recorder(pair=True), Recorder()
    relationship = RelationshipAD([("a", first), ("b", second), ("m", Scorer())])
    assert relationship._forward_fit_data_transformation(X, "y") is X
    assert first.calls[0][1] is X and second.calls[0][2] == "y"


class _TupleModel(Keipraes):
    """A covariate model that takes what the steps hand it as it is."""

    def fit(self, X, y=None):
        self.seen_ = X
        return self


def test_tuples_go_on_whole_to_a_covariate_model():
    X = np.ones((4, 2))
    steps = [("pair", Recorder(pair=True)), ("after", Recorder())]
    relationship = RelationshipAD(steps + [("m", _TupleModel())])
    out = relationship._forward_fit_data_transformation(X)
    assert isinstance(out, tuple) and out[0] is X
    assert isinstance(relationship._forward_data_transformation(X, True, 3), tuple)
    for pipeline in (RelationshipAD([("pair", Recorder(pair=True)), ("m", Scorer())]),
                     ReconstructAD([("pair", Recorder(pair=True)), ("m", _TupleModel())])):
        assert isinstance(pipeline._forward_fit_data_transformation(X), np.ndarray)
        assert isinstance(pipeline._forward_data_transformation(X, True, 3), np.ndarray)


class _LookbackOnly(BaseEstimator):
    def fit(self, X, y=None):
        return self

    def transform(self, X, lookback_win="not given"):
        self.seen_ = lookback_win
        return X


class _FitOnly:
    """A step without ``fit_transform``: ``fit`` hands back another object, whose ``transform``
    is used."""

    def __init__(self):
        self.other = _LookbackOnly()

    def get_params(self, deep=True):
        return {}

    def fit(self, X, y=None):
        return self.other

    def transform(self, X):
        return X


@pytest.mark.parametrize("cls", PIPELINES)
def test_scoring_pass_hands_each_step_what_it_declares(cls):
    X = np.arange(8.0).reshape(4, 2)
    declares_both, declares_lookback, declares_none = Recorder(), _LookbackOnly(), Flatten(
        feature_columns=[0], target_columns=[0], lookback_win=2, pred_win=0)
    fit_only = _FitOnly()
    pipeline = cls([("a", declares_both), ("b", declares_lookback), ("c", fit_only), ("d", declares_none),
                    ("m", Scorer())])
    pipeline._forward_fit_data_transformation(X)
    assert fit_only.other.seen_ == "not given"
    out = pipeline._forward_data_transformation(X, True, 3)
    assert declares_both.calls[-1][2:] == (True, 3)
    assert declares_lookback.seen_ == 3
    assert np.array_equal(out, [[0, 2], [2, 4], [4, 6]])
    assert (declares_both.calls[-1][1] is X) == (cls is RelationshipAD)
    # a pipeline of the final model alone passes the data through
    alone = cls([("m", Scorer())])
    assert (alone._forward_data_transformation(X, False, 0) is X) == (cls is RelationshipAD)
    assert np.array_equal(alone._forward_fit_data_transformation(X), X)


@pytest.mark.parametrize("cls, model", [(ReconstructAD, PCAReconstructor(3)),
                                        (RelationshipAD, Scorer(columns=[0, 1]))])
def test_fitted_pipelines_pickle_whole(cls, model):
    X = series(60)
    pipeline = cls([("flat", Flatten()), ("model", model)], feature_columns=[0, 1], target_columns=[0],
                   lookback_win=3, scoring_method="Chi-Square").fit(X)
    again = pickle.loads(pickle.dumps(pipeline))
    np.testing.assert_array_equal(again.anomaly_score(X[:10], prediction_type="sliding"),
                                  pipeline.anomaly_score(X[:10], prediction_type="sliding"))
