"""Thresholds, labels and predictions of the prediction-residual anomaly pipeline."""
import numpy as np
import pytest
from scipy import stats

from divevi_ro_zera.deps.drelm.pipeline.siskaek import AnomalyPipeline
from divevi_ro_zera.deps.drelm.time_series.pipeline import PredAD, beires

from pred_ad_steps import given_residuals, naive, noisy
from test_window_ad_fit import fails_with


def with_method(method, threshold=10, **settings):
    return naive(scoring_method=method, scoring_threshold=threshold, **settings)


# ----------------------------------------------------------------- thresholds
@pytest.mark.parametrize("method, threshold, scores, expected", [
    ("std_label", 2, [[1], [2], [3], [np.nan]], 2 + 2 * np.std([1, 2, 3])),
    ("std", 2, [1, 2, 3, np.nan], 2 + 2 * np.std([1, 2, 3])),
    ("std_traintestshot_label", 2, [1, 2, 3], 2 + 2 * np.std([1, 2, 3])),
    ("contamination_oneshot_label", 0.25, [1, 2, 3, 4, 5], 4.0),
    ("medianabsolutedev_label", 2.5, [1, 2, 3, 4, 100], 3 + 2.5 / 0.6745),
    ("max_label", 10, [1, 4, 2], 40.0),
    ("adaptivecontamination", 0, [1, 2, 50], 50.0),
    ("qfunction_label", 0.01, [1, 2, 3], 2 + stats.norm.isf(0.01) * np.std([1, 2, 3])),
    ("otsu_label", 99, [1, 1, 1, 9, 9, 9], AnomalyPipeline()._otsu_threshold(np.array([1, 1, 1, 9, 9, 9.0]))),
    # Names outside the table: the largest score (no k-means, conformal or global rows here).
    ("iid", 3, [1, 7, np.nan], 7.0),
    ("kmean_global_label", 3, [1, 7], 7.0),
    ("conformal_anomaly_label", 0.5, [1, 7], 7.0),
    ("otsu_global_label", 3, [1, 1, 9], 9.0),
    ("some_label", 3, [[1, np.nan], [7, 2]], 7.0),     # columns pooled
])
def test_threshold_table(method, threshold, scores, expected):
    result = with_method(method, threshold)._get_threshold(np.asarray(scores, dtype=float))
    assert result == pytest.approx(expected, rel=1e-12)


def test_threshold_failures():
    with pytest.raises(ValueError):
        with_method("std_label", 1)._get_threshold(np.array([np.nan]))
    with pytest.raises(ValueError, match="tail probability"):
        with_method("qfunction_label", 10)._get_threshold(np.array([1.0, 2.0]))
    with pytest.raises(ValueError):   # a share of 10: a percentile outside 0 ... 100
        with_method("contamination_label", 10)._get_threshold(np.array([1.0, 2.0]))


# ----------------------------------------------------------------- labels
def labels_of(method, threshold, training, new, rows=None, prediction_type="sliding", **settings):
    pipeline = given_residuals(with_method(method, threshold, **settings), training, new)
    X = np.zeros((len(new) if rows is None else rows, 1))
    labels = pipeline._predict_anomaly_label(X, prediction_type)
    assert labels.dtype == np.float64 and labels.shape == (len(X), 1)
    return labels.ravel().tolist()


@pytest.mark.parametrize("method, threshold, training, new, settings, expected", [
    # One threshold from the training residuals; a new row's label ignores the other new rows.
    ("std_oneshot_label", 1, [np.nan, 1, 2, 3], [2.5, 2.9, np.nan], {}, [1, -1, 1]),
    ("std_oneshot_label", 1, [np.nan, 1, 2, 3], [2.9, 100, 2.8], {}, [-1, -1, 1]),
    ("max_oneshot_label", 1, [1, 2, 3], [3, 3.5], {}, [1, -1]),            # equal to the threshold: normal
    # One threshold from the training and every new residual.
    ("max_traintestshot_label", 0.5, [1, 2, 3], [5, 2, 2.6], {}, [-1, 1, -1]),
    ("otsu_traintestshot_label", 0, [1, 1, 1, 1], [1, 9, 1], {}, [1, -1, 1]),
    # A threshold per row from the training residuals and the new ones up to it; none removed.
    # A row's own score is in its reference: with a factor of 1 on the largest score nothing exceeds.
    ("max_label", 0.9, [1, 2, 3], [5, 4, 6], {}, [-1, 1, -1]),
    ("max_label", 1, [1, 2, 3], [5, 4, 6], {}, [1, 1, 1]),
    ("std_label", 1, [np.nan, np.nan, 1, 2], [np.nan, 3, 1], {}, [1, -1, 1]),
    ("other_label", 0, [1, 2], [3, 3], {}, [1, 1]),                         # the largest: never exceeded
    # Noise level: rows are labelled only when the largest score exceeds it.
    ("max_label", 0.9, [1, 2, 3], [5, 4, 6], {"scoring_noise_adjustment": 6}, [1, 1, 1]),
    ("max_oneshot_label", 1, [1, 2, 3], [5, 4, 6], {"scoring_noise_adjustment": 5.9}, [-1, -1, -1]),
    ("max_oneshot_label", 1, [1, 2, 3], [np.nan, np.nan], {"scoring_noise_adjustment": 0}, [1, 1]),
    # Rows of several residuals: a row is compared by its largest value.
    ("max_oneshot_label", 1, [[1, 2], [3, 1]], [[1, 2.5], [1, 4]], {}, [1, -1]),
    ("max_traintestshot_label", 0.9, [[1, 2], [3, 1]], [[5, 1], [1, 4]], {}, [-1, 1]),
    ("max_label", 0.9, [[np.nan, np.nan], [1, 2]], [[1, 2.5], [3, 1], [np.nan, 9]], {}, [-1, -1, 1]),
])
def test_label_worked_examples(method, threshold, training, new, settings, expected):
    assert labels_of(method, threshold, training, new, **settings) == expected


def test_rows_labelled_for_each_prediction_type():
    pipeline = given_residuals(with_method("max_label", 0.9), [np.nan, 1, 2, 3], [2, 5])
    # "stream" scores the training and the new rows: the new rows are the last ones, against the
    # scores up to each (the training residuals counted once).
    assert pipeline._predict_anomaly_label(np.zeros((2, 1)), "stream").ravel().tolist() == [1, -1]
    assert pipeline._predict_anomaly_label(np.zeros((1, 1)), "recent").ravel().tolist() == [-1]
    with fails_with("Wrong value"):
        pipeline._predict_anomaly_label(np.zeros((2, 1)), "recent")
    with fails_with("Wrong value"):
        pipeline._predict_anomaly_label(np.zeros((7, 1)), "sliding")
    assert pipeline._predict_anomaly_label(np.zeros((0, 1)), "sliding").shape == (0, 1)
    # "batch" and "training" label every training row against the training residuals up to it.
    for kind in ("batch", "training"):
        assert pipeline._predict_anomaly_label(None, kind).ravel().tolist() == [1, -1, -1, -1]
        with fails_with("X is not used but passed, check the prediction_type argument"):
            pipeline._predict_anomaly_label(np.zeros((4, 1)), kind)
    oneshot = given_residuals(with_method("max_oneshot_label", 0.9), [np.nan, 1, 2, 3], [])
    assert oneshot._predict_anomaly_label(None, "batch").ravel().tolist() == [1, 1, 1, -1]
    empty = given_residuals(with_method("max_label", 1), [np.nan, np.nan], [np.nan])
    assert empty._predict_anomaly_label(np.zeros((1, 1)), "sliding").ravel().tolist() == [1]
    with pytest.raises(ValueError):   # no training residual at all: no one-shot threshold
        given_residuals(with_method("max_oneshot_label", 1), [np.nan], [1.0])._predict_anomaly_label(
            np.zeros((1, 1)), "sliding")


class PerRow(PredAD):
    """The same pipeline with its own threshold operation: every row's threshold computed alone."""

    def _get_threshold(self, anomaly_scores):
        return PredAD._get_threshold(self, anomaly_scores)


def prefix_labels(method, threshold, training, new):
    """Row i against the threshold of the training residuals and the new ones up to row i."""
    reference = np.concatenate((training, new))
    judge = with_method(method, threshold)
    labels = []
    for i in range(len(new)):
        end = len(training) + i + 1
        labels.append(-1.0 if judge._get_threshold(reference[:end]) < np.max(new[i]) else 1.0)
    return labels


@pytest.mark.parametrize("method, threshold", [
    ("otsu_label", 0), ("contamination_label", 0.05), ("adaptivecontamination_label", 0.05),
    ("qfunction_label", 0.01), ("medianabsolutedev_label", 1.5), ("std_label", 2), ("max_label", 0.9),
    ("other_label", 0),
])
@pytest.mark.parametrize("columns", [1, 3])
def test_progressive_labels_of_one_pass_match_a_threshold_per_prefix(method, threshold, columns, monkeypatch):
    rng = np.random.default_rng(columns)
    training = rng.gamma(2.0, size=(150, columns))
    training[:5] = np.nan
    new = rng.gamma(2.0, size=(60, columns))
    new[[10, 30, 31]] += 9.0
    new[20] = np.nan
    outcomes = []
    kernel = beires._thresholds.progressive_flags
    monkeypatch.setattr(beires._thresholds, "progressive_flags",
                        lambda *a, **k: outcomes.append(kernel(*a, **k)) or outcomes[-1])
    X = np.zeros((60, 1))
    ours = given_residuals(with_method(method, threshold), training, new)._predict_anomaly_label(X, "sliding")
    per_row = given_residuals(PerRow(naive().steps, scoring_method=method, scoring_threshold=threshold),
                              training, new)._predict_anomaly_label(X, "sliding")
    assert len(outcomes) == 1 and outcomes[0] is not None   # the native pass ran, for PredAD only
    np.testing.assert_array_equal(ours, per_row)
    assert ours.ravel().tolist() == prefix_labels(method, threshold, training, new)
    assert (ours == -1).any() or method == "other_label"


# ----------------------------------------------------------------- predict
def test_predict_labels_the_scores_in_place():
    pipeline = given_residuals(with_method("iid"), [np.nan, 1, 2], [0.5, 9, np.nan])
    labels = pipeline.predict(np.zeros((3, 1)), prediction_type="sliding")
    assert labels.dtype == np.float64 and labels.ravel().tolist() == [1, 1, 1]   # "iid": its own threshold
    assert pipeline.training_error_[1:].ravel().tolist() == [1, 2]
    scores = np.array([[0.5], [0.6], [np.nan]])
    pipeline.anomaly_score = lambda X, return_threshold=False, prediction_type="recent": (scores, np.full(3, 0.5))
    result = pipeline.predict(np.zeros((3, 1)), prediction_type="sliding")
    assert result is scores and result.ravel().tolist() == [1, -1, 1]
    pipeline.anomaly_score = lambda X, return_threshold=False, prediction_type="recent": (np.array([[0.7]]), 0.5)
    assert pipeline.predict(None, prediction_type="batch").tolist() == [[-1]]


def test_predict_hands_threshold_methods_to_the_label_path():
    pipeline = given_residuals(with_method("std_label", 1), [1, 2, 3], [9.0])
    seen = []
    pipeline._predict_anomaly_label = lambda X, prediction_type: seen.append(prediction_type) or "labels"
    assert pipeline.predict(np.zeros((1, 1)), prediction_type="stream") == "labels" and seen == ["stream"]


def test_predict_with_a_fitted_pipeline():
    x = noisy(200)
    x[150] += 3.0
    x[170:175] += 2.0
    pipeline = naive(lookback=3, store_lookback_history=True, scoring_method="Sliding-Window",
                     scoring_threshold=4).fit(x[:120])
    scores, thresholds = pipeline.anomaly_score(x[120:], return_threshold=True, prediction_type="sliding")
    labels = pipeline.predict(x[120:], prediction_type="sliding")
    np.testing.assert_array_equal(labels, np.where(scores > thresholds, -1.0, 1.0))
    assert labels[30, 0] == -1 and labels[50, 0] == -1
    pipeline.set_anomaly_scoring_params(10, "std_label", 4)
    labels = pipeline.predict(x[120:], prediction_type="sliding")
    assert labels.shape == (80, 1) and labels[30, 0] == -1 and (labels == -1).sum() < 8
    assert pipeline.predict(x[-1:]).shape == (1, 1)
    assert pipeline.predict(None, prediction_type="batch").shape == (120, 1)
