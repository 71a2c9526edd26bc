"""The forecasting and anomaly scorers: signs, keywords, sample weights, and scoring folds of a
cross-validation."""
import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import LinearRegression
from sklearn.metrics import mean_absolute_error, mean_squared_error
from sklearn.model_selection import TimeSeriesSplit, cross_val_score

from forecast_average_reference import staggered_means

from divevi_ro_zera.morlix.prugril import MorlixForecaster
from divevi_ro_zera.utils import _sklearn_scorer
from divevi_ro_zera.utils.predict import Predict, _AnomalDectionScorer, _PredictScorer

TRUTH = np.array([[1.0], [2.0], [4.0]])
PREDICTED = np.array([[1.5], [2.0], [3.0]])


@pytest.fixture
def holdout_pair(monkeypatch):
    """Replaces the holdout prediction with a fixed pair and records what it was asked."""
    asked = []

    def pair(m, X_test, y_test):
        asked.append((m, X_test, y_test))
        return TRUTH, PREDICTED
    monkeypatch.setattr(Predict, "predict_and_adjust_by_imputation_mask", pair)
    return asked


@pytest.mark.parametrize("metric, sign, kwargs, expected", [
    (mean_absolute_error, -1, {}, -0.5),
    (mean_absolute_error, 1, {}, 0.5),
    (mean_squared_error, -1, {"squared": False}, -np.sqrt(1.25 / 3)),
])
def test_forecasting_scorer_signs_and_keywords(holdout_pair, metric, sign, kwargs, expected):
    scorer = _PredictScorer(metric, sign, kwargs)
    est, X, y = object(), np.zeros((5, 1)), np.zeros((3, 1))
    assert scorer(est, X, y) == pytest.approx(expected)
    assert scorer(est, X, y, sample_weight=np.array([1.0, 0.0, 5.0])) == pytest.approx(expected)
    assert all(a[0] is est and a[1] is X and a[2] is y for a in holdout_pair)


def test_forecasting_scorer_hands_the_metric_the_pair_itself(holdout_pair):
    seen = []
    scorer = _PredictScorer(lambda truth, predicted, **kw: seen.append((truth, predicted, kw)) or 2.0, -1, {"k": 1})
    assert scorer(object(), None, None) == -2.0
    assert seen[0][0] is TRUTH and seen[0][1] is PREDICTED and seen[0][2] == {"k": 1}
    assert repr(_PredictScorer(mean_absolute_error, -1, {})) == \
        "make_scorer(mean_absolute_error, greater_is_better=False)"


def test_anomaly_scorer_returns_the_score_functions_result_as_it_is():
    seen = []

    def evaluate(*args, **kwargs):
        seen.append((args, kwargs))
        return {"auc": 0.75, "f1": 0.5}
    scorer = _AnomalDectionScorer(evaluate, -1, {"pos_label": 1})
    est, X, y = object(), np.zeros((4, 2)), np.array([1, -1, 1, 1])
    assert scorer(est, X, y) == {"auc": 0.75, "f1": 0.5}
    assert scorer(est, X, y, sample_weight=np.ones(4)) == {"auc": 0.75, "f1": 0.5}
    assert all(args[0] is est and args[1] is X and args[2] is y and kwargs == {} for args, kwargs in seen)
    assert _AnomalDectionScorer(lambda *a: 0.5, -1, {})(est, X, y) == 0.5  # the sign is not applied


def test_scorer_base_is_reached_at_one_place():
    from sklearn.metrics import _scorer

    assert _sklearn_scorer._BaseScorer is _scorer._BaseScorer
    model = LinearRegression().fit(np.arange(4.0).reshape(-1, 1), np.arange(4.0))
    got = _sklearn_scorer._cached_call(None, model, "predict", np.array([[5.0]]))
    np.testing.assert_allclose(got, [5.0])


@pytest.fixture(scope="module")
def seasonal():
    t = np.arange(150.0)
    return (20 + 4 * np.sin(2 * np.pi * t / 12) + 0.05 * t
            + np.random.default_rng(7).normal(0, 0.2, 150)).reshape(-1, 1)


@pytest.mark.parametrize("ph", [1, 3])
def test_forecasting_scorer_in_a_cross_validation(seasonal, ph):
    """Each fold fits on the rows before it and is scored on its sliding-window forecasts, averaged
    per row; the reference redoes every fold by hand."""
    model = MorlixForecaster(algorithm="arima", prediction_horizon=ph)
    folds = TimeSeriesSplit(n_splits=3, test_size=20)
    scorer = _PredictScorer(mean_absolute_error, -1, {})
    got = cross_val_score(model, seasonal, seasonal, cv=folds, scoring=scorer, error_score="raise")

    want = []
    for train, test in folds.split(seasonal):
        fitted = clone(model).fit(seasonal[train])
        windows = np.asarray(fitted.predict(seasonal[test], prediction_horizon=ph, prediction_type="sliding_window"))
        want.append(-mean_absolute_error(seasonal[test], staggered_means(windows.reshape(-1), ph)))
    np.testing.assert_allclose(got, want, rtol=1e-12)
    assert (-got < 1.0).all(), got
