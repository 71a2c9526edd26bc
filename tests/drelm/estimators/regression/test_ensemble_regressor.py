import inspect
import logging
import time
from abc import ABC

import numpy as np
import pytest
from sklearn.base import RegressorMixin, clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.model_selection import cross_val_score
from sklearn.neighbors import KNeighborsRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.drelm.estimators.regression.plogreis import DrelmEnsemble, EnsembleRegressor
from divevi_ro_zera.drelm.joint_optimizers.auto.sefreim import AutoRegression

pytestmark = pytest.mark.usefixtures("few_workers")

PARAMETERS = {
    "level": "default", "save_prefix": "sefreim_output_", "execution_platform": "spark_node_random_search", "cv": 5,
    "scoring": None, "stages": None, "execution_time_per_pipeline": 2,
    "num_options_per_pipeline_for_random_search": 10, "num_option_per_pipeline_for_intelligent_search": 30,
    "total_execution_time": 10, "param_grid": None, "n_estimators_for_pred_interval": 30,
    "bootstrap_for_pred_interval": True, "prediction_percentile": 95, "aggr_type_for_pred_interval": "median",
    "n_leaders_for_ensemble": 5, "max_samples_for_pred_interval": 1.0, "ensemble_type": "voting",
}
SEARCH_SETTINGS = list(PARAMETERS)[:11]


@pytest.fixture
def data():
    rng = np.random.default_rng(11)
    X = rng.normal(size=(80, 3))
    return X, X @ [1.0, -3.0, 0.5] + np.sin(X[:, 0]) + rng.normal(scale=0.2, size=80)


@pytest.fixture
def fits(monkeypatch):
    """Record the ensemble fits the regressor asks of its shell."""
    calls = []
    for kind in ("voting", "stacked"):
        def record(self, X, y, *args, _kind=kind, **kwargs):
            calls.append((_kind, args, kwargs))
            return self
        monkeypatch.setattr(AutoRegression, f"fit_{kind}_ensemble", record)
    return calls


@pytest.fixture
def fixed_leaders(monkeypatch):
    monkeypatch.setattr(AutoRegression, "get_leaders", lambda self, n: [
        make_pipeline(StandardScaler(), Ridge()), make_pipeline(KNeighborsRegressor(4))][:n])


def test_class_shape_and_defaults():
    assert EnsembleRegressor.__mro__[1:4] == (EnsembleRegressor.__mro__[1], RegressorMixin, DrelmEnsemble)
    assert DrelmEnsemble.__bases__ == (ABC,) and not DrelmEnsemble.__dict__.get("__doc__")
    assert list(inspect.signature(EnsembleRegressor).parameters)[:18] == list(PARAMETERS)
    model = EnsembleRegressor()
    params = model.get_params()
    assert params.pop("sefreim") is model.sefreim and params == PARAMETERS
    shell = model.sefreim
    assert isinstance(shell, AutoRegression)
    assert {name: getattr(shell, name) for name in SEARCH_SETTINGS} == {n: PARAMETERS[n] for n in SEARCH_SETTINGS}
    assert shell.execution_round == 1 and shell.best_estimator_so_far is None


def test_search_settings_reach_the_shell_once():
    model = EnsembleRegressor(level="x", cv=3, stages=[[Ridge()]], total_execution_time=4, execution_round=9,
                              best_estimator_so_far=Ridge())
    assert (model.sefreim.level, model.sefreim.cv, model.sefreim.total_execution_time) == ("x", 3, 4)
    assert model.sefreim.execution_round == 1 and model.sefreim.best_estimator_so_far is None  # extras stay here
    assert not hasattr(model, "execution_round")
    model.set_params(cv=7, total_execution_time=1)
    assert (model.cv, model.sefreim.cv, model.sefreim.total_execution_time) == (7, 3, 4)


def test_rebuilding_from_parameters_keeps_or_clones_the_shell():
    shell = AutoRegression(cv=2)
    model = EnsembleRegressor(n_leaders_for_ensemble=2, sefreim=shell)
    assert model.sefreim is shell
    rebuilt = EnsembleRegressor(**model.get_params(deep=False))
    assert rebuilt.sefreim is shell and rebuilt.n_leaders_for_ensemble == 2
    copy = clone(model)
    assert copy.sefreim is not shell and copy.sefreim.cv == 2 and copy.n_leaders_for_ensemble == 2
    assert "sefreim" in model.get_params(deep=True)
    assert not any(key.startswith("sefreim__") for key in model.get_params(deep=True))


@pytest.mark.parametrize("leaders, members, ensemble_type, kind", [
    (5, 30, "voting", "voting"), (1, 30, "voting", "voting"), (5, 1, "voting", "voting"),
    (3, 4, "stacked", "stacked"), (3, 4, "Voting", "stacked"), (2.0, 1.0, "anything", "stacked"),
])
def test_ensemble_mode_routes_to_the_shell(data, fits, leaders, members, ensemble_type, kind):
    X, y = data
    model = EnsembleRegressor(n_leaders_for_ensemble=leaders, n_estimators_for_pred_interval=members,
                              ensemble_type=ensemble_type, aggr_type_for_pred_interval="mean",
                              bootstrap_for_pred_interval=False)
    assert model.fit(X, y) is model
    assert fits == [(kind, (leaders,), dict(n_estimators=members, aggr_type="mean", bootstrap=False,
                                           max_samples=1.0))]


@pytest.mark.parametrize("max_samples, rows, handed", [
    (100, 80, 1.0), (100, 120, 100), (80, 80, 80), (0.5, 80, 0.5), (np.int64(40), 80, np.int64(40)), (True, 80, True),
    ("all", 80, "all"),
])
def test_sample_size_handed_to_the_bagging(fits, max_samples, rows, handed):
    X = np.zeros((rows, 2))
    EnsembleRegressor(max_samples_for_pred_interval=max_samples).fit(X, np.zeros(rows))
    got = fits[0][2]["max_samples"]
    assert got == handed and type(got) is type(handed)


def test_plain_mode(data, raises_message):
    X, y = data
    plain = EnsembleRegressor(n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1.0)
    with raises_message("DIVEVIROZERA0016E"):
        plain.fit(X, y)
    assert plain.predict(X) is None
    with raises_message("DIVEVIROZERA0052E"):
        plain.predict_proba(X)
    best = make_pipeline(StandardScaler(), LinearRegression())
    served = EnsembleRegressor(n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1,
                               sefreim=AutoRegression(best_estimator_so_far=best))
    assert served.fit(X, y) is served and served.sefreim.best_estimator_so_far is best
    np.testing.assert_allclose(served.predict(X), LinearRegression().fit(X, y).predict(X))


@pytest.mark.parametrize("ensemble_type, code", [("voting", "DIVEVIROZERA0015E"), ("stacked", "DIVEVIROZERA0014E")])
def test_ensemble_mode_before_fit(data, raises_message, ensemble_type, code):
    X, _ = data
    model = EnsembleRegressor(ensemble_type=ensemble_type)
    for operation in (model.predict, model.predict_proba):
        with raises_message(code, kind=NotFittedError):
            operation(X)


@pytest.mark.parametrize("ensemble_type", ["voting", "stacked"])
def test_predictions_and_intervals_are_the_shells(data, fixed_leaders, ensemble_type):
    X, y = data
    model = EnsembleRegressor(n_leaders_for_ensemble=2, n_estimators_for_pred_interval=6, prediction_percentile=80,
                              ensemble_type=ensemble_type).fit(X[:60], y[:60])
    shell = model.sefreim
    X_new = X[60:]
    if ensemble_type == "voting":
        point, band = shell.predict_voting_ensemble(X_new), shell.predict_voting_ensemble_interval(X_new, 80)
    else:
        point, band = shell.predict_stacked_ensemble(X_new), shell.predict_stacked_ensemble_interval(X_new, 80)
    np.testing.assert_array_equal(model.predict(X_new), point)
    np.testing.assert_array_equal(model.predict_proba(X_new), band)
    assert band.shape == (20, 2) and np.all(band[:, 0] <= band[:, 1])
    model.prediction_percentile = 100  # read at call time
    assert np.all(model.predict_proba(X_new)[:, 1] >= band[:, 1])


def test_several_targets_give_one_band_per_target(data, fixed_leaders):
    X, y = data
    Y = np.column_stack([y, -2 * y])
    model = EnsembleRegressor(n_leaders_for_ensemble=2, n_estimators_for_pred_interval=5).fit(X, Y)
    assert model.predict(X[:9]).shape == (9, 2)
    band = model.predict_proba(X[:9])
    assert band.shape == (2, 9, 2)
    lower, upper = band.T  # the layout the windowed estimator reads: bounds first
    assert lower.shape == (9, 2) and np.all(lower <= upper)


def test_search_end_to_end_with_a_small_stage_list(data):
    X, y = data
    regressors = [Ridge(), KNeighborsRegressor(5), LinearRegression()]
    model = EnsembleRegressor(stages=[[StandardScaler()], regressors], cv=3, n_leaders_for_ensemble=2,
                              n_estimators_for_pred_interval=8, ensemble_type="stacked",
                              total_execution_time=2).fit(X[:60], y[:60])
    (_, stack), = model.sefreim.stacked_ensemble_estimator.base_model[0].steps
    means = [cross_val_score(make_pipeline(StandardScaler(), r), X[:60], y[:60], cv=3,
                             scoring="neg_mean_squared_error").mean() for r in regressors]
    best_two = [type(regressors[i]).__name__.lower() for i in np.argsort(means)[::-1][:2]]
    assert [p.steps[-1][0] for p in stack.base_models] == best_two
    assert model.score(X[60:], y[60:]) > 0.9


class SlowRidge(Ridge):
    def fit(self, X, y, sample_weight=None):
        time.sleep(0.02)
        return super().fit(X, y, sample_weight)


def test_fits_log_their_start_progress_and_end(data, monkeypatch, caplog):
    from divevi_ro_zera.utils import progress
    X, y = data
    monkeypatch.setattr(progress, "HEARTBEAT_SECONDS", 0.05)
    monkeypatch.setattr(AutoRegression, "get_leaders", lambda self, n: [make_pipeline(SlowRidge())] * n)
    name = "divevi_ro_zera.drelm.estimators.regression.plogreis"
    with caplog.at_level(logging.INFO, logger=name):
        EnsembleRegressor(n_leaders_for_ensemble=2, n_estimators_for_pred_interval=4,
                          ensemble_type="stacked").fit(X, y)
        best = make_pipeline(LinearRegression())
        EnsembleRegressor(n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1,
                          sefreim=AutoRegression(best_estimator_so_far=best)).fit(X, y)
    lines = [record.getMessage() for record in caplog.records if record.name == name]
    stacked = "EnsembleRegressor fit of a stacked ensemble (2 leaders, 4 bagged members): "
    plain = "EnsembleRegressor fit of the best pipeline: "
    end = [line.startswith(stacked + "finished (") for line in lines].index(True)
    assert lines[0] == stacked + "started" and lines[end + 1:-1] == [plain + "started"]
    assert all(line.startswith(stacked + "still running after ") for line in lines[1:end]) and end > 1
    assert lines[-1].startswith(plain + "finished (")
