import numpy as np
import pytest
from sklearn.base import clone

import divevi_ro_zera.deps.fennex as fennex
from divevi_ro_zera.deps.fennex.ml.gounus import GounusEstimator


class Learner:
    """Records what it is given and forecasts the lists it was told to, one tick apart."""

    def __init__(self, forecast=None, start=None):
        self.forecast = forecast or []
        self.start = start

    def fit(self, ts):
        self.trained = [(o.time_tick, list(o.value)) for o in ts.materialize()]
        return "ignored"

    def predict(self, ts, num_predictions):
        self.prepared = [(o.time_tick, list(o.value)) for o in ts.materialize()]
        self.num_predictions = num_predictions
        builder = fennex.builder()
        start = self.start if self.start is not None else ts.materialize().last().time_tick + 1
        for j, value in enumerate(self.forecast):
            builder.add(start + j, value)
        return builder.result()


def rows(series):
    return [(o.time_tick, list(o.value)) for o in series]


def test_worked_example():
    learner = Learner([[0.5], [-1.0]], start=100)
    estimator = GounusEstimator(learner)
    ts = fennex.time_series([[7.0], [6.0], [7.0], [10.0]])  # differences -1, 1, 3: mean 1, deviation 2
    assert estimator.fit(ts) is None
    assert estimator._GounusEstimator__avg_diff_map[0] == pytest.approx(1.0)
    assert estimator._GounusEstimator__sd_diff_map[0] == pytest.approx(2.0)
    result = estimator.predict(ts, 2)
    assert [(t, pytest.approx(v)) for t, v in rows(result)] == [(100, [12.0]), (101, [11.0])]


def test_learner_sees_the_standardised_differences():
    rng = np.random.default_rng(0)
    values = np.cumsum(rng.normal(size=(30, 3)), axis=0)
    learner = Learner()
    GounusEstimator(learner).fit(fennex.time_series(values.tolist()))
    diffs = np.diff(values, axis=0)
    expected = (diffs - diffs.mean(axis=0)) / diffs.std(axis=0, ddof=1)
    assert [t for t, _ in learner.trained] == list(range(1, 30))
    np.testing.assert_allclose([v for _, v in learner.trained], expected)


def test_prediction_rebuilds_forecasts_on_the_input_scale_with_the_fitted_statistics():
    rng = np.random.default_rng(1)
    fitted = np.cumsum(rng.normal(size=(40, 12)), axis=0)
    later = fitted[-10:] * 3.0 + 5.0
    forecast = rng.normal(size=(3, 12))
    learner = Learner(forecast.tolist())
    estimator = GounusEstimator(learner)
    estimator.fit(fennex.time_series(fitted.tolist()))
    result = estimator.predict(fennex.time_series(later.tolist()), 3)
    diffs = np.diff(fitted, axis=0)
    mean, sd = diffs.mean(axis=0), diffs.std(axis=0, ddof=1)
    # the predict input is standardised with the statistics recorded at fit, component order kept
    np.testing.assert_allclose([v for _, v in learner.prepared], (np.diff(later, axis=0) - mean) / sd)
    expected = later[-1] + np.cumsum(forecast * sd + mean, axis=0)
    assert [t for t, _ in rows(result)] == [10, 11, 12]
    np.testing.assert_allclose([v for _, v in rows(result)], expected)
    assert learner.num_predictions == 3


def test_constant_differences_step_by_the_average():
    learner = Learner([[5.0, 0.0], [-2.0, 1.0]])
    estimator = GounusEstimator(learner)
    ts = fennex.time_series([[1.0, 0.0], [3.0, 1.0], [5.0, 3.0], [7.0, 2.0]])
    estimator.fit(ts)
    values = [v for _, v in rows(estimator.predict(ts, 2))]
    assert [v[0] for v in values] == pytest.approx([9.0, 11.0])


def test_empty_forecast_gives_an_empty_result():
    estimator = GounusEstimator(Learner([]))
    ts = fennex.time_series([[1.0], [2.0], [4.0]])
    estimator.fit(ts)
    assert rows(estimator.predict(ts, 0)) == []


def test_failures():
    estimator = GounusEstimator(Learner([[1.0]]))
    with pytest.raises(AttributeError):
        estimator.predict(fennex.time_series([[1.0], [2.0], [3.0]]), 1)
    with pytest.raises(TypeError):
        estimator.fit(fennex.time_series([1.0, 2.0, 3.0]))
    with pytest.raises(Exception):
        estimator.fit(fennex.time_series([]))
    estimator.fit(fennex.time_series([[1.0], [2.0], [4.0]]))
    with pytest.raises(KeyError):
        estimator.predict(fennex.time_series([[1.0, 1.0], [2.0, 2.0], [4.0, 3.0]]), 1)


def test_parameters_are_the_wrapped_learner_only():
    learner = Learner()
    estimator = GounusEstimator(estimator=learner)
    assert estimator.get_params() == {"estimator": learner}
    assert isinstance(clone(estimator, safe=False).estimator, Learner)
