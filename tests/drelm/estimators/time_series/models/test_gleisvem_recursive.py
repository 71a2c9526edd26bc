"""Recursive and multi-output multi-step predictions of the windowed pipeline estimator: the
lockstep roll of every window against a window-by-window roll-out, the worker-pool road, and the
strategies' refusals."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, Ridge

from divevi_ro_zera.deps.drelm.preprocessing.drazou import (
    DifferenceFlatten, DifferenceNormalizedFlatten, DivisionFlatten, Flatten, LocalizedFlatten, NormalizedFlatten)
from divevi_ro_zera.drelm.estimators.time_series.models import _windowed_pipeline, gleisvem
from divevi_ro_zera.drelm.estimators.time_series.models.gleisvem import DrelmTimeSeriesEstimator

SCHEMES = [None, "log", "sqrt", "reciprocal", "anscombe", "fisher", "mean_division", "mean_substraction",
           "mean_division_log", "mean_substraction_log"]


def table(n=24, seed=3):
    rng = np.random.default_rng(seed)
    return np.column_stack([2 + np.sin(np.arange(n) / 3) + rng.uniform(0, 0.3, n), 1 + rng.uniform(0, 0.5, n),
                            np.arange(n, dtype=float)])


def model(step_class=Flatten, targets=(0,), lookback=3, steps=3, scheme=None, regressor=None, **kwargs):
    targets = list(targets)
    step = step_class(feature_columns=targets, target_columns=targets, lookback_win=lookback)
    return DrelmTimeSeriesEstimator([("window", step), ("regressor", regressor or Ridge(alpha=0.1))], targets,
                                    targets, lookback_win=lookback, data_transformation_scheme=scheme,
                                    multistep_prediction_strategy="recursive", multistep_prediction_win=steps,
                                    **kwargs)


def window_by_window(estimator, X):
    """The roll-out of every window by its own ``predict`` calls, in this process."""
    L, k = estimator.lookback_win, estimator.multistep_prediction_win
    estimator.is_recursive_multi_step_sliding = True
    try:
        rows = [estimator.predit_recursive_multi_step(X[i - L:i]).flatten() for i in range(L, len(X) - k + 1)]
    finally:
        estimator.is_recursive_multi_step_sliding = False
    return np.array(rows).reshape(-1, len(estimator.target_columns))


@pytest.mark.parametrize("step_class", [Flatten, NormalizedFlatten, DifferenceFlatten, DifferenceNormalizedFlatten,
                                        LocalizedFlatten, DivisionFlatten])
@pytest.mark.parametrize("targets, encoding", [((0,), False), ((0, 1), False), ((0, 1), True)])
def test_lockstep_roll_equals_window_by_window_roll_out(step_class, targets, encoding):
    for scheme in SCHEMES:
        X = table() / (4 if scheme == "fisher" else 1)
        estimator = model(step_class, targets, scheme=scheme, multivariate_column_encoding=encoding).fit(X)
        assert _windowed_pipeline._lockstep_plan(estimator, X) is not None
        rolled = estimator.predict_multi_step_sliding_window(X)
        assert estimator.is_recursive_multi_step_sliding is False
        np.testing.assert_allclose(rolled, window_by_window(estimator, X), rtol=1e-9, atol=1e-12,
                                   err_msg=f"{step_class.__name__} {scheme}")
        assert rolled.shape == ((len(X) - 3 - 3 + 1) * 3, len(targets))


def test_roll_layout_and_the_model_state_it_leaves():
    X = table(10)
    estimator = model(Flatten, steps=2, regressor=LinearRegression()).fit(X)
    rolled = estimator.predict_multi_step_sliding_window(X)
    assert rolled.shape == (12, 1)  # 6 windows (ending before rows 3 to 8) x 2 steps
    direct = estimator.estimator.predict(X[5:8, :1].reshape(1, -1))[0]
    assert rolled[10, 0] == pytest.approx(direct)  # window 5 forecasts row 8 from rows 5..7
    assert estimator.predict_multi_step_sliding_window(X[:4]).shape == (0, 1)
    mean_model = model(scheme="mean_division").fit(X)
    mean_model.predict(X[:5])
    before = mean_model.mean_clm.copy()
    mean_model.predict_multi_step_sliding_window(X)
    assert mean_model.mean_clm.tolist() == before.tolist()  # the roll leaves the recorded means alone


@pytest.mark.parametrize("processors", [1, 3])
def test_worker_pool_road(monkeypatch, processors):
    """Steps the roll does not reproduce (here a per-column lookback list) go to the worker pool of
    the processors but one; a single processor still gives one worker."""
    monkeypatch.setattr(gleisvem, "cpu_count", lambda: processors)
    X = table(14)
    step = Flatten(feature_columns=[0], target_columns=[0], lookback_win=[3])
    estimator = DrelmTimeSeriesEstimator([("window", step), ("lr", LinearRegression())], [0], [0], lookback_win=[3],
                                         multistep_prediction_strategy="recursive", multistep_prediction_win=2).fit(X)
    assert _windowed_pipeline._lockstep_plan(estimator, X) is None
    pooled = estimator.predict_multi_step_sliding_window(X)
    np.testing.assert_allclose(pooled, window_by_window_list(estimator, X), rtol=1e-12)
    reference = model(steps=2, regressor=LinearRegression()).fit(X)
    np.testing.assert_allclose(pooled, reference.predict_multi_step_sliding_window(X), rtol=1e-10)


def window_by_window_list(estimator, X):
    estimator.is_recursive_multi_step_sliding = True
    try:
        return np.array([estimator.predit_recursive_multi_step(X[i - 3:i]).flatten()
                         for i in range(3, len(X) - 1)]).reshape(-1, 1)
    finally:
        estimator.is_recursive_multi_step_sliding = False


def test_recursive_forecast_feeds_predictions_back():
    X = np.array([[1.0, 5.0, 2.0, 7.0], [2.0, 6.0, 3.0, 8.0], [0.0, 0.0, 0.0, 0.0]])
    seen = []

    class Recording(LinearRegression):
        def predict(self, Xt):
            seen.append(Xt.copy())
            return np.full((len(Xt), 2), len(seen), dtype=float)

    step = Flatten(feature_columns=[0, 2], target_columns=[0, 2], lookback_win=2)
    estimator = DrelmTimeSeriesEstimator([("window", step), ("r", Recording())], [0, 2], [0, 2], lookback_win=2,
                                         multistep_prediction_strategy="recursive", multistep_prediction_win=3)
    step.fit(np.zeros((5, 4)))
    estimator.transformer_steps, estimator.estimator = [step], estimator.steps[-1][1]
    out = estimator._recursive_predict_helper(X)
    assert out.tolist() == [[1, 1], [2, 2], [3, 3]]
    assert [rows.tolist() for rows in seen] == [[[1, 2, 2, 3]], [[2, 3, 1, 1]], [[1, 1, 2, 2]]]


def test_refusals_and_the_flag(raises_message):
    X = table(12)
    estimator = model(lookback=4, steps=2).fit(X)
    with raises_message("DIVEVIROZERA0048E", "4", "5"):
        estimator.predit_recursive_multi_step(X[:5])
    estimator.pred_win = 2
    with raises_message("DIVEVIROZERA0049E"):
        estimator.predit_recursive_multi_step(X[:4])
    with raises_message("DIVEVIROZERA0049E"):
        estimator.predict_multi_step_sliding_window(X)
    assert estimator.is_recursive_multi_step_sliding is False
    estimator.pred_win = 1
    for features, targets in (([0, 1], [0]), ([1, 0], [0, 1])):
        estimator.feature_columns, estimator.target_columns = features, targets
        with raises_message("DIVEVIROZERA0050E"):
            estimator.predit_recursive_multi_step(X[:4])
    estimator.feature_columns, estimator.target_columns = [0, 1], [0]
    estimator.multistep_prediction_win = 1  # one step needs no feeding back: other feature columns are fine
    assert estimator.predit_recursive_multi_step(X[:4]).shape == (1, 1)
    estimator.feature_columns = [0]
    for strategy, lookback in ((None, 4), ("recursive", 0), ("direct", 4)):
        estimator.multistep_prediction_strategy, estimator.lookback_win = strategy, lookback
        with raises_message("DIVEVIROZERA0051E"):
            estimator.predict_multi_step_sliding_window(X)
    estimator.multistep_prediction_strategy, estimator.lookback_win = "recursive", 4
    estimator.multistep_prediction_win = 0
    for call in (estimator.predict_multi_step_sliding_window, estimator._recursive_predict_helper):
        with pytest.raises(ValueError, match="multistep_prediction_win must be at least 1"):
            call(X)


def test_missing_values_fed_back_are_refused(raises_message):
    X = table(12)
    estimator = model(scheme="reciprocal", steps=3).fit(X)
    estimator.estimator.coef_[:] = 0
    estimator.estimator.intercept_ = 0.0  # every prediction 1 / 0 - 1: infinite, returned as NaN
    with raises_message("DIVEVIROZERA0067E"):
        estimator.predict_multi_step_sliding_window(X)
    with raises_message("DIVEVIROZERA0067E"):
        window_by_window(estimator, X)
    estimator.multistep_prediction_win = 1  # the last step's NaN is returned, not fed back
    with np.errstate(divide="ignore"):
        assert np.isnan(estimator.predict_multi_step_sliding_window(X)).all()


def test_multioutput_strategy_is_one_pass():
    X = table(30)
    step = Flatten(feature_columns=[0], target_columns=[0], lookback_win=3, pred_win=2)
    estimator = DrelmTimeSeriesEstimator([("window", step), ("lr", LinearRegression())], [0], [0], lookback_win=3,
                                         pred_win=2, multistep_prediction_strategy="multioutput",
                                         multistep_prediction_win=2).fit(X)
    np.testing.assert_array_equal(estimator.predict_multi_step_sliding_window(X),
                                  estimator._predict(X).reshape(-1, 1))
