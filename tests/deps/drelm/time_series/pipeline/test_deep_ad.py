"""The ensemble of prediction-residual anomaly pipelines."""
import numpy as np
import pytest
from sklearn.base import clone

from divevi_ro_zera.deps.drelm.time_series import pipeline as package
from divevi_ro_zera.deps.drelm.time_series.pipeline import DeepAD, PredAD, lasveis

from pred_ad_steps import autoregression, naive, noisy
from test_window_ad_fit import fails_with


def members(**settings):
    return [autoregression(3, store_lookback_history=True, **settings),
            autoregression(8, store_lookback_history=True, **settings)]


@pytest.fixture
def series():
    x = noisy(220)
    x[180] += 2.0
    return x[:150], x[150:]


def test_settings_and_parameters():
    given = members()
    ensemble = DeepAD(given)
    assert isinstance(ensemble, PredAD) and package.DeepAD is DeepAD and "DeepAD" in package.__all__
    expected = {"steps": given, "distance_metric": "min", "observation_window": 10, "scoring_method": "Chi-Square",
                "scoring_threshold": 10}
    assert ensemble.get_params() == ensemble.get_params(deep=False) == expected
    assert not hasattr(ensemble, "target_columns") and not hasattr(ensemble, "EPSILON")
    assert ensemble.scoring_noise_adjustment is None
    copy = clone(DeepAD(given, "min", 5, "iid", 3))
    assert copy.get_params()["observation_window"] == 5 and copy.steps[0] is not given[0]
    assert ensemble.set_params(scoring_method="iid") is ensemble and ensemble.scoring_method == "iid"
    with pytest.raises(TypeError):
        DeepAD(given, "min", 10, "iid", 10, 1)
    with pytest.raises(TypeError):
        ensemble.fit(np.ones((5, 1)), None)
    assert lasveis.LOGGER.name == "divevi_ro_zera.deps.drelm.time_series.pipeline.lasveis"


@pytest.mark.parametrize("residuals, expected", [
    ([[0.5], [0.2]], [0.2]),
    ([[0.5], [np.nan]], [0.5]),
    ([[np.nan], [np.nan]], [np.nan]),
    ([[[1.0, 4.0]], [[2.0, 3.0]], [[0.5, np.nan]]], [[0.5, 3.0]]),
])
def test_combined_residuals(residuals, expected):
    result = DeepAD([])._aggregate_residuals([np.asarray(r) for r in residuals])
    np.testing.assert_array_equal(result, expected)


def test_combination_failures():
    with fails_with("Allowed distance metrics in DeepAD are ['min']"):
        DeepAD([])._aggregate_residuals([np.ones(1)], distance_metric="max")
    with pytest.raises(ValueError):
        DeepAD([])._aggregate_residuals([])
    with pytest.raises(ValueError):
        DeepAD([])._aggregate_residuals([np.ones((2, 1)), np.ones((3, 1))])


def test_one_member_is_that_member(series):
    train, test = series
    member = autoregression(4, store_lookback_history=True, scoring_method="Sliding-Window", scoring_threshold=3)
    alone = clone(member).fit(train)
    ensemble = DeepAD([member], scoring_method="Sliding-Window", scoring_threshold=3).fit(train)
    np.testing.assert_array_equal(ensemble.training_error_, alone.training_error_)
    for kind, X in (("sliding", test), ("recent", test), ("batch", None)):
        np.testing.assert_array_equal(ensemble.anomaly_score(X, prediction_type=kind),
                                      alone.anomaly_score(X, prediction_type=kind))
        np.testing.assert_array_equal(ensemble.predict(X, prediction_type=kind), alone.predict(X, prediction_type=kind))


def test_two_members_keep_the_smaller_residual(series):
    train, test = series
    given = members(scoring_method="iid")
    ensemble = DeepAD(given, scoring_method="iid").fit(train)
    fitted = [clone(member).fit(train) for member in given]
    np.testing.assert_array_equal(ensemble.training_error_, np.fmin(fitted[0].training_error_,
                                                                     fitted[1].training_error_))
    assert np.isnan(ensemble.training_error_[:3]).all() and not np.isnan(ensemble.training_error_[3:]).any()
    for flag in (False, True):
        np.testing.assert_array_equal(
            ensemble.prediction_error(test, append_training_error=flag),
            np.fmin(*(member.prediction_error(test, append_training_error=flag) for member in fitted)))
    # The given pipelines stay unfitted; the ensemble fits copies.
    assert not any(hasattr(member, "training_error_") for member in given)
    assert all(a is not b for a, b in zip(ensemble.estimators_, given))
    np.testing.assert_array_equal(ensemble.anomaly_score(None, prediction_type="batch"), ensemble.training_error_)


def test_scoring_and_threshold_methods_on_the_combined_residuals(series):
    train, test = series
    ensemble = DeepAD(members(), scoring_method="Chi-Square", scoring_threshold=10).fit(train)
    scores, thresholds = ensemble.anomaly_score(test, return_threshold=True, prediction_type="sliding")
    np.testing.assert_array_equal(ensemble.predict(test, prediction_type="sliding"),
                                  np.where(scores > thresholds, -1.0, 1.0))
    ensemble.set_anomaly_scoring_params(10, "std_label", 5)
    assert ensemble.estimators_[0].scoring_method == "Chi-Square"
    labels = ensemble.predict(test, prediction_type="sliding")
    assert labels.shape == (70, 1) and labels[30, 0] == -1 and (labels == -1).sum() <= 3
    ensemble.scoring_noise_adjustment = 1e9
    assert (ensemble.predict(test, prediction_type="sliding") == 1).all()


def test_an_unknown_combination_is_refused_before_any_member_is_fitted(series):
    train, _ = series
    ensemble = DeepAD(members(), distance_metric="max")
    with fails_with("Allowed distance metrics in DeepAD are ['min']"):
        ensemble.fit(train)
    assert not hasattr(ensemble, "estimators_") and not hasattr(ensemble, "training_error_")
    broken = DeepAD([naive(lookback=2), naive(lookback=2, distance_metric="MSE")])
    with pytest.raises(Exception, match="Allowed distance metrics in PredAD"):
        broken.fit(train)
    assert hasattr(broken.estimators_[0], "training_error_") and not hasattr(broken, "training_error_")
    with pytest.raises(ValueError):
        DeepAD([]).fit(train)
