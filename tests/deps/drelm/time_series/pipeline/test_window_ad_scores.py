"""Anomaly scores of the window anomaly pipeline by prediction type, their post-processing, the mapping
of window scores back onto rows, and the answers without data."""
import warnings

import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.time_series.pipeline import treisael
from divevi_ro_zera.deps.drelm.time_series.pipeline.treisael import WindowAD

from window_ad_steps import Answering, Recorder, Scripted, WindowMean, noisy_series, rolling_mean, window_pipeline
from test_window_ad_fit import fails_with


class Spy:
    """A scoring function that records its arguments and answers (scores + 1, scores * 0 + 2)."""

    def __init__(self):
        self.calls = []

    def __call__(self, scores, *args, **kwargs):
        self.calls.append((np.array(scores, copy=True), args, kwargs))
        scores = np.asarray(scores, dtype=float)
        return scores + 1.0, scores * 0.0 + 2.0


@pytest.fixture
def fitted():
    x = noisy_series()
    return window_pipeline(lookback_win=5).fit(x[:80]), x


def test_refused_prediction_types_and_methods(fitted):
    pipeline, x = fitted
    for kind in ("Batch", "rolling", "forecast"):
        with fails_with("Not supported..."):
            pipeline.anomaly_score(None, prediction_type=kind)
    pipeline.set_anomaly_scoring_params("chi-square", 10)
    with fails_with("Wrong option for scoring method"):
        pipeline.anomaly_score(x[80:], prediction_type="batch")
    for method in ("iid", "std_label"):
        pipeline.set_anomaly_scoring_params(method, 10)
        with fails_with("Wrong option for scoring method"):
            pipeline._post_process_anomaly(np.ones(3), True)


def test_raw_scores_by_prediction_type_against_the_trailing_window_means(fitted):
    pipeline, x = fitted
    new = x[80:]
    expected_batch = rolling_mean(new[:, 0], 5)
    batch = pipeline.anomaly_score(new, prediction_type="batch")
    assert batch.shape == (40, 1) and np.isnan(batch[:4]).all()
    np.testing.assert_allclose(batch[:, 0], expected_batch, rtol=1e-12)
    np.testing.assert_array_equal(pipeline.anomaly_score(new, prediction_type="training"), batch)
    # Continuing the training series: every new row ends a window, as in a batch over all rows.
    continued = rolling_mean(x[:, 0], 5)[80:]
    np.testing.assert_allclose(pipeline.anomaly_score(new, prediction_type="sliding"), continued, rtol=1e-12)
    np.testing.assert_allclose(pipeline.anomaly_score(new, prediction_type="recent"), continued[-1:], rtol=1e-12)
    scores, thresholds = pipeline.anomaly_score(new, return_threshold=True, prediction_type="sliding")
    np.testing.assert_array_equal(scores, thresholds)
    # Without history: fewer scores than rows, all of them.
    plain = window_pipeline(lookback_win=5, store_lookback_history=False).fit(x[:80])
    assert plain.anomaly_score(new[:7], prediction_type="sliding").shape == (3,)
    answering = WindowAD([("model", Answering(scores=np.arange(3.0)))], store_lookback_history=False)
    answering.fit(np.ones((3, 1)))
    assert answering.anomaly_score(np.zeros((0, 1)), prediction_type="sliding").shape == (0,)


def test_without_data_the_training_scores_answer(fitted):
    pipeline, _ = fitted
    batch = pipeline.anomaly_score(None, prediction_type="batch")
    np.testing.assert_array_equal(batch, pipeline.training_error_)
    assert batch is not pipeline.training_error_
    np.testing.assert_array_equal(pipeline.anomaly_score(None, prediction_type="recent"),
                                  pipeline.training_error_[-1:])


def test_post_processing_under_recent_sees_the_training_scores_first(fitted, monkeypatch):
    pipeline, x = fitted
    spy = Spy()
    monkeypatch.setattr(treisael, "window_score", spy)
    pipeline.set_anomaly_scoring_params("Sliding-Window", 3)
    scores, thresholds = pipeline.anomaly_score(x[80:85], return_threshold=True, prediction_type="recent")
    given, args, _ = spy.calls[-1]
    assert args == (10, 3) and given.shape == (85, 1)
    np.testing.assert_array_equal(given[:80], pipeline.training_error_)
    assert scores.shape == thresholds.shape == (1, 1) and thresholds[0, 0] == 2.0
    assert scores[0, 0] == pytest.approx(rolling_mean(x[:85, 0], 5)[-1] + 1.0)


def test_post_processing_of_a_batch_sees_the_window_scores_alone_and_is_padded(fitted, monkeypatch):
    pipeline, x = fitted
    spy = Spy()
    monkeypatch.setattr(treisael, "q_score", spy)
    pipeline.set_anomaly_scoring_params("Q-Score", 1e-5)
    scores = pipeline.anomaly_score(x[80:], prediction_type="batch")
    assert spy.calls[-1][0].shape == (36,)
    assert scores.shape == (40, 1) and np.isnan(scores[:4]).all()
    scores, thresholds = pipeline.anomaly_score(x[80:], return_threshold=True, prediction_type="batch")
    assert thresholds.shape == (40, 1) and np.isnan(thresholds[:4]).all() and (thresholds[4:] == 2).all()
    # Without data under "sliding": the training scores twice, the last training-length rows back.
    scores = pipeline.anomaly_score(None, prediction_type="sliding")
    assert spy.calls[-1][0].shape == (160, 1) and scores.shape == (80, 1)


def test_the_scoring_functions_get_the_window_and_threshold(fitted, monkeypatch):
    pipeline, x = fitted
    spy = Spy()
    for name, method in (("chi_square_score", "Chi-Square"), ("adaptive_window_score", "Adaptive-Sliding-Window")):
        monkeypatch.setattr(treisael, name, spy)
        pipeline.set_anomaly_scoring_params(method, 7)
        whole = pipeline._post_process_anomaly(np.ones(4), 1)
        part = pipeline._post_process_anomaly(np.ones(4), 0)
        assert spy.calls[-1][1] == (10, 7) and isinstance(whole, tuple)
        np.testing.assert_array_equal(part, whole[0])
    monkeypatch.setattr(treisael, "contextual_score", lambda s, **kw: ("records", kw))
    pipeline.set_anomaly_scoring_params("Contextual-Anomaly", 3)
    assert pipeline._post_process_anomaly(np.ones(4), True) == pipeline._post_process_anomaly(np.ones(4), False) \
        == ("records", {"scoring_threshold": 3, "observation_window": 10})


SEGMENTS = [(2, 4, 0.7), (4, 5, 0.9)]


def contextual(pipeline, monkeypatch, segments=SEGMENTS):
    seen = []
    monkeypatch.setattr(treisael, "contextual_score", lambda s, **kw: seen.append(np.array(s)) or segments)
    pipeline.set_anomaly_scoring_params("Contextual-Anomaly", 3)
    return seen


def test_contextual_segments_spread_onto_rows(monkeypatch):
    pipeline = WindowAD([("model", Scripted(training=np.ones(8)))], lookback_win=1)
    pipeline.fit(np.ones((8, 1)))
    contextual(pipeline, monkeypatch)
    expected = np.array([0, 0, 0.7, 0.7, 0.9, 0.9, 0, 0])
    np.testing.assert_array_equal(pipeline.anomaly_score(None, prediction_type="batch"), expected.reshape(-1, 1))
    np.testing.assert_array_equal(pipeline.anomaly_score(None, prediction_type="recent"), [0.0])
    scores, zeros = pipeline.anomaly_score(None, return_threshold=True, prediction_type="sliding")
    assert scores.shape == (8,) and zeros.shape == (8,) and not zeros.any()
    contextual(pipeline, monkeypatch, segments=[])
    assert not pipeline.anomaly_score(None, prediction_type="batch").any()


def test_contextual_segments_of_window_scores_stand_on_the_rows_where_the_windows_end(fitted, monkeypatch):
    pipeline, x = fitted
    seen = contextual(pipeline, monkeypatch, segments=[(0, 0, 1.5), (35, 35, 2.5)])
    batch = pipeline.anomaly_score(x[80:], prediction_type="batch")
    assert seen[-1].shape == (36,)   # the raw window scores, not joined with the training scores
    assert batch[4, 0] == 1.5 and batch[39, 0] == 2.5 and np.count_nonzero(batch) == 2
    seen = contextual(pipeline, monkeypatch, segments=[(5, 5, 2.0)])
    assert pipeline.anomaly_score(x[80:86], prediction_type="recent")[0] == 2.0  # the newest window's segment


class InPlace(Recorder):
    def transform(self, X, is_lookback_appended=False, lookback_win=0):
        X[:] = 0.0
        return X


def test_scoring_never_changes_the_callers_rows_or_the_training_scores():
    pipeline = WindowAD([("r", InPlace()), ("model", WindowMean())], lookback_win=2)
    pipeline.fit(np.ones((6, 1)))
    X = np.full((3, 1), 5.0)
    kept = pipeline.training_error_.copy()
    pipeline.set_anomaly_scoring_params("Chi-Square", 10)
    for kind in ("batch", "recent", "sliding"):
        pipeline.anomaly_score(X, return_threshold=True, prediction_type=kind)
        pipeline.predict(None, prediction_type=kind)
    assert (X == 5.0).all()
    np.testing.assert_array_equal(pipeline.training_error_, kept)


def test_threshold_methods_leave_scores_raw_as_one_column(fitted):
    pipeline, x = fitted
    pipeline.set_anomaly_scoring_params("std_label", 2)
    scores = pipeline.anomaly_score(x[80:], prediction_type="sliding")
    assert scores.shape == (40, 1)
    np.testing.assert_allclose(scores[:, 0], rolling_mean(x[:, 0], 5)[80:], rtol=1e-12)
    pair = pipeline.anomaly_score(x[80:], return_threshold=True, prediction_type="sliding")
    np.testing.assert_array_equal(pair[0], pair[1])


# ----------------------------------------------------------------- reverse windowing
def matrix_reverse_windowing(scores, window):
    """The point scores by the (n + window - 1) x window matrix of shifted copies."""
    n = len(scores)
    mapped = np.full((window - 1 + n, window), np.nan)
    mapped[:n, 0] = scores[:, 0]
    for w in range(1, window):
        mapped[:, w] = np.roll(mapped[:, 0], w)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # rows without a score
        means = np.nanmean(mapped, axis=1)
    return means[window - 1:]


@pytest.mark.parametrize("window, column, expected", [
    (3, [1, 2, 3, 4], [2.0, 3.0, 3.5, 4.0]),
    (3, [np.nan, np.nan, 5, 7], [5.0, 6.0, 6.0, 7.0]),
    (2, [1, 2, 3, 4, 5], [1.5, 2.5, 3.5, 4.5, 5.0]),
    (1, [4, np.nan, 6], [4.0, np.nan, 6.0]),
    (3, [], []),
])
def test_reverse_windowing_worked_examples(window, column, expected):
    pipeline = WindowAD([("model", WindowMean())], lookback_win=window)
    scores = np.column_stack([np.asarray(column, dtype=float), np.full(len(column), 100.0)])  # first column only
    result = pipeline._adjust_anomaly_score(scores)
    assert result.ndim == 1
    np.testing.assert_array_equal(result, expected)


def test_reverse_windowing_matches_the_matrix_form_and_refuses_bad_windows():
    rng = np.random.default_rng(2)
    scores = rng.normal(size=(500, 1))
    scores[:9] = np.nan
    scores[rng.random(500) < 0.2] = np.nan
    for window in (2, 10, 64):
        pipeline = WindowAD([("model", WindowMean())], lookback_win=window)
        np.testing.assert_allclose(pipeline._adjust_anomaly_score(scores),
                                   matrix_reverse_windowing(scores, window), rtol=1e-12)
    with pytest.raises(IndexError):
        WindowAD([("model", WindowMean())], lookback_win=2)._adjust_anomaly_score(np.ones(3))
    for window, error in ((None, TypeError), (2.5, TypeError), (0, ValueError), (-1, ValueError)):
        with pytest.raises(error):
            WindowAD([("model", WindowMean())], lookback_win=window)._adjust_anomaly_score(np.ones((3, 1)))


# ----------------------------------------------------------------- answers without data
def test_answers_without_data():
    pipeline = WindowAD([("model", Scripted(training=np.array([0.0, 0.5, np.nan, 3.0])))], lookback_win=1)
    pipeline.fit(np.ones((4, 1)))
    last = pipeline._predict_empty_test(None, "recent", -1)
    assert last.shape == (1, 1) and last[0, 0] == 3.0
    pipeline.set_anomaly_scoring_params("Contextual-Anomaly", 3)
    np.testing.assert_array_equal(pipeline._predict_empty_test(None, "batch", 0), [[1], [-1], [1], [-1]])
    pipeline.set_anomaly_scoring_params("Chi-Square", 10)
    pipeline.anomaly_score = lambda X=None, return_threshold=False, prediction_type="recent": (
        np.array([[1.0], [3.0], [np.nan]]), np.array([[2.0], [2.0], [2.0]]))
    np.testing.assert_array_equal(pipeline._predict_empty_test(None, "batch", 0), [1.0, -1.0, 1.0])
    with pytest.raises(AttributeError):
        WindowAD([("model", WindowMean())], scoring_method="iid")._predict_empty_test(None, "batch", 0)
