"""Step lists of the windowed pipeline estimator: validation, the split into transformers and the
final estimator, exogenous flags, column re-indexing (also of its window steps) and per-column
lookback lists."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps.drelm.preprocessing.drazou import (
    DifferenceFlatten, DifferenceFlattenX, DivisionFlatten, Flatten, LocalizedFlatten, LocalizedFlattenX,
    NormalizedFlatten, NormalizedFlattenX, SummaryStatistics)
from divevi_ro_zera.drelm.estimators.time_series.models.gleisvem import (
    DrelmTimeSeriesEstimator, LocalizedFlattenAutoEnsembler)
from divevi_ro_zera.sklearn.gagum import QuenloTSPipeline


class Recorder:
    """A step that records the column lists it is handed."""

    def __init__(self):
        self.calls = []

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        self.calls.append((target_columns, feature_columns))


def estimator(steps=None, feature_columns=(0,), target_columns=(0,), **kwargs):
    steps = steps or [("flatten", Flatten(feature_columns=[0], target_columns=[0], lookback_win=3)),
                      ("lr", LinearRegression())]
    return DrelmTimeSeriesEstimator(steps, list(feature_columns), list(target_columns), **kwargs)


def test_named_steps_and_setters():
    a, b, c = Flatten(), StandardScaler(), LinearRegression()
    model = estimator([("a", a), ("b", b), ("a", c)])
    assert list(model.named_steps.items()) == [("a", c), ("b", b)]
    assert model.set_scoring("r2") is model and model.scoring == "r2"
    assert model.set_cross_validation(None) is model and model.cv is None


def test_init_splits_steps_and_takes_the_estimator(raises_message):
    t1, t2, final = Recorder(), StandardScaler(), LinearRegression()
    model = estimator([("t1", t1), ("t2", t2), ("lr", final)])
    model._init_transformer_and_estimator()
    assert model.transformer_steps == [t1, t2] and model.estimator is final
    assert t1.calls == [([0], [0])]  # a non-exogenous pipeline pushes its own columns into its steps
    with raises_message("DIVEVIROZERA0043E"):
        estimator([("only", "not an estimator")])._init_transformer_and_estimator()
    broken = estimator([("t", t1), ("x", StandardScaler())])
    with raises_message("DIVEVIROZERA0044E"):
        broken._init_transformer_and_estimator()
    assert broken.transformer_steps is None and not hasattr(broken, "estimator")
    with pytest.raises(IndexError):
        estimator([])._validate_steps([])


def test_exogenous_pipeline_keeps_its_step_columns():
    step = Recorder()
    model = estimator([("t", step), ("lr", LinearRegression())], feature_columns=[0, 1], target_columns=[0])
    model._init_transformer_and_estimator()
    assert step.calls == [] and (model.feature_columns, model.target_columns) == ([0, 1], [0])


def test_kept_estimator_under_time_optimization():
    given, last = LinearRegression(), LinearRegression()
    model = estimator([("t", Recorder()), ("lr", last)], init_time_optimization=True, estimator=given)
    model._init_transformer_and_estimator()
    assert model.estimator is given
    model.init_time_optimization = False
    model._init_transformer_and_estimator()
    assert model.estimator is last
    # Nothing settled yet (no estimator, or None as the operators pass it): the last step serves.
    fresh = estimator([("t", Recorder()), ("lr", last)], init_time_optimization=True, estimator=None)
    fresh._init_transformer_and_estimator()
    assert fresh.estimator is last


@pytest.mark.parametrize("features, targets, ahead, exogenous, future", [
    ([1, 0], [0, 1], [], False, False),
    ([1, 0], [0, 1], [2], True, True),
    ([0, 1], [0], [], True, False),
    ([], [], [], True, False),
    ([0, 1], [0], None, False, False),  # restored from a pickle made before look-ahead columns existed
])
def test_exogenous_flags(features, targets, ahead, exogenous, future):
    model = estimator(feature_columns=features, target_columns=targets)
    model.look_ahead_fcolumns = ahead
    assert (model.is_exogenous_pipeline_, model.is_future_exogenous_pipeline_) == (exogenous, future)


def test_adjust_indices():
    step = Recorder()
    model = estimator([("t", step), ("lr", LinearRegression())], feature_columns=[3], target_columns=[3])
    targets, features = [0], [0]
    assert model._adjust_indices(target_columns=targets, feature_columns=features) is None
    assert model.target_columns is targets and model.feature_columns is features and step.calls == []
    model._init_transformer_and_estimator()
    model._adjust_indices()
    assert (model.target_columns, model.feature_columns) == ([], []) and step.calls[-1] == ([], [])
    with pytest.raises(RuntimeError, match="^Should not call adjust_indices on an exogenous pipeline$"):
        model._adjust_indices([1], [1])
    assert model.target_columns == []


def test_per_column_presets_hand_the_targets_as_feature_columns():
    model = LocalizedFlattenAutoEnsembler([0], [0], 3, 1, dag_granularity="tiny")
    step = Recorder()
    model.transformer_steps = [step]
    model._adjust_indices(target_columns=[0], feature_columns=[0, 1])
    assert step.calls == [([0], [0])] and model.feature_columns == [0, 1] and model.is_exogenous_pipeline_


@pytest.mark.parametrize("step", [
    Flatten(feature_columns=[3, 5], target_columns=[3, 5]),
    NormalizedFlatten(feature_columns=[3, 5], target_columns=[3, 5]),
    DifferenceFlatten(feature_columns=[3, 5], target_columns=[3, 5]),
    LocalizedFlatten(feature_columns=[3, 5], target_columns=[3, 5]),
    DivisionFlatten(feature_columns=[3, 5], target_columns=[3, 5]),
    DifferenceFlattenX(feature_columns=[3, 5, 6], target_columns=[3, 5]),
    LocalizedFlattenX(feature_columns=[3, 5, 6], target_columns=[3, 5]),
    NormalizedFlattenX(feature_columns=[3, 5, 6], target_columns=[3, 5]),
])
def test_window_steps_take_renumbered_columns(step):
    targets, features = [0, 1], [0, 1]
    step._adjust_indices(target_columns=targets, feature_columns=features)
    assert step.target_columns is targets and step.feature_columns is features
    step._adjust_indices()
    assert (step.target_columns, step.feature_columns) == ([], [])
    assert not hasattr(SummaryStatistics(), "_adjust_indices")


def test_pipeline_renumbering_reaches_the_window_step():
    """A pipeline that keeps only the target columns renumbers them; the estimator's window step then
    windows the kept columns (before, it kept the old column numbers and windowed the wrong ones)."""
    rng = np.random.default_rng(3)
    table = rng.normal(size=(40, 6)).cumsum(axis=0)
    model = DrelmTimeSeriesEstimator(
        [("flatten", Flatten(feature_columns=[3, 5], target_columns=[3, 5], lookback_win=4)),
         ("lr", LinearRegression())], [3, 5], [3, 5], lookback_win=4)
    pipeline = QuenloTSPipeline([("model", model)])
    pipeline._adjust_indices(target_columns=[0, 1], feature_columns=[0, 1])
    kept = table[:, [3, 5]]
    pipeline.fit(kept)
    reference = DrelmTimeSeriesEstimator(
        [("flatten", Flatten(feature_columns=[3, 5], target_columns=[3, 5], lookback_win=4)),
         ("lr", LinearRegression())], [3, 5], [3, 5], lookback_win=4).fit(table)
    np.testing.assert_allclose(pipeline.predict(kept), reference.predict(table), rtol=1e-12)
    assert model.steps[0][1].feature_columns == [0, 1]


@pytest.mark.parametrize("lookback, expected", [
    ([10, -1, 5], ([3, 5], [10, 5], [4])),
    ([10, 5], ([3, 4], [10, 5], [])),
    (10, ([3, 4, 5], 10, [])),
])
def test_reset_feature_columns_and_lookback(lookback, expected):
    model = estimator()
    assert model._reset_fc_cols_and_lookback([3, 4, 5], [3], lookback, 1) == expected
    with pytest.raises(AssertionError, match="feature col should not be part of target col."):
        model._reset_fc_cols_and_lookback([3, 4], [3, 4], [1, -1], 1)
