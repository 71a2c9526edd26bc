"""Relationship pipeline: thresholds of the threshold methods and the labels they give."""
import warnings

import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.pipeline.siskaek import AnomalyPipeline
from divevi_ro_zera.deps.drelm.time_series.pipeline import _thresholds

from score_pipeline_steps import Scorer
from divevi_ro_zera.deps.drelm.time_series.pipeline.treiskouk import RelationshipAD

FAMILY_SETTINGS = [("otsu", 99), ("contamination", 0.1), ("adaptivecontamination", 0.05), ("qfunction", 0.05),
                   ("medianabsolutedev", 2.5), ("std", 1.5), ("max", 0.5), ("unlisted", 3)]


def _threshold(family, parameter, x):
    """The threshold rule of ``AnomalyPipeline`` for a family, over the non-NaN values of x."""
    x = x[~np.isnan(x)]
    if family not in _thresholds.FAMILIES:
        return np.max(x)
    operation, takes_parameter = _thresholds.FAMILIES[family]
    rule = getattr(AnomalyPipeline(), operation)
    return rule(x, parameter) if takes_parameter else rule(x)


def _running_labels(training, scores, family, parameter):
    """Row i is -1 when the threshold over the training scores and scores 0..i lies below the
    row's largest score."""
    reference = np.vstack((training, scores))
    labels = np.ones(len(scores))
    for i in range(len(scores)):
        threshold = _threshold(family, parameter, reference[:len(training) + i + 1])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            largest = np.nanmax(scores[i])
        if threshold < largest:
            labels[i] = -1
    return labels.reshape(-1, 1)


class RowByRow(RelationshipAD):
    """The same pipeline with its own threshold operation, which keeps it off the native pass."""

    def _get_threshold(self, anomaly_scores):
        return super()._get_threshold(anomaly_scores)


def _spiky(n, columns, seed):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, columns))
    X[rng.choice(n, n // 15, replace=False)] *= 4.0
    return X


@pytest.mark.parametrize("columns", [1, 2])
@pytest.mark.parametrize("family, parameter", FAMILY_SETTINGS)
def test_running_labels_against_a_threshold_per_row(family, parameter, columns, monkeypatch):
    passes = []
    kernel = _thresholds.progressive_flags
    monkeypatch.setattr(_thresholds, "progressive_flags",
                        lambda *args, **kwargs: passes.append(kernel(*args, **kwargs)) or passes[-1])
    training, new = _spiky(300, columns, 0), _spiky(60, columns, 1)
    new[7, 0] = np.nan
    model = Scorer(columns=list(range(columns)) if columns > 1 else 0)
    method = family + "_label"
    native = RelationshipAD([("model", model)], lookback_win=0, scoring_method=method,
                            scoring_threshold=parameter).fit(training)
    native.training_error_[:3] = np.nan   # rows that end no window
    per_row = RowByRow([("model", model)], lookback_win=0, scoring_method=method, scoring_threshold=parameter)
    per_row.training_error_ = native.training_error_
    expected = _running_labels(native.training_error_, np.abs(new).reshape(60, -1), family, parameter)
    labels = native.predict(new, prediction_type="sliding")
    assert len(passes) == 1 and passes[0] is not None   # one native pass
    assert labels.shape == (60, 1) and labels.dtype == float
    np.testing.assert_array_equal(labels, expected)
    np.testing.assert_array_equal(per_row.predict(new, prediction_type="sliding"), expected)
    assert len(passes) == 1
    if family == "unlisted":   # a row is part of its own reference, whose largest value is the threshold
        assert (labels == 1).all()
    else:
        assert (labels == -1).any()


@pytest.mark.parametrize("scores, expected", [([2.5], 1.0), ([3.0], -1.0), ([np.nan], 1.0)])
def test_one_shot_threshold_from_the_training_scores(scores, expected):
    pipeline = RelationshipAD([("model", Scorer())], scoring_method="std_oneshot_label", scoring_threshold=1)
    pipeline.training_error_ = np.array([[1.0], [2.0], [3.0], [np.nan]])
    assert pipeline._get_threshold(pipeline.training_error_) == pytest.approx(2 + np.sqrt(2 / 3))
    pipeline.anomaly_score = lambda X, prediction_type: np.array(scores)
    assert pipeline.predict(np.zeros((1, 1)), prediction_type="batch").tolist() == [[expected]]


def test_one_shot_labels_of_score_tables_read_the_largest_score_of_a_row():
    pipeline = RelationshipAD([("model", Scorer())], scoring_method="weird_oneshot_label")
    pipeline.training_error_ = np.array([[1.0, 2.0], [0.5, np.nan]])
    pipeline.anomaly_score = lambda X, prediction_type: np.array([[0.1, 2.5], [2.0, np.nan], [np.nan, np.nan]])
    np.testing.assert_array_equal(pipeline.predict(np.zeros((3, 2)), "sliding"), [[-1.0], [1.0], [1.0]])


@pytest.mark.parametrize("largest, expected", [(5.0, [[1.0], [1.0]]), (5.1, [[-1.0], [1.0]])])
def test_noise_floor_opens_the_labels(largest, expected):
    pipeline = RelationshipAD([("model", Scorer())], scoring_method="max_oneshot_label", scoring_threshold=1.0,
                              scoring_noise_adjustment=5)
    pipeline.training_error_ = np.array([[0.5], [1.0]])
    pipeline.anomaly_score = lambda X, prediction_type: np.array([largest, 0.2])
    np.testing.assert_array_equal(pipeline.predict(np.zeros((2, 1)), "sliding"), expected)


def test_thresholds_of_the_families():
    x = np.array([[1.0, np.nan], [4.0, 2.0], [8.0, 3.0]])
    values = np.array([1.0, 4.0, 2.0, 8.0, 3.0])
    pipeline = RelationshipAD([("model", Scorer())], scoring_threshold=0.2)
    for family, _ in FAMILY_SETTINGS:
        for name in {family, family + "_label", family + "_oneshot_label"}:
            pipeline.scoring_method = name
            assert pipeline._get_threshold(x) == pytest.approx(_threshold(family, 0.2, values)), name
    pipeline.scoring_method = "otsu_label"
    pipeline.scoring_threshold = "not read"
    assert pipeline._get_threshold(x) == _threshold("otsu", None, values)
    pipeline.scoring_method = "qfunction_label"
    pipeline.scoring_threshold = 10
    with pytest.raises(ValueError, match="tail probability"):
        pipeline._get_threshold(x)
    pipeline.scoring_method = "std_label"
    with pytest.raises(ValueError):
        pipeline._get_threshold(np.array([np.nan]))


def test_label_route_refusals_and_prediction_types():
    X = np.abs(np.random.default_rng(3).normal(size=(40, 1)))
    pipeline = RelationshipAD([("model", Scorer())], lookback_win=2, scoring_method="std_label",
                              scoring_threshold=2).fit(X)
    with pytest.raises(Exception, match="^Wrong value$"):
        pipeline.predict(X[:3])   # "recent" scores the newest row only
    assert pipeline.predict(X[:1]).shape == (1, 1)
    # every prediction type reaches the label route, even one the scores refuse
    with pytest.raises(Exception, match=r"^Not supported\.\.\.: prediction_type "):
        pipeline.predict(X[:3], prediction_type="rolling")
    # without new data the training rows are labelled
    assert pipeline.predict(None, prediction_type="batch").shape == (40, 1)
    assert pipeline.predict(None).shape == (1, 1)
    pipeline.training_error_ = np.ones((40, 2))
    with pytest.raises(ValueError):
        pipeline.predict(X[:3], prediction_type="sliding")
