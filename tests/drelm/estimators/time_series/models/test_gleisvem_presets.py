"""The flatten auto-ensembler presets: their steps, worker counts, search budgets, parameters and
names, and forecasts of the co2 series."""
import inspect

import numpy as np
import pytest
from sklearn.base import clone
from statsmodels.datasets import co2

from divevi_ro_zera.deps.drelm.preprocessing.drazou import (
    DifferenceFlatten, DifferenceFlattenX, Flatten, LocalizedFlatten, LocalizedFlattenX)
from divevi_ro_zera.deps.drelm.utils import platous
from divevi_ro_zera.drelm.estimators.regression.plogreis import EnsembleRegressor
from divevi_ro_zera.drelm.estimators.time_series.models import gleisvem
from divevi_ro_zera.drelm.estimators.time_series.models.gleisvem import (
    DifferenceFlattenAutoEnsembler, FlattenAutoEnsembler, LocalizedFlattenAutoEnsembler)

PRESETS = [FlattenAutoEnsembler, DifferenceFlattenAutoEnsembler, LocalizedFlattenAutoEnsembler]
REGRESSOR_KEYWORDS = ["dag_granularity", "total_execution_time", "execution_time_per_pipeline", "r_type",
                      "execution_platform", "n_leaders_for_ensemble", "n_estimators_for_pred_interval",
                      "max_samples_for_pred_interval", "ensemble_type", "n_jobs"]


@pytest.fixture
def regressor_calls(monkeypatch):
    calls = []

    def record(*args, **kwargs):
        assert not args
        calls.append(kwargs)
        return ("AutoEnsemble", EnsembleRegressor())
    monkeypatch.setattr(gleisvem, "prepare_regressor", record)
    return calls


@pytest.fixture
def eight_processors(monkeypatch):
    monkeypatch.setattr(platous, "cpu_count", lambda: 8)


def test_flatten_preset_steps(regressor_calls):
    model = FlattenAutoEnsembler([0], [0], 10, 1)
    (name, step), (regressor_name, regressor) = model.steps
    assert (name, type(step), regressor_name) == ("Flatten", Flatten, "AutoEnsemble")
    assert step.look_ahead_columns == [] and step.look_ahead_columns is model.look_ahead_fcolumns
    assert (step.feature_columns, step.target_columns, step.lookback_win, step.pred_win) == ([0], [0], 10, 1)
    assert not hasattr(model, "estimator")
    assert list(regressor_calls[0]) == REGRESSOR_KEYWORDS and regressor_calls[0]["r_type"] == "AutoEnsemble"
    assert FlattenAutoEnsembler([0], [0], 3, 1, multivariate_column_encoding=True).multivariate_column_encoding
    with pytest.raises(TypeError):
        FlattenAutoEnsembler([0], [0], 3, 1, steps=[])


@pytest.mark.parametrize("preset, plain, exogenous, name", [
    (DifferenceFlattenAutoEnsembler, DifferenceFlatten, DifferenceFlattenX, "DifferenceFlatten"),
    (LocalizedFlattenAutoEnsembler, LocalizedFlatten, LocalizedFlattenX, "LocalizedFlatten"),
])
@pytest.mark.parametrize("features, targets, ahead, exogenous_step", [
    ([0, 1], [1, 0], None, False),
    ([0, 1, 2], [0], None, True),
    ([0], [0], [1], True),
    ([0, 1], [0, 2], None, True),
    ([0], [0], None, False),
])
def test_per_column_preset_steps(regressor_calls, preset, plain, exogenous, name, features, targets, ahead,
                                 exogenous_step):
    model = preset(features, targets, 4, 2, look_ahead_fcolumns=ahead, multivariate_column_encoding=True)
    step_name, step = model.steps[0]
    assert step_name == name and type(step) is (exogenous if exogenous_step else plain)
    assert step.feature_columns is features and step.target_columns is targets
    if exogenous_step:
        assert step.look_ahead_columns == (ahead or [])
    assert model.multivariate_column_encoding is True and model.name() == preset.__name__
    assert list(regressor_calls[0]) == REGRESSOR_KEYWORDS


@pytest.mark.usefixtures("eight_processors", "regressor_calls")
@pytest.mark.parametrize("preset, targets, pred_win, n_jobs, expected", [
    (DifferenceFlattenAutoEnsembler, [0], 3, -1, 3),
    (DifferenceFlattenAutoEnsembler, [0], 12, -1, 7),
    (LocalizedFlattenAutoEnsembler, [0, 1], 12, -1, 7),
    (FlattenAutoEnsembler, [0, 1], 3, -1, 6),
    (FlattenAutoEnsembler, [0], 3, 0, 1),
    (DifferenceFlattenAutoEnsembler, [0], 3, -5, 1),
])
def test_worker_counts(preset, targets, pred_win, n_jobs, expected):
    model = preset(targets, targets, 4, pred_win, n_jobs=n_jobs)
    assert model.n_jobs == expected


@pytest.mark.parametrize("preset, targets, pred_win, times", [
    (FlattenAutoEnsembler, 20, 100, (4, 2)),
    (FlattenAutoEnsembler, 19, 100, (2, 1)),
    (FlattenAutoEnsembler, 20, 99, (2, 1)),
    (DifferenceFlattenAutoEnsembler, 20, 100, (2, 1)),
])
def test_search_budget_of_large_problems(regressor_calls, preset, targets, pred_win, times):
    columns = list(range(targets))
    model = preset(columns, columns, 4, pred_win)
    assert (model.total_execution_time, model.execution_time_per_pipeline) == times
    call = regressor_calls[0]
    assert (call["total_execution_time"], call["execution_time_per_pipeline"]) == times
    # The parameters are those given, so a clone has the same budget and is built without complaint.
    twin = clone(model)
    assert (twin.total_execution_time, twin.execution_time_per_pipeline) == times
    assert twin.get_params()["total_execution_time"] == 2


def test_preset_parameters_and_names(regressor_calls):
    model = DifferenceFlattenAutoEnsembler([0], [0], 4, 2, dag_granularity="tiny")
    regressor = model.steps[1][1]
    assert model.set_params(n_jobs=4) is model and model.n_jobs == 4 and model.steps[1][1] is regressor
    model.set_params(attr="anything", lookback_win=3)
    assert model.lookback_win == 3 and model.steps[0][1].lookback_win == 3
    assert model.set_params() is model
    params = model.get_params()
    assert "steps" not in params and params["multivariate_column_encoding"] is False and params["estimator"] is None
    text = str(model)
    assert text.startswith("DifferenceFlattenAutoEnsembler(dag_granularity=tiny,") and text.count("\n") == 20
    assert str(FlattenAutoEnsembler([0], [0], 4, 1)).count("\n") == 19
    with pytest.raises(TypeError):
        model.name("extra")
    for preset in PRESETS:
        assert preset([0], [0], 4, 1).name() == preset.__name__


@pytest.fixture(scope="module")
def co2_weeks():
    y = co2.load_pandas().data["co2"].interpolate().to_numpy()
    return y[-260:].reshape(-1, 1)


@pytest.mark.usefixtures("few_workers")
@pytest.mark.parametrize("preset", PRESETS)
def test_presets_forecast_co2(preset, co2_weeks):
    train, actual = co2_weeks[:-4], co2_weeks[-4:, 0]
    model = preset([0], [0], 12, 1, dag_granularity="tiny", total_execution_time=0.5,
                   execution_time_per_pipeline=0.2, n_leaders_for_ensemble=2, n_estimators_for_pred_interval=5,
                   multistep_prediction_strategy="recursive", multistep_prediction_win=4, store_lookback_history=True)
    model.fit(train)
    forecast = model.predict()
    assert forecast.shape == (4, 1)
    assert np.abs(forecast[:, 0] - actual).mean() < 1.0  # ppm; the weekly noise is a few tenths
    bounds = model.predict_proba(train[-12:])
    assert bounds.shape == (4, 1, 2) and (bounds[:, 0, 0] <= bounds[:, 0, 1]).all()
    assert isinstance(model.estimator, EnsembleRegressor)
    sliding = model.predict(train, prediction_type="sliding_window")
    assert np.abs(sliding[12:, 0] - train[12:, 0]).mean() < 1.0


@pytest.mark.parametrize("preset", PRESETS)
def test_built_from_every_keyword_with_no_estimator(regressor_calls, preset, raises_message):
    """As the operator layer builds a preset: every keyword, look-ahead columns as a list and an
    ``estimator`` of None, which the first fit replaces by the regressor step."""
    keywords = {name: parameter.default for name, parameter in inspect.signature(preset).parameters.items()
                if name != "kwarg"}
    keywords.update(feature_columns=[0], target_columns=[0], lookback_win=10, pred_win=1, look_ahead_fcolumns=[],
                    estimator=None)
    model = preset(**keywords)
    assert model.estimator is None and model.get_params()["estimator"] is None
    with raises_message("DIVEVIROZERA0053E"):
        model.predict_proba(None)
    with pytest.raises(TypeError):
        model.predict(None, other=1)
    model._init_transformer_and_estimator()
    assert model.estimator is model.steps[1][1]
