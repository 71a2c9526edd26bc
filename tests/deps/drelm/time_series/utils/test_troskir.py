"""The window anomaly pipeline that refits on the rows it scores."""
import numpy as np
import pytest
from sklearn.ensemble import IsolationForest

from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import WindowAD
from divevi_ro_zera.deps.drelm.time_series.utils.anomaly import window_score
from divevi_ro_zera.deps.drelm.time_series.utils.troskir import ExtendedWindowAD


def forest_pipeline(cls, **settings):
    model = GeneralizedAnomalyModel(IsolationForest(random_state=0), predict_function="decision_function")
    return cls([("Flatten", Flatten()), ("model", model)], feature_columns=[0], target_columns=[0], lookback_win=4,
               **settings)


def series(n, seed=0):
    rng = np.random.default_rng(seed)
    return (np.sin(np.arange(n) / 7.0) + 0.1 * rng.normal(size=n)).reshape(-1, 1)


def test_fit_keeps_the_rows_and_fits_nothing():
    x = series(100)
    pipeline = forest_pipeline(ExtendedWindowAD)
    assert issubclass(ExtendedWindowAD, WindowAD) and pipeline.fit(x, y=np.ones(100)) is pipeline
    assert pipeline.trainX_ is x and pipeline.steps[0][1].lookback_win == 4
    assert not hasattr(pipeline, "training_error_") and not hasattr(pipeline.steps[1][1].base_learner, "estimators_")
    with pytest.raises(AttributeError):
        forest_pipeline(ExtendedWindowAD).anomaly_score(x)


def test_scores_come_from_a_fit_on_the_training_rows_followed_by_the_new_ones():
    x, first, second = series(100), series(20, seed=1), series(30, seed=2)
    pipeline = forest_pipeline(ExtendedWindowAD).fit(x)
    scores = pipeline.anomaly_score(first)
    reference = forest_pipeline(WindowAD).fit(np.concatenate([x, first]))
    np.testing.assert_allclose(scores, reference.training_error_[100:], rtol=1e-12)
    np.testing.assert_allclose(pipeline.training_error_, reference.training_error_[:100], rtol=1e-12)
    assert scores.shape == (20, 1) and pipeline.train_shape_ == (120, 1)
    # The next call joins the training rows with its own rows only; the prediction type plays no part.
    again = pipeline.anomaly_score(second, prediction_type="sliding")
    expected = forest_pipeline(WindowAD).fit(np.concatenate([x, second])).training_error_[100:]
    np.testing.assert_allclose(again, expected, rtol=1e-12)
    assert pipeline.anomaly_score(second[:0]).shape == (0, 1) and pipeline.training_error_.shape == (100, 1)
    with pytest.raises(ValueError):
        pipeline.anomaly_score(np.ones((3, 2)))


def test_prediction_with_threshold_methods_and_scoring_methods():
    x, new = series(150), series(40, seed=3)
    new[25] += 3.0
    labels = forest_pipeline(ExtendedWindowAD, scoring_method="std_oneshot_label",
                             scoring_threshold=3).fit(x).predict(new, prediction_type="sliding")
    assert labels.shape == (40, 1) and (labels[25:29] == -1).any()
    pipeline = forest_pipeline(ExtendedWindowAD, scoring_method="Sliding-Window", scoring_threshold=4,
                               observation_window=20).fit(x)
    scores, thresholds = pipeline.anomaly_score(new, return_threshold=True)
    assert scores.shape == thresholds.shape == (40, 1)
    raw = pipeline.anomaly_score(new)  # the training scores stand in front of them
    expected, expected_thresholds = window_score(np.concatenate([pipeline.training_error_, raw]), 20, 4)
    np.testing.assert_allclose(scores, expected[-40:], rtol=1e-12)
    np.testing.assert_array_equal(thresholds, expected_thresholds[-40:])
    batch = pipeline.predict(new, prediction_type="batch")
    assert batch.shape == (40, 1) and set(np.unique(batch)) <= {-1.0, 1.0}


@pytest.mark.parametrize("scoring_method", ["iid", "Chi-Square"])
@pytest.mark.parametrize("prediction_type, rows", [("recent", 1), ("sliding", 20), ("batch", 20), ("training", 20)])
def test_predict_after_fit_in_every_prediction_type(scoring_method, prediction_type, rows):
    x, new = series(100), series(20, seed=1)
    labels = forest_pipeline(ExtendedWindowAD, scoring_method=scoring_method).fit(x).predict(
        new, prediction_type=prediction_type)
    assert labels.shape == (rows, 1)
    if scoring_method != "iid":
        assert set(np.unique(labels[~np.isnan(labels)])) <= {-1, 1}
    else:  # the detector's own answers from a fit on the training rows and the new ones
        joined = forest_pipeline(WindowAD, scoring_method="iid").fit(np.concatenate([x, new]))
        expected = joined.steps[-1][1].predict(joined._forward_data_transformation(np.concatenate([x, new]), False, 0))
        np.testing.assert_array_equal(labels.ravel(), np.asarray(expected).ravel()[-rows:])
