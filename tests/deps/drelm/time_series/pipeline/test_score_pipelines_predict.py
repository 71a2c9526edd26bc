"""Reconstruction and relationship pipelines: prediction routes, labels and answers without data."""
import numpy as np
import pytest
from sklearn.base import BaseEstimator

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import _protocol

from score_pipeline_steps import PIPELINES, PCAReconstructor, Recorder, Scorer, Shifted, series
from divevi_ro_zera.deps.drelm.time_series.pipeline.dreinou import ReconstructAD
from divevi_ro_zera.deps.drelm.time_series.pipeline.treiskouk import RelationshipAD


@pytest.mark.parametrize("scores, threshold, expected", [
    ([11.0, 10.0, np.nan, -1.0, -2.0], 10, [-1, 1, 1, 1, 1]),   # above: -1; equal, NaN, -1 and below: 1
    ([1.0, 2.0, 3.0], np.array([0.5, 2.5, 2.5]), [-1, 1, -1]),
    ([0.0, 0.01], 0, [1, -1]),
])
def test_labelling_step(scores, threshold, expected):
    scores = np.array(scores)
    out = _protocol.label_in_place(scores, threshold)
    assert out is scores and out.dtype == float
    np.testing.assert_array_equal(out, expected)


class Errors(BaseEstimator):
    """A reconstruction that misses each row of a one-column input by ``errors`` (the newest rows
    of the input take the last errors)."""

    def __init__(self, errors=()):
        self.errors = errors

    def fit(self, X, y=None):
        return self

    def predict(self, X):
        errors = np.zeros(len(X))
        given = np.asarray(self.errors, dtype=float)
        errors[len(X) - len(given):] = given
        return np.asarray(X, dtype=float) - errors.reshape(-1, 1)


def _errors_pipeline(errors, **settings):
    settings.setdefault("lookback_win", 0)
    return ReconstructAD([("model", Errors(errors))], **settings).fit(np.zeros((6, 1)))


@pytest.mark.parametrize("errors, recent, sliding", [
    ([0.2, 12.0], [-1.0], [1.0, -1.0]),
    ([12.0, 10.0], [1.0], [-1.0, 1.0]),      # an error equal to the threshold is normal
    ([-12.0, np.nan], [1.0], [-1.0, 1.0]),   # a reconstruction 12 too high is as far off as one 12 too low
])
def test_reconstruction_labels_of_the_errors(errors, recent, sliding):
    pipeline = _errors_pipeline(errors)
    new = np.zeros((2, 1))
    np.testing.assert_array_equal(pipeline.predict(new), recent)
    np.testing.assert_array_equal(pipeline.predict(new, prediction_type="sliding"), sliding)
    np.testing.assert_array_equal(pipeline.predict(new, prediction_type="batch"), sliding)
    for threshold in (np.array([[20.0, 0.1]]), 2.5):   # one threshold per window (flattened), or a number
        pipeline.scoring_threshold = threshold
        with np.errstate(invalid="ignore"):
            expected = np.where(np.abs(errors) > np.ravel(threshold), -1.0, 1.0)
        np.testing.assert_array_equal(pipeline.predict(new, prediction_type="sliding"), expected)


def test_reconstruction_history_in_front_of_the_iid_routes():
    X = np.arange(40.0).reshape(20, 2)
    step = Recorder()
    pipeline = ReconstructAD([("window", step), ("model", Shifted(20.0))], lookback_win=5).fit(X)
    new = np.zeros((3, 2))
    assert pipeline.predict(new, prediction_type="batch").shape == (8,)   # every window of the extended input
    assert step.calls[-1][1].shape == (8, 2) and step.calls[-1][2:] == (True, 5)
    assert pipeline.predict(new, prediction_type="sliding").tolist() == [-1.0] * 3
    assert pipeline.predict(new).tolist() == [-1.0]

    flat = ReconstructAD([("flat", Flatten()), ("model", PCAReconstructor(3))], feature_columns=[0, 1],
                         target_columns=[0], lookback_win=5).fit(series(60))
    assert flat.predict(series(3), prediction_type="sliding").shape == (3,)   # 4 windows, the last 3 kept
    assert flat.predict(series(3)[:0], prediction_type="sliding").shape == (1,)
    flat.store_lookback_history = False
    assert flat.predict(series(7), prediction_type="sliding").shape == (3,)   # fewer windows than rows


def test_reconstruction_finds_dips_and_spikes():
    X = series(300)
    pipeline = ReconstructAD([("flat", Flatten()), ("model", PCAReconstructor(2))], feature_columns=[0, 1],
                             target_columns=[0], lookback_win=8).fit(X[:200])
    pipeline.scoring_threshold = 3 * np.nanmax(pipeline.training_error_)
    new = X[200:].copy()
    new[30, 0] -= 3.0
    new[70, 1] += 3.0
    labels = pipeline.predict(new, prediction_type="sliding")
    flagged = np.flatnonzero(labels == -1)
    assert 30 in flagged and 70 in flagged
    assert set(flagged) <= set(range(30, 38)) | set(range(70, 78))
    scores = pipeline.anomaly_score(new, prediction_type="sliding").ravel()
    np.testing.assert_array_equal(labels, np.where(scores > pipeline.scoring_threshold, -1.0, 1.0))


def test_reconstruction_routes_by_prediction_type():
    pipeline = _errors_pipeline([1.0])
    for kind in ("training", "forecast"):
        with pytest.raises(Exception, match="^Unsupported prediction type: prediction_type '" + kind
                           + r"'; use one of \['recent', 'sliding', 'batch'\]"):
            pipeline.predict(np.zeros((2, 1)), prediction_type=kind)
    assert pipeline._predict_batch(np.zeros((2, 1)), prediction_type="training").tolist() == [1.0, 1.0]
    for cls in PIPELINES:
        assert cls([("model", Scorer())])._predict_batch(None, prediction_type="recent") is None


@pytest.mark.parametrize("cls", PIPELINES)
def test_answers_without_new_data(cls):
    pipeline = cls([("model", Scorer())], lookback_win=0)
    pipeline.training_error_ = np.array([[np.nan], [1.0], [4.0], [0.0]])
    # "iid": the raw training scores from the start position
    np.testing.assert_array_equal(pipeline.predict(None), [[0.0]])
    np.testing.assert_array_equal(pipeline.predict(None, prediction_type="sliding"), pipeline.training_error_)
    np.testing.assert_array_equal(pipeline.predict(None, prediction_type="batch"), pipeline.training_error_)
    pipeline.scoring_method = "Contextual-Anomaly"
    expected = [[1.0], [-1.0], [-1.0], [1.0]]
    for kind in ("recent", "sliding", "batch"):
        np.testing.assert_array_equal(pipeline.predict(None, prediction_type=kind), expected)
    pipeline.scoring_method = "Sliding-Window"
    pipeline.anomaly_score = lambda X, return_threshold, prediction_type: (np.array([[3.0], [1.0]]),
                                                                          np.array([[2.0], [2.0]]))
    np.testing.assert_array_equal(pipeline.predict(None), [-1.0, 1.0])
    pipeline.anomaly_score = lambda X, return_threshold, prediction_type: (np.array([[3.0], [1.0]]), 2.5)
    np.testing.assert_array_equal(pipeline.predict(None, prediction_type="batch"), [-1.0, 1.0])


class ScoresGiven:
    """``anomaly_score`` answering (scores, thresholds) with fresh copies of the arrays given."""

    def __init__(self, scores, thresholds):
        self.scores, self.thresholds, self.handed = scores, thresholds, []

    def __call__(self, X, return_threshold=False, prediction_type="recent"):
        scores = np.array(self.scores, dtype=float)
        self.handed.append(scores)
        return (scores, self.thresholds) if return_threshold else scores


@pytest.mark.parametrize("cls", PIPELINES)
def test_routes_of_the_post_processed_methods(cls):
    pipeline = cls([("model", Scorer())], scoring_method="Chi-Square")
    pipeline.training_error_ = np.zeros((3, 1))  # counts as fitted: the scores come from ScoresGiven
    column, limits = [[3.0], [1.0], [5.0]], np.array([[2.0], [2.0], [4.0]])
    pipeline.anomaly_score = ScoresGiven(column, limits)
    X = np.zeros((3, 1))
    recent = pipeline.predict(X)
    assert recent is pipeline.anomaly_score.handed[-1]
    np.testing.assert_array_equal(recent, [[-1.0], [1.0], [-1.0]])
    sliding = pipeline.predict(X[:2], prediction_type="sliding")
    batch = pipeline.predict(X, prediction_type="batch")
    if cls is ReconstructAD:   # flattened, and the last rows of X kept
        np.testing.assert_array_equal(sliding, [1.0, -1.0])
        np.testing.assert_array_equal(batch, [-1.0, 1.0, -1.0])
        pipeline.anomaly_score = ScoresGiven(column, 2)
        np.testing.assert_array_equal(pipeline.predict(X, prediction_type="sliding"), [-1.0, 1.0, -1.0])
    else:                      # as the scores came
        assert sliding is pipeline.anomaly_score.handed[-2]
        np.testing.assert_array_equal(sliding, [[-1.0], [1.0], [-1.0]])
        np.testing.assert_array_equal(batch, [[-1.0], [1.0], [-1.0]])
    pipeline.scoring_method = "Contextual-Anomaly"
    pipeline.anomaly_score = ScoresGiven([0.0, 0.01, 0.0], np.array([5.0, 5.0, 5.0]))
    for kind in ("recent", "sliding", "batch"):
        np.testing.assert_array_equal(np.ravel(pipeline.predict(X, prediction_type=kind)), [1.0, -1.0, 1.0])


class SlidingModel(Scorer):
    """A scorer with a window length of its own, recorded at every ``predict``."""

    def __init__(self, columns=0, sliding_window_size=10):
        super().__init__(columns)
        self.sliding_window_size = sliding_window_size

    def predict(self, X):
        self.used_ = self.sliding_window_size
        return super().predict(X)


def test_relationship_iid_routes_answer_with_the_models_predictions():
    X = series(40)
    model = SlidingModel()
    pipeline = RelationshipAD([("flat", Flatten()), ("model", model)], feature_columns=[0, 1],
                              target_columns=[0], lookback_win=3).fit(X)
    new = series(6, seed=4)
    windows = np.vstack((X[-3:], new))
    rows = np.stack([windows[i:i + 3].ravel() for i in range(len(windows) - 2)])
    np.testing.assert_allclose(pipeline.predict(new), np.abs(rows[-1:]).sum(axis=1))
    assert (model.used_, model.sliding_window_size) == (6, 10)   # 7 windows: lowered for the call only
    np.testing.assert_allclose(pipeline.predict(new, prediction_type="sliding"), np.abs(rows[-6:]).sum(axis=1))
    batch = pipeline.predict(new, prediction_type="batch")
    np.testing.assert_allclose(batch, model.predict(Flatten(feature_columns=[0, 1], lookback_win=3, pred_win=0)
                                                     .fit_transform(new)[0]))
    pipeline.predict(series(20), prediction_type="sliding")
    assert model.used_ == 10
    with pytest.raises(Exception, match="^Unsupported prediction type: prediction_type 'rolling'"):
        pipeline.predict(new, prediction_type="rolling")
