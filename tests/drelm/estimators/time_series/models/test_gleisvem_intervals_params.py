"""Prediction intervals, scoring, parameters, pickling, the text form and the transformation display
of the windowed pipeline estimator."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.metrics import mean_absolute_error
from sklearn.pipeline import make_pipeline

from divevi_ro_zera.deps.drelm.preprocessing.drazou import DifferenceFlatten, Flatten, NormalizedFlatten
from divevi_ro_zera.drelm.estimators.regression.plogreis import EnsembleRegressor
from divevi_ro_zera.drelm.estimators.time_series.models.gleisvem import DrelmTimeSeriesEstimator
from divevi_ro_zera.drelm.joint_optimizers.auto.sefreim import AutoRegression

pytestmark = pytest.mark.usefixtures("few_workers")

NAMED = ["steps", "feature_columns", "target_columns", "look_ahead_fcolumns", "lookback_win", "pred_win",
         "time_column", "init_time_optimization", "data_transformation_scheme", "multistep_prediction_strategy",
         "multistep_prediction_win", "multivariate_column_encoding", "store_lookback_history"]


@pytest.fixture
def fixed_leaders(monkeypatch):
    monkeypatch.setattr(AutoRegression, "get_leaders", lambda self, n: [make_pipeline(Ridge(alpha=0.5)),
                                                                        make_pipeline(LinearRegression())][:n])


@pytest.fixture
def ridge_leaders(monkeypatch):
    """Two regularised leaders: fits that stay well-conditioned on rows that sum to zero."""
    monkeypatch.setattr(AutoRegression, "get_leaders", lambda self, n: [make_pipeline(Ridge(alpha=0.5)),
                                                                        make_pipeline(Ridge(alpha=2.0))][:n])


def series(n=60, seed=0):
    rng = np.random.default_rng(seed)
    return (5 + np.sin(np.arange(n) / 4) + rng.normal(scale=0.1, size=n)).reshape(-1, 1)


def estimator(step_class=Flatten, regressor=None, lookback=3, **kwargs):
    step = step_class(feature_columns=[0], target_columns=[0], lookback_win=lookback)
    regressor = regressor if regressor is not None else EnsembleRegressor(n_leaders_for_ensemble=2,
                                                                          n_estimators_for_pred_interval=4)
    return DrelmTimeSeriesEstimator([("window", step), ("regressor", regressor)], [0], [0], lookback_win=lookback,
                                    **kwargs)


def test_intervals_need_an_ensemble(raises_message):
    with raises_message("DIVEVIROZERA0053E"):
        estimator(regressor=LinearRegression()).fit(series()).predict_proba(np.empty((0, 1)))
    with raises_message("DIVEVIROZERA0053E"):
        estimator(estimator=None).predict_proba(None)


# The reference takes the logarithm with np.log1p, the "log" scheme with log(1 + x): the two may differ in
# the last bit, and which inputs they differ on depends on the processor numpy dispatches to. The leaders
# are regularised so that such a difference stays a difference of rounding: a NormalizedFlatten row sums
# to zero, so an unregularised least-squares leader is singular there (its bagged members get
# coefficients of some 1e14 along the ones vector) and turns a last-bit change of a row into a change of
# its prediction in the second digit.
@pytest.mark.usefixtures("ridge_leaders")
@pytest.mark.parametrize("step_class", [Flatten, NormalizedFlatten])
def test_intervals_of_every_window_in_the_series_scale(step_class):
    X = series()
    model = estimator(step_class, data_transformation_scheme="log").fit(X)
    bounds = model.predict_proba(X[-5:])  # one zero row appended: 3 windows
    assert bounds.shape == (1, 3, 2)
    step = model.transformer_steps[0]
    extended = np.r_[X[-5:], [[0.0]]]
    rows, _ = step.transform(np.log1p(extended))
    band = model.estimator.predict_proba(rows).T
    lower, upper = band[0].reshape(-1, 1), band[1].reshape(-1, 1)
    if step_class is NormalizedFlatten:
        lower, upper = step.inverse_transform(lower), step.inverse_transform(upper)
    np.testing.assert_allclose(bounds[0, :, 0], np.expm1(lower[:, 0]), rtol=1e-12)
    np.testing.assert_allclose(bounds[0, :, 1], np.expm1(upper[:, 0]), rtol=1e-12)
    assert (bounds[0, :, 0] <= bounds[0, :, 1]).all()
    # With pred_win 0 nothing is appended: the step (still one step ahead) sees two windows in five rows.
    assert model.set_params(pred_win=0).predict_proba(X[-5:]).shape == (1, 2, 2)


@pytest.mark.usefixtures("fixed_leaders")
def test_recursive_intervals_roll_the_window():
    X = series()
    model = estimator(multistep_prediction_strategy="recursive", multistep_prediction_win=3).fit(X)
    counts = []
    original = DrelmTimeSeriesEstimator.predict_proba

    def counting(self, X):
        counts.append(getattr(self, "recursive_cnt", None))
        return original(self, X)

    DrelmTimeSeriesEstimator.predict_proba = counting
    try:
        bounds = model.predict_proba(X[-3:])
    finally:
        DrelmTimeSeriesEstimator.predict_proba = original
    assert counts == [None, 3, 2, 1] and not hasattr(model, "recursive_cnt")
    assert bounds.shape == (3, 1, 2)
    point = model.predict(X[-3:])
    assert ((bounds[:, 0, 0] <= point[:, 0] + 1e-9) & (point[:, 0] <= bounds[:, 0, 1] + 1e-9)).all()


@pytest.mark.usefixtures("fixed_leaders")
def test_interval_failures(raises_message):
    X = series()
    plain = estimator(regressor=EnsembleRegressor(n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1))
    plain.steps[-1][1].sefreim.best_estimator_so_far = LinearRegression()
    plain.fit(X)
    with raises_message("DIVEVIROZERA0052E") as info:
        plain.predict_proba(X)
    assert info.value.__cause__ is not None
    rolled = estimator(regressor=plain.estimator, multistep_prediction_strategy="recursive",
                       multistep_prediction_win=2).fit(X)
    with raises_message("DIVEVIROZERA0052E"):
        rolled.predict_proba(X[-3:])
    assert not hasattr(rolled, "recursive_cnt")  # a failed roll-out leaves no counter behind
    rolled.multistep_prediction_win = 0
    with pytest.raises(ValueError, match="multistep_prediction_win must be at least 1"):
        rolled.predict_proba(X[-3:])


def test_score_compares_in_the_fitted_scale():
    X = series()
    model = estimator(regressor=LinearRegression(), data_transformation_scheme="log").fit(X)
    rows, targets = model.transformer_steps[0].transform(np.log1p(X))
    expected = -mean_absolute_error(targets, model.estimator.predict(rows))
    assert model.score(X) == pytest.approx(expected, rel=1e-12)
    calls = []
    model.set_scoring(lambda *args, **kwargs: calls.append((len(args), kwargs)) or 0.5)
    assert model.score(X) == 0.5 and model.score(X, sample_weight=np.ones(57)) == 0.5
    assert calls[0] == (3, {}) and list(calls[1][1]) == ["sample_weight"]
    encoded = DrelmTimeSeriesEstimator(
        [("d", DifferenceFlatten(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=3)),
         ("lr", LinearRegression())], [0, 1], [0, 1], lookback_win=3, multivariate_column_encoding=True)
    table = np.column_stack([series(30), series(30, 1)])
    assert encoded.fit(table).score(table) <= 0  # the encoding columns are there when scoring too


def test_parameters_and_cloning():
    model = estimator(regressor=LinearRegression())
    params = model.get_params()
    assert set(params) == set(NAMED) | {"estimator"}
    assert set(model.get_params(deep=False)) == set(params) and params["estimator"] is None
    assert "DrelmTimeSeriesEstimator" in repr(model)
    twin = clone(model)
    assert twin.get_params()["lookback_win"] == 3 and twin.steps[0][1] is not model.steps[0][1]
    model.fit(series())
    fitted_twin = clone(model)
    assert type(fitted_twin.estimator) is LinearRegression and not hasattr(fitted_twin.estimator, "coef_")


def test_set_params_routing():
    window, final = Flatten(lookback_win=3), LinearRegression()
    model = DrelmTimeSeriesEstimator([("window", window), ("lr", final)], [0], [0], lookback_win=3)
    given = [1]
    assert model.set_params(window__lookback_win=given, lr__fit_intercept=False) is model
    assert window.lookback_win == [1] and window.lookback_win is not given and model.lookback_win == 3
    assert final.fit_intercept is False
    model.set_params(lookback_win=given)
    assert window.lookback_win is given and model.lookback_win == [1] and model.lookback_win is not given
    model.set_params(lookback_win_extra=4, unknown="x")
    assert window.lookback_win == 4 and model.lookback_win_extra == 4 and model.unknown == "x"
    new_steps = [("other", Flatten()), ("lr", LinearRegression())]
    model.set_params(steps=new_steps)
    assert model.steps[0][1] is not new_steps[0][1] and list(model.named_steps) == ["window", "lr"]
    model.set_params(attr="ignored")
    permissive = Permissive()
    clash = DrelmTimeSeriesEstimator([("a", permissive), ("a__x", Flatten()), ("lr", final)], [0], [0])
    with pytest.raises(KeyError):
        clash.set_params(a__x__lookback_win=2)
    assert permissive.received == {"x__lookback_win": 2}


class Permissive:
    def set_params(self, **params):
        self.received = params
        return self


def test_pickles_and_older_state():
    X = series()
    model = estimator(regressor=LinearRegression(), store_lookback_history=True).fit(X)
    restored = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(restored.predict(), model.predict())
    state = model.__getstate__()
    del state["look_ahead_fcolumns"]
    older = DrelmTimeSeriesEstimator.__new__(DrelmTimeSeriesEstimator)
    older.__setstate__(state)
    assert older.look_ahead_fcolumns is None and not older.is_exogenous_pipeline_


def test_text_form():
    model = estimator(regressor=LinearRegression())
    lines = str(model).split("\n")
    assert lines[0] == "DrelmTimeSeriesEstimator(data_transformation_scheme=None,"
    assert lines[-1] == "\t\t\t\ttime_column=-1)"
    assert [line.strip("\t").split("=")[0] for line in lines] == [
        "DrelmTimeSeriesEstimator(data_transformation_scheme"] + sorted(NAMED)[1:]
    assert all(line.startswith("\t\t\t\t") and line.endswith(",") for line in lines[1:-1])
    model.time_column = "t,\n"
    assert str(model).endswith("time_column=t)")
    assert str(estimator(regressor=LinearRegression(), multistep_prediction_win=4)) != str(model)


def test_display_of_transformations():
    X = series()
    model = estimator(regressor=LinearRegression(), data_transformation_scheme="sqrt")
    with pytest.raises(TypeError):
        model._display_transformations(X)
    model.fit(X)
    Xt, yt = model._display_transformations(X)
    rows, targets = Flatten(feature_columns=[0], target_columns=[0], lookback_win=3).fit_transform(np.sqrt(X))
    np.testing.assert_array_equal(Xt, rows)
    np.testing.assert_array_equal(yt, targets)
