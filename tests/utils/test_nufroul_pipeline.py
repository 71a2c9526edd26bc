"""The product pipeline: construction, unpickling of older states, column indices and fit."""
import logging
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import Ridge

from divevi_ro_zera.transforms.imputers import previous
from divevi_ro_zera.utils.nufroul import TSPipeline
from divevi_ro_zera.utils.score import Score
from product_pipeline_doubles import Recorder

LOGGER = "divevi_ro_zera.utils.nufroul"


def pipeline(targets, features=None, horizon=1, step=None, **kwargs):
    step = step if step is not None else Recorder(prediction_horizon=horizon)
    return TSPipeline([("model", step)], targets, features, horizon, **kwargs)


# --- construction -------------------------------------------------------------------------------

@pytest.mark.parametrize("targets, features, expected_targets, expected_features, exogenous", [
    ([2, 5], [5, 2], [0, 1], [0, 1], False),
    ([3], -1, [0], [0], False),
    ([0], None, [0], [], True),
    ([0], [], [0], [], True),
    (None, None, [], [], False),
    ([1, 1], [1], [0, 1], [0, 1], False),
    ([0], [0, 1], [0], [0, 1], True),
])
def test_construction_columns(targets, features, expected_targets, expected_features, exogenous):
    p = pipeline(targets, features)
    assert (p.target_columns, p.feature_columns, p.is_exogenous_pipeline_) == \
        (expected_targets, expected_features, exogenous)
    if exogenous and features:
        assert p.target_columns is targets and p.feature_columns is features
    if not exogenous:
        p.target_columns.append(9)
        assert p.feature_columns == expected_features  # a separate list


def test_construction_attributes():
    state = np.array([1.0, 2.0])
    p = pipeline([0], [0, 1, 2], 4, exogenous_state_=state, feature_columns_names=["a", "b", "c"],
                 memory=None, verbose=False)
    assert p.prediction_horizon == 4 and p.exogenous_state_ is state and p.future_exogenous_cache_ is None
    assert p.feature_columns_names == ["a", "b", "c"] and p.verbose is False
    assert pipeline([0]).feature_columns_names is None and pipeline([0]).exogenous_state_ is None
    model, other = pipeline([0]).default_exogenous_model_, pipeline([0]).default_exogenous_model_
    assert type(model) is previous and model is not other
    assert model.interpolator_type == "prev" and model.default_value == 0
    with pytest.raises(TypeError):
        TSPipeline([("model", Recorder())])
    with pytest.raises(TypeError):
        TSPipeline([("model", Recorder())], [0], [0], 1, None, "extra")
    with pytest.raises(TypeError):
        pipeline([0], unknown=1)


# --- unpickling ---------------------------------------------------------------------------------

def older(p, *missing):
    for name in missing:
        delattr(p, name)
    return pickle.loads(pickle.dumps(p))


def test_current_state_is_kept_and_the_exogenous_state_added(caplog):
    p = pipeline([0], [0, 1], 3)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        q = older(p, "exogenous_state_")
    assert caplog.records == [] and q.exogenous_state_ is None
    assert (q.target_columns, q.feature_columns, q.is_exogenous_pipeline_) == ([0], [0, 1], True)


def test_older_state_is_completed_from_its_steps(caplog):
    step = Recorder(target_columns=[1], prediction_horizon=3)
    p = pipeline([4], [4], 1, step=step)
    p.target_columns = [4]
    with caplog.at_level(logging.INFO, logger=LOGGER):
        q = older(p, "is_exogenous_pipeline_", "feature_columns", "prediction_horizon", "exogenous_state_")
    assert q.is_exogenous_pipeline_ is False and q.target_columns == [4]
    assert q.feature_columns == [1] and q.prediction_horizon == 3 and q.exogenous_state_ is None
    assert [r.getMessage() for r in caplog.records] == [
        "Inferring parameters",
        "{'feature_columns': [1],\n 'is_exogenous_pipeline_': False,\n 'prediction_horizon': 3,\n"
        " 'target_columns': [1]}"]


def test_older_state_without_target_columns_gets_empty_lists(caplog):
    p = pipeline([0], step=Ridge())
    with caplog.at_level(logging.INFO, logger=LOGGER):
        q = older(p, "is_exogenous_pipeline_", "feature_columns", "target_columns")
    assert (q.feature_columns, q.target_columns, q.prediction_horizon) == ([], [], 1)
    assert q.feature_columns is not q.target_columns
    assert [(r.levelname, r.getMessage()) for r in caplog.records][:2] == [
        ("INFO", "Inferring parameters"), ("WARNING", "Encounter an issue inferring parameters")]


def test_older_file_loaded_by_score_is_completed(tmp_path):
    p = pipeline([0], [0], 2, step=Recorder(prediction_horizon=2)).fit(np.arange(12.0).reshape(6, 2))
    expected = p.predict()
    path = tmp_path / "old.gz"
    assert Score.save(older(p, "is_exogenous_pipeline_", "exogenous_state_", "feature_columns_names"), str(path))
    q = Score.load(str(path))
    assert q.is_exogenous_pipeline_ is False and q.exogenous_state_ is None
    assert np.array_equal(q.predict(), expected) and np.array_equal(q.predict(np.ones((2, 1))), [[2.0], [3.0]])


# --- column indices -----------------------------------------------------------------------------

def test_exogenous_indices():
    assert pipeline([0], [0, 3, 4, 3])._get_exogenous_indices() == [3, 4, 3]
    assert pipeline([1, 2], [2, 1])._get_exogenous_indices() == []
    assert pipeline([0])._get_exogenous_indices() == []


def test_remove_exogenous_features():
    X = np.arange(15.0).reshape(3, 5)
    p = pipeline([2, 0], [2, 0, 1])
    assert p._remove_exogenous_features(None) is None
    assert np.array_equal(p._remove_exogenous_features(X), X[:, [2, 0]])


def test_remove_unused_features():
    p = pipeline([0], [0, 1, 2], feature_columns_names=["c", "a", "b"])
    wide = pd.DataFrame(np.arange(8.0).reshape(2, 4), columns=["a", "b", "c", "d"])
    assert list(p._remove_unused_features(wide).columns) == ["c", "a", "b"]
    narrow = pd.DataFrame(np.zeros((2, 3)), columns=["x", "y", "z"])
    assert p._remove_unused_features(narrow) is narrow
    array = np.zeros((2, 7))
    assert p._remove_unused_features(array) is array
    with pytest.raises(KeyError):
        p._remove_unused_features(pd.DataFrame(np.zeros((2, 4)), columns=list("wxyz")))
    # without names (an older pickle, or a pipeline not fitted yet) every input stays as it is
    unnamed = pipeline([0])
    assert unnamed._remove_unused_features(wide) is wide
    del unnamed.feature_columns_names
    assert unnamed._remove_unused_features(wide) is wide


def test_adjust_indices_reaches_every_step_that_takes_it():
    first, last = Recorder(), Recorder()
    plain = Ridge()
    plain._adjust_indices = "not callable"
    p = TSPipeline([("a", first), ("plain", plain), ("b", last)], [3], -1)
    p._adjust_indices()
    assert p.target_columns == [] and p.feature_columns == []
    assert first.calls == last.calls == [("adjust", [], [], {})]
    targets, features = [0, 1], [0, 1]
    p._adjust_indices(targets, features)
    assert p.target_columns is targets and p.feature_columns is features
    assert last.calls[-1][1] is targets and last.calls[-1][2] is features


def test_adjust_indices_refusals():
    p = pipeline([0], [0, 1])
    with pytest.raises(RuntimeError, match="^Should not call adjust_indices on an exogenous pipeline$"):
        p._adjust_indices([5], [5])
    assert p.target_columns == [0] and p.steps[0][1].calls == []

    class Refusing(Recorder):
        def _adjust_indices(self, target_columns=None, feature_columns=None):
            raise RuntimeError("Should not call adjust_indices on an exogenous pipeline")
    first = Recorder()
    q = TSPipeline([("a", first), ("b", Refusing())], [0])
    q.is_exogenous_pipeline_ = False
    with pytest.raises(RuntimeError):
        q._adjust_indices([1], [1])
    assert q.target_columns == [1] and first.target_columns == [1]


# --- fit ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("X", [None, [[1.0, 2.0]], pd.DataFrame(np.zeros((3, 2)))])
def test_fit_accepts_only_arrays(X, raises_message):
    p = pipeline([0], [0])
    with raises_message("DIVEVIROZERA0019E", kind=ValueError):
        p.fit(X)
    assert p.feature_columns_names is None and p.steps[0][1].calls == []
    with pytest.raises(IndexError):
        p.fit(np.zeros(4))


@pytest.mark.parametrize("given, width, expected", [
    (None, 5, ["0", "1", "2", "3", "4"]),
    (["a", "b", "c"], 3, ["a", "b", "c"]),
    (["a", "b"], 3, ["0", "1", "2"]),
])
def test_fit_records_column_names(given, width, expected):
    p = pipeline([0], [0], feature_columns_names=given).fit(np.ones((6, width)))
    assert p.feature_columns_names == expected


def test_fit_of_a_pipeline_on_its_targets():
    X = np.arange(24.0).reshape(6, 4)
    p = pipeline([3, 1], [1, 3], 2)
    step = p.steps[0][1]
    assert p.fit(X, model__weight=3) is p
    assert [c[0] for c in step.calls] == ["adjust", "fit"]
    assert step.calls[0][1] is p.target_columns and step.calls[0][2] is p.feature_columns
    assert np.array_equal(step.calls[1][1], X[:, [3, 1]])  # the given targets, renumbered 0 and 1 for the steps
    assert p.target_columns == [0, 1] and p.input_target_columns_ == [3, 1]
    assert step.calls[1][3] == {"weight": 3, "y": None}
    assert p.feature_columns_names == ["0", "1", "2", "3"] and p.exogenous_state_ is None


@pytest.mark.parametrize("targets, width, fitted_on", [
    ([3, 1], 4, [3, 1]),    # the whole input: cut at the given columns
    ([1, 0], 2, [1, 0]),
])
def test_fit_cuts_at_the_given_target_columns(targets, width, fitted_on):
    X = np.arange(6.0 * width).reshape(6, width)
    p = pipeline(targets, targets, 1)
    p.fit(X)
    assert np.array_equal(p.steps[0][1].calls[-1][1], X[:, fitted_on])


def test_fit_of_an_exogenous_pipeline_keeps_the_state_first():
    X = np.array([[1.0, 10.0, 100.0], [2.0, np.nan, 200.0], [3.0, np.nan, np.nan]])
    step = Recorder(target_columns=[0], feature_columns=[0, 1, 2])
    p = pipeline([0], [0, 1, 2], step=step).fit(X, y=np.ones(3))
    assert [c[0] for c in step.calls] == ["fit"]
    assert np.array_equal(step.calls[0][1], X, equal_nan=True) and step.calls[0][3]["y"].tolist() == [1, 1, 1]
    assert p.exogenous_state_.tolist() == [10.0, 200.0]

    class Failing(Recorder):
        def fit(self, X, y=None):
            raise ArithmeticError("step")
    q = pipeline([0], [0, 2], step=Failing())
    with pytest.raises(ArithmeticError, match="step"):
        q.fit(X)
    assert q.exogenous_state_.tolist() == [200.0] and q.feature_columns_names == ["0", "1", "2"]
