"""Prediction-residual anomaly pipeline: settings, residuals, fit and anomaly scores."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from statsmodels.tsa.ar_model import AutoReg

from divevi_ro_zera.deps.drelm.time_series import pipeline as package
from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster, PredAD
from divevi_ro_zera.deps.drelm.time_series.pipeline import beires
from divevi_ro_zera.deps.drelm.time_series.utils import anomaly

from pred_ad_steps import CO2, Fixed, autoregression, given_residuals, naive, noisy
from test_window_ad_fit import fails_with


# ----------------------------------------------------------------- settings
def test_settings_and_parameters():
    steps = [("model", Fixed())]
    pipeline = PredAD(steps)
    assert isinstance(pipeline, Forecaster) and package.PredAD is PredAD and "PredAD" in package.__all__
    params = pipeline.get_params(deep=False)
    assert params == {"steps": steps, "feature_columns": None, "target_columns": None, "lookback_win": None,
                      "pred_win": 1, "time_column": None, "store_lookback_history": False,
                      "distance_metric": "mse", "observation_window": 10, "scoring_method": "Chi-Square",
                      "scoring_threshold": 10, "scoring_noise_adjustment": None, "reverse_windowing": False}
    assert pipeline.EPSILON == 1e-10 and pipeline.id_column is None and pipeline.look_ahead_columns == []
    with pytest.raises(TypeError):
        PredAD(steps, [0])
    copy = clone(PredAD(steps, feature_columns=[0], distance_metric="euclidean", scoring_threshold=3))
    assert copy.feature_columns == [0] and copy.distance_metric == "euclidean" and copy.EPSILON == 1e-10
    assert pipeline.set_anomaly_scoring_params(5, "Q-Score", 1e-5) is None
    assert (pipeline.observation_window, pipeline.scoring_method, pipeline.scoring_threshold) == (5, "Q-Score", 1e-5)


# ----------------------------------------------------------------- ground truth and residuals
@pytest.mark.parametrize("columns, pred_win, rows, expected_first", [
    ([0], 1, 10, [0]),
    ([0], 3, 10, [0, 1, 2]),
    ([0, 1], 2, 10, [0, 100, 1, 101]),
    ([1, 0], 1, 10, [100, 0]),
    ([0], 4, 3, None),     # fewer rows than the horizon: no horizon ends in the data
    ([0], 3, 2, None),
])
def test_ground_truth(columns, pred_win, rows, expected_first):
    X = np.column_stack((np.arange(10.0), 100 + np.arange(10.0)))[:rows]
    truth = naive()._generate_ground_truth(X, columns, pred_win)
    assert truth.shape == (max(rows - pred_win + 1, 0), len(columns) * pred_win)
    if expected_first is not None:
        np.testing.assert_array_equal(truth[0], expected_first)
        np.testing.assert_array_equal(truth, truth[0] + np.arange(truth.shape[0])[:, None])


@pytest.mark.parametrize("pred_win", [0, -1, None, 1.5, True])
def test_horizons_below_one_row_are_refused(pred_win):
    with pytest.raises(ValueError, match="pred_win of PredAD must be an integer of at least 1"):
        naive()._generate_ground_truth(np.ones((5, 1)), [0], pred_win)
    with pytest.raises(ValueError, match="pred_win of PredAD"):
        naive(pred_win=pred_win).fit(np.ones((5, 1)))


@pytest.mark.parametrize("metric, targets, truth, forecast, expected", [
    ("mse", [0], [[1.0, 2.0]], [[1.0, 4.0]], [[1e-10, 4.0]]),          # one target: per horizon step
    ("mse", [0, 1], [[1.0, 3.0]], [[2.0, 3.0]], [[2 / (3 + 1e-10) / 2]]),
    ("mse", [0, 1], [[0.0, 0.0]], [[0.0, 0.0]], [[0.0]]),
    ("mse", [0], [[np.nan]], [[1.0]], [[np.nan]]),
    ("mse", [0, 1], [[np.nan, 1.0]], [[1.0, 1.0]], [[np.nan]]),
    ("euclidean", [0], [[3.0, 4.0]], [[0.0, 0.0]], [[5.0]]),
    ("euclidean", [0, 1], [[3.0, np.nan]], [[0.0, 0.0]], [[np.nan]]),
])
def test_residuals(metric, targets, truth, forecast, expected):
    pipeline = naive(target_columns=targets)
    result = pipeline._compute_residuals(np.array(forecast), np.array(truth), distance_metric=metric)
    np.testing.assert_allclose(result, expected, rtol=1e-12)


def test_residuals_pair_forecasts_with_the_last_horizons():
    truth = np.arange(5.0).reshape(-1, 1)
    result = naive()._compute_residuals(np.zeros((2, 1)), truth)
    np.testing.assert_array_equal(result, [[9.0], [16.0]])
    assert naive()._compute_residuals(np.zeros((0, 1)), truth).shape == (0, 1)


def test_residual_failures():
    pipeline = naive()
    with fails_with("Allowed distance metrics in PredAD are ['mse', 'euclidean']"):
        pipeline._compute_residuals(np.zeros((1, 1)), np.zeros((1, 1)), distance_metric="MSE")
    with fails_with("The forecaster gave 3 forecast rows for the 2 forecast horizons of the data: "
                    "at most one row per horizon is expected"):
        pipeline._compute_residuals(np.zeros((3, 1)), np.zeros((2, 1)))
    with pytest.raises(Exception, match=r"Forecasts of shape \(2, 1\) do not match .* \(2, 3\)"):
        pipeline._compute_residuals(np.zeros((2, 1)), np.zeros((2, 3)))   # would broadcast silently
    with pytest.raises(TypeError):
        naive(target_columns=None)._compute_residuals(np.zeros((1, 1)), np.zeros((1, 1)))


# ----------------------------------------------------------------- fit
def test_fit_pads_the_rows_where_no_horizon_ends():
    x = noisy(100)
    pipeline = naive(lookback=6)
    assert pipeline.fit(x) is pipeline
    error = pipeline.training_error_
    assert error.shape == (100, 1) and np.isnan(error[:6]).all() and not np.isnan(error[6:]).any()
    np.testing.assert_allclose(error[6:, 0], np.maximum(np.diff(x[5:, 0]) ** 2, 1e-10), rtol=1e-12)
    wide = naive(lookback=2, pred_win=3).fit(x)
    assert wide.training_error_.shape == (100, 3) and np.isnan(wide.training_error_[:4]).all()
    # Row t holds the forecast whose horizon ends at t: steps t-2, t-1, t from the window ending at t-3.
    np.testing.assert_allclose(wide.training_error_[10], (x[8:11, 0] - x[7, 0]) ** 2, rtol=1e-12)


def test_fit_without_padding_and_its_failures():
    X = np.arange(4.0).reshape(-1, 1)
    pipeline = PredAD([("model", Fixed(np.full((4, 1), 1.0)))], feature_columns=[0], target_columns=[0],
                      lookback_win=0)
    np.testing.assert_array_equal(pipeline.fit(X).training_error_, [[1.0], [1e-10], [1.0], [4.0]])
    pipeline = naive(distance_metric="max")
    with fails_with("Allowed distance metrics in PredAD are ['mse', 'euclidean']"):
        pipeline.fit(noisy(20))
    assert not hasattr(pipeline, "training_error_") and hasattr(pipeline.steps[-1][1], "fitted_on_")


@pytest.mark.parametrize("lags", [3, 12])
def test_residuals_of_a_linear_autoregression_against_statsmodels(lags):
    train, test = CO2[:900], CO2[900:1000]
    reference = AutoReg(train, lags=lags, trend="c").fit()
    pipeline = autoregression(lags, store_lookback_history=True, scoring_method="iid").fit(train.reshape(-1, 1))
    assert np.isnan(pipeline.training_error_[:lags]).all()
    np.testing.assert_allclose(pipeline.training_error_[lags:, 0], np.maximum(reference.resid ** 2, 1e-10),
                               rtol=0, atol=1e-8)
    # One-step forecasts of the continuation from the same fit.
    series = CO2[:1000]
    forecasts = reference.params[0] + sum(reference.params[1 + i] * series[900 - 1 - i:1000 - 1 - i]
                                          for i in range(lags))
    errors = pipeline.prediction_error(test.reshape(-1, 1))
    np.testing.assert_allclose(errors[:, 0], (test - forecasts) ** 2, rtol=0, atol=1e-8)
    joined = pipeline.prediction_error(test.reshape(-1, 1), append_training_error=True)
    np.testing.assert_array_equal(joined, np.concatenate((pipeline.training_error_, errors)))


def test_prediction_error_without_stored_history():
    x = noisy(60)
    pipeline = naive(lookback=3).fit(x[:40])
    errors = pipeline.prediction_error(x[40:])
    # Only the horizons whose windows lie inside the new rows: 20 - 3 of them.
    np.testing.assert_allclose(errors[:, 0], np.maximum(np.diff(x[42:, 0]) ** 2, 1e-10), rtol=1e-12)
    with fails_with("X is required to compute prediction errors"):
        pipeline.prediction_error(None)


def test_pickles_whole():
    pipeline = autoregression(4, store_lookback_history=True).fit(CO2[:200].reshape(-1, 1))
    again = pickle.loads(pickle.dumps(pipeline))
    test = CO2[200:230].reshape(-1, 1)
    np.testing.assert_array_equal(again.anomaly_score(test, prediction_type="sliding"),
                                  pipeline.anomaly_score(test, prediction_type="sliding"))


# ----------------------------------------------------------------- anomaly scores
@pytest.fixture
def fitted():
    x = noisy(140)
    return naive(lookback=3, store_lookback_history=True, scoring_method="iid").fit(x[:100]), x[100:]


def test_rows_by_prediction_type(fitted):
    pipeline, test = fitted
    batch = pipeline.anomaly_score(None, prediction_type="batch")
    np.testing.assert_array_equal(batch, pipeline.training_error_)
    batch[:] = 0
    assert not (pipeline.training_error_[3:] == 0).any()
    joined = pipeline.prediction_error(test, append_training_error=True)
    np.testing.assert_array_equal(pipeline.anomaly_score(test), joined[-1:])
    np.testing.assert_array_equal(pipeline.anomaly_score(test, prediction_type="sliding"), joined[-40:])
    np.testing.assert_array_equal(pipeline.anomaly_score(test, prediction_type="stream"), joined)
    short = given_residuals(naive(scoring_method="iid"), [np.nan, 1.0, 2.0], [3.0, 4.0])
    np.testing.assert_array_equal(short.anomaly_score(np.ones((10, 1)), prediction_type="sliding").ravel(),
                                  [np.nan, 1, 2, 3, 4])  # more rows than were scored: every scored row
    for kind in ("training", "batch"):
        with fails_with("X is not used but passed, check the prediction_type argument"):
            pipeline.anomaly_score(test, prediction_type=kind)


@pytest.mark.parametrize("method, function, threshold", [
    ("Chi-Square", anomaly.chi_square_score, 10),
    ("Q-Score", anomaly.q_score, 1e-5),
    ("Sliding-Window", anomaly.window_score, 4),
    ("Adaptive-Sliding-Window", anomaly.adaptive_window_score, 4),
])
def test_scoring_methods_post_process_the_joined_residuals(fitted, method, function, threshold):
    pipeline, test = fitted
    pipeline.set_anomaly_scoring_params(7, method, threshold)
    joined = pipeline.prediction_error(test, append_training_error=True)
    expected_scores, expected_thresholds = function(joined, 7, threshold)
    scores, thresholds = pipeline.anomaly_score(test, return_threshold=True, prediction_type="sliding")
    np.testing.assert_array_equal(scores, expected_scores[-40:])
    np.testing.assert_array_equal(thresholds, np.broadcast_to(expected_thresholds, expected_scores.shape)[-40:])
    np.testing.assert_array_equal(pipeline.anomaly_score(None, prediction_type="batch"),
                                  function(pipeline.training_error_, 7, threshold)[0])


def test_contextual_segments_become_row_scores():
    pipeline = given_residuals(naive(scoring_method="Contextual-Anomaly"), np.ones(8), [])
    calls = []
    pipeline._contextual_anomaly = lambda errors, window: calls.append(window) or [(2, 4, 0.7), (4, 5, 0.9)]
    scores, thresholds = pipeline.anomaly_score(None, return_threshold=True, prediction_type="batch")
    np.testing.assert_array_equal(scores.ravel(), [0, 0, 0.7, 0.7, 0.9, 0.9, 0, 0])
    np.testing.assert_array_equal(thresholds, np.zeros((8, 1)))
    np.testing.assert_array_equal(pipeline.predict(None, prediction_type="batch").ravel(), [1, 1, -1, -1, -1, -1, 1, 1])
    assert calls == [10, 10]
    pipeline._contextual_anomaly = lambda errors, window: pd.DataFrame([[-3, 0, 0.5], [7, 20, 0.2]])
    np.testing.assert_array_equal(pipeline.anomaly_score(None, prediction_type="batch").ravel(),
                                  [0.5, 0, 0, 0, 0, 0, 0, 0.2])


def test_contextual_segments_of_a_fitted_pipeline():
    x = noisy(160)
    x[130:136] += 2.0
    pipeline = naive(lookback=3, store_lookback_history=True, scoring_method="Contextual-Anomaly",
                     observation_window=3).fit(x[:100])
    joined = pipeline.prediction_error(x[100:], append_training_error=True)
    expected = np.zeros(160)
    for first, last, score in anomaly.contextual_score(joined, 3):
        expected[first:last + 1] = score
    scores = pipeline.anomaly_score(x[100:], prediction_type="sliding")
    np.testing.assert_array_equal(scores.ravel(), expected[100:])
    assert scores[30:40].max() > 0
    assert pipeline._contextual_anomaly(joined) == anomaly.contextual_score(joined, None)


def test_methods_outside_the_table():
    pipeline = given_residuals(naive(scoring_method="chi-square"), [np.nan, 1, 2], [3.0])
    np.testing.assert_array_equal(pipeline.anomaly_score(np.ones((1, 1))), [[3.0]])
    with fails_with("The scoring method 'chi-square' gives no threshold: use one of ['iid', 'Chi-Square', "
                    "'Q-Score', 'Sliding-Window', 'Adaptive-Sliding-Window', 'Contextual-Anomaly'], or predict "
                    "with a threshold method (a name containing '_label')"):
        pipeline.predict(np.ones((1, 1)))


def test_scoring_failures_leave_the_pipeline_usable():
    x = noisy(60)
    pipeline = naive(lookback=2, pred_win=3, store_lookback_history=True, scoring_method="iid").fit(x[:40])
    pipeline.distance_metric = "euclidean"   # residuals of one column behind training residuals of three
    assert pipeline.prediction_error(x[40:]).shape == (18, 1)
    with pytest.raises(ValueError):
        pipeline.anomaly_score(x[40:])
    pipeline.distance_metric = "mse"
    assert pipeline.anomaly_score(x[40:]).shape == (1, 3)
    with pytest.raises(AttributeError):
        naive().anomaly_score(None, prediction_type="batch")


def test_the_module_binds_its_logger():
    assert beires.LOGGER.name == "divevi_ro_zera.deps.drelm.time_series.pipeline.beires"


@pytest.mark.parametrize("function", [anomaly.q_score, anomaly.chi_square_score, anomaly.window_score,
                                      anomaly.adaptive_window_score])
def test_observation_windows_beyond_the_scores_act_as_the_whole_history(function):
    scores = np.abs(np.sin(np.arange(200.0))).reshape(-1, 1)
    threshold = 1e-5 if function is anomaly.q_score else 4
    whole = function(scores, 200, threshold)
    for window in (10**8, 10**9):
        for got, expected in zip(function(scores, window, threshold), whole):
            np.testing.assert_array_equal(got, expected)


def test_a_pipeline_with_an_observation_window_beyond_the_data_fits_and_scores():
    X = noisy(120)
    pipeline = naive(observation_window=10**9, scoring_method="Q-Score", scoring_threshold=1e-5).fit(X)
    reference = naive(observation_window=len(pipeline.training_error_), scoring_method="Q-Score",
                      scoring_threshold=1e-5).fit(X)
    np.testing.assert_array_equal(pipeline.anomaly_score(None, prediction_type="batch"),
                                  reference.anomaly_score(None, prediction_type="batch"))
