"""Reconstruction and relationship pipelines: scores by prediction type and their post-processing."""
import sys

import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.utils.anomaly import chi_square_score, q_score, window_score

from score_pipeline_steps import PIPELINES, PCAReconstructor, Recorder, Scorer, Shifted, series
from divevi_ro_zera.deps.drelm.time_series.pipeline.dreinou import ReconstructAD
from divevi_ro_zera.deps.drelm.time_series.pipeline.treiskouk import RelationshipAD

LOOKBACK = 4


def _fitted(cls, X, method="iid", threshold=10, **settings):
    model = PCAReconstructor(2) if cls is ReconstructAD else Scorer(columns=0)
    pipeline = cls([("flat", Flatten()), ("model", model)], feature_columns=[0, 1], target_columns=[0],
                   lookback_win=LOOKBACK, scoring_method=method, scoring_threshold=threshold, **settings)
    return pipeline.fit(X)


def _raw(pipeline, X):
    """The raw scores of every window of X (no history, no post-processing)."""
    method = pipeline.scoring_method
    pipeline.scoring_method = "iid"
    try:
        return np.asarray(pipeline.anomaly_score(X, prediction_type="batch"), dtype=float).reshape(-1, 1)
    finally:
        pipeline.scoring_method = method


@pytest.mark.parametrize("cls", PIPELINES)
def test_prediction_types_cut_the_iid_scores(cls):
    X = series(200)
    train, new = X[:150], X[150:]
    pipeline = _fitted(cls, train)
    # the windows that end at the last training row and at each new row
    continued = _raw(pipeline, X)[150 - LOOKBACK:]
    sliding = np.reshape(pipeline.anomaly_score(new, prediction_type="sliding"), (-1, 1))
    np.testing.assert_allclose(sliding, continued[1:], rtol=1e-9)
    recent = pipeline.anomaly_score(new)
    assert np.shape(recent)[0] == 1
    np.testing.assert_allclose(np.ravel(recent), continued[-1], rtol=1e-9)
    batch = pipeline.anomaly_score(new, prediction_type="batch")
    assert len(batch) == 50 - LOOKBACK + 1
    np.testing.assert_array_equal(pipeline.anomaly_score(new, prediction_type="training"), batch)
    scores, thresholds = pipeline.anomaly_score(new, return_threshold=True, prediction_type="sliding")
    np.testing.assert_array_equal(scores, thresholds)
    # without new data: the training scores
    np.testing.assert_array_equal(pipeline.anomaly_score(None, prediction_type="batch"), pipeline.training_error_)
    np.testing.assert_array_equal(pipeline.anomaly_score(None), pipeline.training_error_[-1:])
    # rows of none: every score of the window that ends the history
    assert len(pipeline.anomaly_score(new[:0], prediction_type="sliding")) == 1


@pytest.mark.parametrize("cls", PIPELINES)
@pytest.mark.parametrize("method, function, threshold", [("Chi-Square", chi_square_score, 10),
                                                         ("Q-Score", q_score, 1e-4),
                                                         ("Sliding-Window", window_score, 4)])
def test_post_processing_sees_the_training_scores_first(cls, method, function, threshold):
    X = series(200)
    train, new = X[:150], X[150:]
    pipeline = _fitted(cls, train, method, threshold)
    raw_new = _raw(pipeline, X)[150 - LOOKBACK:]
    expected, limits = function(np.vstack((pipeline.training_error_, raw_new)), 10, threshold)
    scores, thresholds = pipeline.anomaly_score(new, return_threshold=True, prediction_type="sliding")
    np.testing.assert_allclose(scores, expected[-50:], rtol=1e-9)
    np.testing.assert_allclose(thresholds, limits[-50:], rtol=1e-9)
    np.testing.assert_allclose(pipeline.anomaly_score(new), expected[-1:], rtol=1e-9)

    alone = function(_raw(pipeline, new) if cls is ReconstructAD else np.ravel(_raw(pipeline, new)), 10, threshold)[0]
    np.testing.assert_allclose(np.ravel(pipeline.anomaly_score(new, prediction_type="batch")), np.ravel(alone),
                               rtol=1e-9)
    # without new data the training scores are scored behind themselves
    twice = function(np.vstack((pipeline.training_error_, pipeline.training_error_)), 10, threshold)[0]
    np.testing.assert_allclose(pipeline.anomaly_score(None), twice[-1:], rtol=1e-9)
    np.testing.assert_allclose(pipeline.anomaly_score(None, prediction_type="sliding"), twice[150:], rtol=1e-9)


@pytest.mark.parametrize("cls", PIPELINES)
def test_contextual_segments_are_spread_over_the_rows(cls, monkeypatch):
    pipeline = cls([("model", Scorer())], scoring_method="Contextual-Anomaly")
    pipeline.training_error_ = np.zeros((7, 1))
    seen = []
    monkeypatch.setattr(sys.modules[cls.__module__], "contextual_score",
                        lambda scores, **settings: seen.append(settings) or [(2, 4, 0.5), (4, 6, 0.9)])
    np.testing.assert_array_equal(pipeline.anomaly_score(None, prediction_type="batch"),
                                  [0, 0, 0.5, 0.5, 0.9, 0.9, 0.9])
    assert seen == [{"scoring_threshold": 10, "observation_window": 10}]
    scores, zeros = pipeline.anomaly_score(None, return_threshold=True)
    np.testing.assert_array_equal(scores, [0.9])
    np.testing.assert_array_equal(zeros, np.zeros(7))


@pytest.mark.parametrize("cls", PIPELINES)
def test_contextual_segments_stand_where_their_windows_end(cls, monkeypatch):
    X = series(60)
    pipeline = _fitted(cls, X[:40], "Contextual-Anomaly")
    # a segment over the newest window only, and one over the window that ends in the training rows
    module = sys.modules[cls.__module__]
    monkeypatch.setattr(module, "contextual_score", lambda scores, **settings: [(len(scores) - 1,) * 2 + (2.0,)])
    assert pipeline.anomaly_score(X[40:])[-1] == 2.0
    sliding = pipeline.anomaly_score(X[40:], prediction_type="sliding")
    np.testing.assert_array_equal(sliding, [0.0] * 19 + [2.0])
    monkeypatch.setattr(module, "contextual_score", lambda scores, **settings: [(0, 0, 3.0)])
    assert not pipeline.anomaly_score(X[40:], prediction_type="sliding").any()
    batch = pipeline.anomaly_score(X[40:], prediction_type="batch")
    np.testing.assert_array_equal(batch, [0.0] * (LOOKBACK - 1) + [3.0] + [0.0] * (20 - LOOKBACK))


def test_relationship_label_methods_keep_raw_columns():
    X = series(50)
    pipeline = RelationshipAD([("model", Scorer(columns=0))], lookback_win=0, scoring_method="std_label").fit(X)
    scores = pipeline.anomaly_score(X[:10], prediction_type="batch")
    np.testing.assert_array_equal(scores, np.abs(X[:10, :1]))
    pair = pipeline.anomaly_score(X[:10], return_threshold=True, prediction_type="sliding")
    np.testing.assert_array_equal(pair[0], pair[1])


def test_prediction_types_refused():
    X = series(30)
    for cls in PIPELINES:
        pipeline = _fitted(cls, X)
        with pytest.raises(Exception, match=r"^Not supported\.\.\.: prediction_type "):
            pipeline.anomaly_score(X, prediction_type="forecast")


def test_history_reaches_the_window_steps():
    X = np.arange(40.0).reshape(20, 2)
    step = Recorder()
    pipeline = ReconstructAD([("steps", step), ("model", Shifted())], lookback_win=5).fit(X)
    new = np.ones((3, 2))
    pipeline.anomaly_score(new, prediction_type="sliding")
    assert step.calls[-1][1].shape == (8, 2) and step.calls[-1][2:] == (True, 5)
    pipeline.anomaly_score(new, prediction_type="batch")
    assert step.calls[-1][1].shape == (3, 2) and step.calls[-1][2:] == (False, 0)
    pipeline.lookback_win = 0
    pipeline.anomaly_score(new)
    assert step.calls[-1][1].shape == (3, 2) and step.calls[-1][2:] == (True, 0)
    np.testing.assert_array_equal(new, 1.0)


def test_sliding_window_of_the_model_covers_the_windows_during_the_call():
    class Sliding(Scorer):
        def __init__(self, columns=0, sliding_window=5):
            super().__init__(columns)
            self.sliding_window = sliding_window

        def anomaly_score(self, X):
            self.used_ = self.sliding_window
            return super().anomaly_score(X)

    X = series(120)
    pipeline = RelationshipAD([("model", Sliding())], lookback_win=0).fit(X)
    pipeline.anomaly_score(X[:100], prediction_type="batch")
    model = pipeline.steps[-1][1]
    assert (model.used_, model.sliding_window) == (99, 5)
    model.sliding_window = 150
    pipeline.anomaly_score(X[:100], prediction_type="batch")
    assert model.used_ == 150


@pytest.mark.parametrize("flag, whole", [(False, False), (0, False), (None, False), ("", False),
                                         (True, True), (2, True), ("yes", True)])
def test_post_processing_by_method(flag, whole):
    pipeline = ReconstructAD([("model", Shifted())], scoring_method="Chi-Square", scoring_threshold=7,
                             observation_window=3)
    scores = np.linspace(0.0, 1.0, 12).reshape(-1, 1)
    expected = chi_square_score(scores, 3, 7)
    result = pipeline._post_process_anomaly(scores, flag)
    if whole:
        np.testing.assert_array_equal(result[0], expected[0])
        np.testing.assert_array_equal(result[1], expected[1])
    else:
        np.testing.assert_array_equal(result, expected[0])
    pipeline.set_anomaly_scoring_params("Chi-Square", 12)
    np.testing.assert_array_equal(pipeline._post_process_anomaly(scores, False), chi_square_score(scores, 3, 12)[0])
    for method in ("iid", "otsu_label", "chi-square"):
        pipeline.scoring_method = method
        with pytest.raises(Exception, match="^Wrong option for scoring method '" + method + "': use \"iid\""):
            pipeline._post_process_anomaly(scores, flag)
