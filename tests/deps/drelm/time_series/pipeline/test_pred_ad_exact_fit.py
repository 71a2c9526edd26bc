"""Prediction-residual anomaly scores behind a regressor that reproduces its training rows."""
import warnings

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from scipy import stats
from sklearn.linear_model import LinearRegression
from sklearn.neighbors import KNeighborsRegressor
from sklearn.tree import DecisionTreeRegressor

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import DeepAD, PredAD, beires
from divevi_ro_zera.deps.drelm.time_series.utils.anomaly import chi_square_score

LOOKBACK = 24
SPIKES = (150, 300, 450)


def hourly_wave(n=2000, seed=1):
    rng = np.random.default_rng(seed)
    return (10 + 3 * np.sin(2 * np.pi * np.arange(n) / 24) + rng.normal(0, 0.3, n)).reshape(-1, 1)


SERIES = hourly_wave()
TRAIN, CLEAN = SERIES[:1400], SERIES[1400:]
SPIKED = CLEAN.copy()
SPIKED[list(SPIKES)] += 3.0


def pred_ad(regressor, **settings):
    return PredAD([("flatten", Flatten()), ("model", regressor)], feature_columns=[0], target_columns=[0],
                  lookback_win=LOOKBACK, store_lookback_history=True, **settings)


def fitted(regressor, train=TRAIN, **settings):
    """The pipeline fitted on ``train`` and the texts of its warnings of reproduced rows."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pipeline = pred_ad(regressor, **settings).fit(train)
    return pipeline, [str(warning.message) for warning in caught if "reproduces" in str(warning.message)]


def flagged(pipeline, X):
    return np.flatnonzero(np.ravel(pipeline.predict(X, prediction_type="sliding")) == -1)


def chi_square_reference(residuals, window=10, level=10):
    """Chi-Square scores and thresholds from their definition: every residual standardised against the
    finite ones before it (at least two), the mean square over the last ``window`` rows, against the
    chi-square critical value of their count at the tail ``level`` has for one."""
    z = np.full(len(residuals), np.nan)
    for t in range(len(residuals)):
        before = residuals[:t][np.isfinite(residuals[:t])]
        if np.isfinite(residuals[t]) and len(before) >= 2:
            z[t] = (residuals[t] - before.mean()) / before.std()
    scores, thresholds = np.full(len(z), np.nan), np.full(len(z), np.nan)
    for t in np.flatnonzero(np.isfinite(z)):
        squares = z[max(0, t - window + 1):t + 1] ** 2
        squares = squares[np.isfinite(squares)]
        scores[t] = squares.mean()
        thresholds[t] = stats.chi2.isf(stats.chi2.sf(level, 1), len(squares)) / len(squares)
    return scores, thresholds


def held_out_squared_errors(regressor, series):
    """Squared errors (at least 1e-10) of the later half of ``series``, each row forecast from the
    ``LOOKBACK`` rows before it by ``regressor`` fitted on the windows of the earlier half alone."""
    half = len(series) // 2
    windows = sliding_window_view(series, LOOKBACK)[:-1]  # window i forecasts row i + LOOKBACK
    regressor.fit(windows[:half - LOOKBACK], series[LOOKBACK:half])
    return np.maximum((series[half:] - regressor.predict(windows[half - LOOKBACK:])) ** 2, 1e-10)


@pytest.mark.parametrize("regressor", [DecisionTreeRegressor(random_state=42), KNeighborsRegressor(1)])
def test_new_residuals_are_scored_behind_residuals_of_rows_the_regressor_did_not_see(regressor):
    pipeline, warned = fitted(regressor)
    assert np.nanstd(pipeline.training_error_) < 1e-20  # every training row reproduced
    assert len(warned) == 1 and type(regressor).__name__ in warned[0]
    reference = pipeline.reference_error_[:, 0]
    assert np.isnan(reference[:700]).all()
    np.testing.assert_allclose(reference[700:], held_out_squared_errors(regressor, TRAIN[:, 0]), rtol=1e-9)
    scores, thresholds = pipeline.anomaly_score(SPIKED, return_threshold=True, prediction_type="sliding")
    expected = chi_square_reference(np.concatenate((reference, np.ravel(pipeline.prediction_error(SPIKED)))))
    np.testing.assert_allclose(np.ravel(scores), expected[0][-len(SPIKED):], rtol=1e-8)
    np.testing.assert_allclose(np.ravel(thresholds), expected[1][-len(SPIKED):], rtol=1e-10)
    # No more alarms on clean rows than behind an honest regressor (every row was one, with infinite
    # scores, behind the reproduced rows); the spikes are found.
    honest, _ = fitted(LinearRegression())
    assert len(flagged(pipeline, CLEAN)) <= len(flagged(honest, CLEAN)) < 0.1 * len(CLEAN)
    spiked = flagged(pipeline, SPIKED)
    assert set(SPIKES) <= set(spiked) and len(spiked) < 0.15 * len(SPIKED)
    # The newest row alone is scored against the same reference.
    latest = pipeline.anomaly_score(SPIKED[:SPIKES[0] + 1], prediction_type="recent")
    np.testing.assert_allclose(latest, scores[SPIKES[0]:SPIKES[0] + 1], rtol=1e-12)


def test_an_honest_reference_is_the_training_residuals_and_the_stored_scores_are_unchanged():
    pipeline, warned = fitted(LinearRegression())
    assert warned == [] and pipeline.reference_error_ is pipeline.training_error_
    scores = pipeline.anomaly_score(CLEAN, prediction_type="sliding")
    behind = chi_square_score(pipeline.prediction_error(CLEAN, append_training_error=True), 10, 10)[0]
    np.testing.assert_array_equal(scores, behind[-len(CLEAN):])
    exact, _ = fitted(DecisionTreeRegressor(random_state=42))
    stored = exact.anomaly_score(None, prediction_type="batch")  # the training residuals scored alone
    np.testing.assert_array_equal(stored, chi_square_score(exact.training_error_, 10, 10)[0])


def test_without_rows_to_hold_out_new_residuals_are_scored_against_each_other():
    pipeline, warned = fitted(DecisionTreeRegressor(random_state=42), train=TRAIN[:40])  # halves too short
    assert len(warned) == 1 and np.isnan(pipeline.reference_error_).all()
    assert "scored against the new residuals before them (a copy could not be fitted" in warned[0]
    scores = pipeline.anomaly_score(CLEAN, prediction_type="sliding")
    alone = chi_square_score(pipeline.prediction_error(CLEAN), 10, 10)[0]
    np.testing.assert_array_equal(scores, alone)
    assert np.isnan(scores[:2]).all() and np.isfinite(scores[2:]).all()


def test_an_ensemble_with_a_member_that_reproduces_its_rows_scores_behind_its_held_out_residuals():
    members = [pred_ad(DecisionTreeRegressor(random_state=42), scoring_method="iid"),
               pred_ad(LinearRegression(), scoring_method="iid")]
    with pytest.warns(UserWarning, match="DecisionTreeRegressor of PredAD reproduces its training rows"):
        ensemble = DeepAD(members).fit(TRAIN)  # the smallest residuals: the tree's, 0
    tree, linear = ensemble.estimators_
    np.testing.assert_array_equal(ensemble._reference_rows(),
                                  np.fmin(tree.reference_error_, linear.training_error_))
    spiked = flagged(ensemble, SPIKED)
    assert set(SPIKES) <= set(spiked) and len(spiked) < 0.15 * len(SPIKED)


@pytest.mark.parametrize("method", ["std_oneshot_label", "std_label", "std_traintestshot_label"])
def test_threshold_methods_draw_on_the_held_out_residuals(method):
    pipeline, _ = fitted(DecisionTreeRegressor(random_state=42), scoring_method=method, scoring_threshold=6)
    labels = np.ravel(pipeline.predict(SPIKED, prediction_type="sliding"))
    assert (labels[list(SPIKES)] == -1).all() and (labels == -1).sum() < 0.05 * len(SPIKED)


def held_out_threshold_flags(residuals, factor):
    """Whether each residual exceeds the mean plus ``factor`` standard deviations of the residuals
    before it (the first has none before it and is not flagged)."""
    flags = np.zeros(len(residuals), dtype=bool)
    for t in range(1, len(residuals)):
        before = residuals[:t]
        flags[t] = residuals[t] > before.mean() + factor * before.std()
    return flags


# Forecasts of a tree fitted on 16 windows are off by as much as the spikes above: these stand out.
FAR_SPIKED = CLEAN.copy()
FAR_SPIKED[list(SPIKES)] += 20.0


@pytest.mark.parametrize("method, threshold", [("std_oneshot_label", 6), ("std_label", 6),
                                               ("std_traintestshot_label", 6), ("Chi-Square", 10)])
def test_without_rows_to_hold_out_every_scoring_method_labels_new_rows(method, threshold):
    pipeline, warned = fitted(DecisionTreeRegressor(random_state=42), train=TRAIN[:40], scoring_method=method,
                              scoring_threshold=threshold)
    assert len(warned) == 1 and np.isnan(pipeline.reference_error_).all()
    spiked = flagged(pipeline, FAR_SPIKED)
    assert set(SPIKES) <= set(spiked) and len(spiked) < 0.1 * len(FAR_SPIKED)


def test_without_rows_to_hold_out_the_one_shot_threshold_of_a_row_comes_from_the_new_residuals_before_it():
    pipeline, _ = fitted(DecisionTreeRegressor(random_state=42), train=TRAIN[:40],
                         scoring_method="std_oneshot_label", scoring_threshold=3)
    rows = FAR_SPIKED[:200]
    residuals = np.ravel(pipeline.prediction_error(rows))
    expected = held_out_threshold_flags(residuals, 3)
    assert expected[SPIKES[0]] and not expected[0]
    np.testing.assert_array_equal(np.ravel(pipeline.predict(rows, prediction_type="sliding")) == -1, expected)
    # Behind an honest reference the one-shot threshold is drawn from the training residuals alone.
    honest, _ = fitted(LinearRegression(), scoring_method="std_oneshot_label", scoring_threshold=3)
    training = honest.training_error_[np.isfinite(honest.training_error_)]
    limit = training.mean() + 3 * training.std()
    np.testing.assert_array_equal(np.ravel(honest.predict(rows, prediction_type="sliding")) == -1,
                                  np.ravel(honest.prediction_error(rows)) > limit)


def noiseless(kind, n=600):
    t = np.arange(n, dtype=float)
    return {"line": 2 + 0.5 * t, "sine": 10 + 3 * np.sin(2 * np.pi * t / 23.7),
            "daily sine": 10 + 3 * np.sin(2 * np.pi * t / 24)}[kind].reshape(-1, 1)


@pytest.mark.parametrize("metric", ["mse", "euclidean"])
@pytest.mark.parametrize("regressor, series, warns", [
    # Fits that carry over to new rows: the held-out residuals are as small as the training ones.
    (LinearRegression(), "line", False),
    (LinearRegression(), "sine", False),
    (DecisionTreeRegressor(random_state=42), "daily sine", False),  # every later window seen before
    # Regressors that reproduce their rows without forecasting new ones.
    (KNeighborsRegressor(1), "sine", True),
    (DecisionTreeRegressor(random_state=42), "sine", True),
    (KNeighborsRegressor(1), "line", True),
])
def test_the_reference_changes_only_where_the_fit_does_not_carry_over_to_new_rows(regressor, series, warns, metric):
    data = noiseless(series)
    pipeline, warned = fitted(regressor, train=data[:400], distance_metric=metric)
    assert np.nanstd(pipeline.training_error_) <= beires.EXACT_FIT_SPREAD * pipeline.residual_scale_
    assert len(warned) == warns
    if warns:
        assert "those of rows it did not see have" in warned[0]
        assert np.isnan(pipeline.reference_error_[:200]).all() and np.isfinite(pipeline.reference_error_[200:]).all()
        return
    assert pipeline.reference_error_ is pipeline.training_error_
    new = data[400:]
    scores = pipeline.anomaly_score(new, prediction_type="sliding")
    behind = chi_square_score(pipeline.prediction_error(new, append_training_error=True), 10, 10)[0]
    np.testing.assert_array_equal(scores, behind[-len(new):])
