"""Thresholds, labels and predictions of the window anomaly pipeline."""
import numpy as np
import pytest
from scipy import stats
from sklearn.cluster import KMeans

from divevi_ro_zera.deps.drelm.anomaly_detection.zasnouk import get_ad_threshold
from divevi_ro_zera.deps.drelm.time_series.pipeline import treisael
from divevi_ro_zera.deps.drelm.time_series.pipeline.treisael import WindowAD

from window_ad_steps import Answering, Scripted, WindowMean, noisy_series, scored, window_pipeline
from test_window_ad_fit import fails_with


def pipeline_with(method, threshold=10, **settings):
    return WindowAD([("model", WindowMean())], scoring_method=method, scoring_threshold=threshold, **settings)


# ----------------------------------------------------------------- thresholds
@pytest.mark.parametrize("method, threshold, scores, expected", [
    ("std_label", 2, [[1], [2], [3], [np.nan]], 2 + 2 * np.std([1, 2, 3])),
    ("std", 2, [1, 2, 3, np.nan], 2 + 2 * np.std([1, 2, 3])),
    ("contamination_label", 0.25, [1, 2, 3, 4, 5], 4.0),
    ("medianabsolutedev_label", 2.5, [1, 2, 3, 4, 100], 3 + 2.5 / 0.6745),
    ("max_label", 10, [1, 4, 2], 40.0),
    ("adaptivecontamination_label", 0, [1, 2, 50], 50.0),
    ("qfunction_oneshot_label", 0.01, [1, 2, 3], 2 + stats.norm.isf(0.01) * np.std([1, 2, 3])),
    ("some_other_label", 3, [[1, np.nan], [7, 2]], 7.0),           # two columns pooled, the largest
    ("otsu_label", 3, [1, 1, 1, 9, 9, 9], None),
])
def test_threshold_table(method, threshold, scores, expected):
    result = pipeline_with(method, threshold)._get_threshold(np.asarray(scores, dtype=float))
    if expected is None:  # Otsu: between the classes, whatever the scoring threshold
        assert 1 < result < 9 and result == pipeline_with(method, 99)._get_threshold(np.asarray(scores, float))
    else:
        assert result == pytest.approx(expected, rel=1e-12)


def test_conformal_and_two_means_thresholds():
    rng = np.random.default_rng(0)
    scores = np.r_[rng.normal(size=200), rng.normal(8, 0.5, size=10), [np.nan]]
    x = scores[~np.isnan(scores)]
    assert pipeline_with("conformal_anomaly_label", 0.95)._get_threshold(scores) == get_ad_threshold(x, prob=0.95)
    labels = KMeans(n_clusters=2, random_state=0, n_init=1).fit(x.reshape(-1, 1)).labels_
    high = labels[np.argmax(x)]
    assert pipeline_with("kmean_global_label")._get_threshold(scores) == x[labels == high].min()
    assert pipeline_with("kmean_global_label")._get_threshold(np.array([2.0, 2.0])) == np.inf


def test_threshold_failures():
    with pytest.raises(ValueError):
        pipeline_with("std_label", 1)._get_threshold(np.array([np.nan, np.nan]))
    with pytest.raises(TypeError):
        pipeline_with("std_label", 1)._get_threshold([1.0, 2.0])
    with pytest.raises(ValueError):
        pipeline_with("contamination_label", 10)._get_threshold(np.array([1.0, 2.0]))
    # A tail probability outside [0, 1] has no threshold: refused rather than flagging nothing.
    with pytest.raises(ValueError, match="tail probability"):
        pipeline_with("qfunction_label", 10)._get_threshold(np.array([1.0, 2.0]))


# ----------------------------------------------------------------- labels
def labels_of(method, threshold, training, new, **settings):
    pipeline = scored(pipeline_with(method, threshold, lookback_win=settings.pop("lookback_win", 2), **settings),
                      training, new)
    return pipeline._predict_anomaly_label(np.zeros((len(new), 1)), "sliding").ravel().tolist()


@pytest.mark.parametrize("method, threshold, training, new, settings, expected", [
    ("std_oneshot_label", 1, [np.nan, 1, 2, 3], [2.5, 2.9, np.nan], {}, [1, -1, 1]),
    ("max_label", 1, [1, 2, 3], [5, 4, 6], {}, [-1, -1, -1]),
    ("max_label", 1, [1, 2, 3], [5, 4, 6], {"remove_past_ad_score": False}, [-1, 1, -1]),
    ("max_label", 1, [1, 2, 3], [5, 4, 6], {"reverse_windowing": True}, [-1, 1, -1]),
    ("max_label", 10, [1, 2, 3], [5, 4, 6], {}, [1, 1, 1]),
    ("max_label", 1, [1, 2, 3], [5, 4, 6], {"scoring_noise_adjustment": 6}, [1, 1, 1]),
    ("max_label", 1, [1, 2, 3], [5, 4, 6], {"scoring_noise_adjustment": 5.9}, [-1, -1, -1]),
    ("max_label", 1, [1, 2, 3], [np.nan, np.nan], {"scoring_noise_adjustment": 0}, [1, 1]),
    ("otsu_global_label", 0, [1, 1, 1, 1], [1, 9, 1], {}, [1, -1, 1]),
    ("std_label", 1, [np.nan, np.nan, 1, 2], [np.nan, 3, 1], {}, [1, -1, 1]),
])
def test_label_worked_examples(method, threshold, training, new, settings, expected):
    assert labels_of(method, threshold, training, new, **settings) == expected


def test_label_failures():
    pipeline = scored(pipeline_with("std_label", 1), [1.0, 2.0], [3.0])
    with fails_with("Wrong value"):
        pipeline._predict_anomaly_label(np.zeros((2, 1)), "recent")
    with pytest.raises(TypeError):
        pipeline._predict_anomaly_label(None, "batch")
    wide = pipeline_with("std_label", 1, lookback_win=2)
    wide.training_error_ = np.ones((3, 2))
    wide.anomaly_score = lambda X, prediction_type: np.array([[1.0, 5.0]])
    with pytest.raises(ValueError):
        wide._predict_anomaly_label(np.zeros((1, 1)), "recent")
    all_nan = scored(pipeline_with("std_label", 1), [np.nan], [np.nan])
    with pytest.raises(ValueError):
        all_nan._predict_anomaly_label(np.zeros((1, 1)), "recent")


@pytest.mark.parametrize("window, labels, expected", [
    (3, [1, 1, 1, -1, 1, 1], [1, 1, 1, -1, 1, 1]),
    (4, [1, -1, 1, 1, -1, 1, 1], [1, -1, 1, 1, 1, 1, 1]),
    (2, [-1, -1, 1, -1, 1, 1], [-1, -1, -1, -1, 1, 1]),
    (5, [1, -1, -1, -1, 1, 1, 1], [1, -1, -1, 1, 1, 1, 1]),
])
def test_label_votes(window, labels, expected):
    pipeline = pipeline_with("std_label", lookback_win=window)
    result = pipeline._aggregate_ad_labels(np.array(labels).reshape(-1, 1))
    assert result.shape == (len(labels), 1) and result.dtype.kind == "i" and result.ravel().tolist() == expected
    quiet = np.ones((4, 1), dtype=int)
    assert pipeline._aggregate_ad_labels(quiet) is quiet


def test_score_means_and_the_aggregation_switches():
    pipeline = pipeline_with("std_label", lookback_win=3)
    np.testing.assert_array_equal(pipeline._aggregate_ad_score(np.array([[1.0], [2.0], [np.nan], [4.0]])),
                                  [[1.5], [3.0], [4.0], [4.0]])
    with pytest.raises(IndexError):
        pipeline._aggregate_ad_score(np.ones(3))
    # Labels of the smoothed scores; smoothed labels.
    assert labels_of("std_label", 1, [1, 2, 3, 2], [5, 1, 6, 2], aggregate_ad_score=True, lookback_win=2) == \
        labels_of("std_label", 1, [1, 2, 3, 2], [3, 3.5, 4, 2], lookback_win=2) == [-1, -1, -1, 1]
    assert labels_of("max_label", 1, [1, 2, 3], [5, 1, 1, 6], aggregate_ad_labels=True, lookback_win=2) == \
        [-1, 1, -1, -1]
    assert labels_of("max_label", 1, [1, 2, 3], [5, 1], aggregate_ad_labels=True, lookback_win=1) == [-1, 1]


class PerRow(WindowAD):
    """The same pipeline with its own threshold operation: every row's threshold computed alone."""

    def _get_threshold(self, anomaly_scores):
        return WindowAD._get_threshold(self, anomaly_scores)


@pytest.mark.parametrize("method, threshold", [
    ("otsu_label", 0), ("contamination_label", 0.05), ("adaptivecontamination_label", 0.05),
    ("qfunction_label", 0.01), ("medianabsolutedev_label", 1.5), ("std_label", 2), ("max_label", 0.9),
    ("other_label", 0),
])
@pytest.mark.parametrize("settings", [{}, {"remove_past_ad_score": False}, {"reverse_windowing": True}])
def test_progressive_labels_of_a_fitted_pipeline_match_the_row_by_row_thresholds(method, threshold, settings,
                                                                                monkeypatch):
    x = noisy_series(260)
    x[[200, 230, 231]] += 3.0
    outcomes = []
    kernel = treisael._thresholds.progressive_flags
    monkeypatch.setattr(treisael._thresholds, "progressive_flags",
                        lambda *a, **k: outcomes.append(kernel(*a, **k)) or outcomes[-1])
    rows = {}
    for cls in (WindowAD, PerRow):
        pipeline = cls(window_pipeline(lookback_win=4).steps,
                       feature_columns=[0], target_columns=[0], lookback_win=4, scoring_method=method,
                       scoring_threshold=threshold, **settings).fit(x[:180])
        rows[cls] = pipeline.predict(x[180:], prediction_type="sliding")
    np.testing.assert_array_equal(rows[WindowAD], rows[PerRow])
    assert len(outcomes) == 1 and outcomes[0] is not None  # the native pass ran, for WindowAD only
    assert (rows[WindowAD] == -1).any() or method == "other_label"


# ----------------------------------------------------------------- predict
@pytest.fixture
def fitted():
    x = noisy_series()
    return window_pipeline(lookback_win=3).fit(x[:80]), x


def test_dispatch(fitted):
    pipeline, x = fitted
    with fails_with("Unsupported prediction type"):
        pipeline.predict(x[80:], prediction_type="Batch")
    pipeline.set_anomaly_scoring_params("std_label", 2)
    with fails_with("Not supported..."):  # the label path, which scores first
        pipeline.predict(x[-1:], prediction_type="Batch")
    seen = []
    pipeline._predict_anomaly_label = lambda X, prediction_type: seen.append(prediction_type) or "labels"
    assert pipeline.predict(x, prediction_type="nothing") == "labels" and seen == ["nothing"]
    assert WindowAD([("model", WindowMean())])._predict_batch(x, prediction_type="recent") is None


def test_detector_predictions_by_mode(fitted):
    pipeline, x = fitted
    batch = pipeline.predict(x[80:90], prediction_type="batch")
    assert batch.shape == (10, 1) and np.isnan(batch[:2]).all()
    np.testing.assert_array_equal(batch[2:, 0], np.sign([x[i - 2:i + 1, 0].mean() for i in range(82, 90)]))
    np.testing.assert_array_equal(pipeline.predict(x[80:90], prediction_type="training"), batch)
    recent = pipeline.predict(x[80:90], prediction_type="recent")
    assert recent.shape == (1,) and recent[0] == batch[-1, 0]
    sliding = pipeline.predict(x[80:90], prediction_type="sliding")
    np.testing.assert_array_equal(sliding, np.sign([x[i - 2:i + 1, 0].mean() for i in range(80, 90)]))
    plain = window_pipeline(lookback_win=3, store_lookback_history=False).fit(x[:80])
    assert plain.predict(x[80:90], prediction_type="sliding").shape == (8,)
    full = WindowAD([("model", Answering(scores=np.arange(4.0)))], store_lookback_history=False)
    full.fit(np.ones((4, 1)))
    assert full.predict(np.ones((4, 1)), prediction_type="batch").shape == (4, 1)


def test_labels_by_mode_against_the_scores_and_thresholds(fitted):
    pipeline, x = fitted
    pipeline.set_anomaly_scoring_params("Sliding-Window", 1.0)
    for kind in ("batch", "recent", "sliding"):
        scores, thresholds = pipeline.anomaly_score(x[80:], return_threshold=True, prediction_type=kind)
        labels = pipeline.predict(x[80:], prediction_type=kind)
        with np.errstate(invalid="ignore"):
            expected = np.where(scores.reshape(labels.shape) > thresholds.reshape(labels.shape), -1.0, 1.0)
        np.testing.assert_array_equal(labels, expected)
        assert labels.dtype == float and set(np.unique(labels)) <= {-1.0, 1.0}
    assert pipeline.predict(x[80:], prediction_type="sliding").shape == (40, 1)


@pytest.mark.parametrize("scores, threshold, expected", [
    ([[1.0], [2.0], [3.0], [np.nan]], 2.0, [1.0, 1.0, -1.0, 1.0]),           # strict, NaN normal
    ([[1.0], [3.0]], np.array([2.0, 4.0]), [1.0, 1.0]),                      # (n, 1) against (n,): one dimension
    ([[1.0], [3.0]], np.array(2.0), [1.0, -1.0]),
    ([[1.0], [3.0]], np.array([[2.0], [2.0]]), [[1.0], [-1.0]]),             # same shape: kept
])
def test_sliding_labelling_shapes(scores, threshold, expected):
    pipeline = WindowAD([("model", WindowMean())], scoring_method="Chi-Square")
    pipeline.anomaly_score = lambda X, return_threshold, prediction_type: (np.array(scores), threshold)
    result = pipeline._predict_sliding(np.zeros((len(scores), 1)))
    assert result.tolist() == expected


def test_contextual_labels_against_zero():
    pipeline = WindowAD([("model", WindowMean())], scoring_method="Contextual-Anomaly")
    pipeline.anomaly_score = lambda X, return_threshold, prediction_type: (
        (np.array([0.0, 0.5, -0.2]), np.ones(3)) if return_threshold else np.array([0.0, 0.5, -0.2]))
    for mode in (pipeline._predict_batch, pipeline._predict_recent, pipeline._predict_sliding):
        assert mode(np.zeros((3, 1))).tolist() == [1.0, -1.0, 1.0]


def test_modes_without_data_answer_from_the_training_scores():
    pipeline = WindowAD([("model", Scripted(training=np.array([1.0, 2.0, 3.0])))], lookback_win=1)
    pipeline.fit(np.ones((3, 1)))
    np.testing.assert_array_equal(pipeline.predict(None, prediction_type="batch"), [[1.0], [2.0], [3.0]])
    np.testing.assert_array_equal(pipeline.predict(None, prediction_type="recent"), [[3.0]])
    np.testing.assert_array_equal(pipeline.predict(None, prediction_type="sliding"), [[1.0], [2.0], [3.0]])
    pipeline.set_anomaly_scoring_params("Sliding-Window", 0.5)
    assert pipeline.predict(None, prediction_type="sliding").shape == (3,)


def test_an_end_to_end_spike_is_labelled_by_every_method():
    x = noisy_series(400, seed=3)
    x[330] += 6.0
    for method, threshold, window in (
            ("Chi-Square", 10, 1), ("Q-Score", 1e-4, 1), ("Sliding-Window", 4, 20), ("Adaptive-Sliding-Window", 4, 20),
            ("Contextual-Anomaly", 3, 1), ("std_label", 4, 1), ("std_oneshot_label", 4, 1),
            ("adaptivecontamination_label", 0.05, 1)):
        pipeline = window_pipeline(lookback_win=1, scoring_method=method, scoring_threshold=threshold,
                                   observation_window=window).fit(x[:300])
        labels = np.asarray(pipeline.predict(x[300:], prediction_type="sliding")).ravel()
        assert labels[30] == -1 and (labels == -1).sum() <= 3, method
