"""The scorer of forecasting pipelines by their sliding forecasts."""
import numpy as np
import pytest
import statsmodels.api as sm
from sklearn.base import BaseEstimator, clone
from sklearn.linear_model import LinearRegression
from sklearn.metrics import mean_absolute_error, mean_squared_error
from sklearn.model_selection import TimeSeriesSplit, cross_validate

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster, PredAD
from divevi_ro_zera.deps.drelm.time_series.utils.scorer import _TSPredictScorer, make_ts_scorer

CO2 = sm.datasets.co2.load_pandas().data["co2"].interpolate().to_numpy()


def autoregression(lags, **settings):
    return PredAD([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0], target_columns=[0],
                  lookback_win=lags, **settings)


class Answering(Forecaster):
    """A forecaster whose sliding forecasts are given; its calls are kept."""

    def __init__(self, steps=None, *, target_columns=None, pred_win=None, answer=None):
        super().__init__(steps, target_columns=target_columns, pred_win=pred_win)
        self.answer = answer

    def predict(self, X=None, supporting_features=None, prediction_type="forecast"):
        self.__dict__.setdefault("calls", []).append((X, prediction_type))
        return self.answer


class Outsider(BaseEstimator):
    def predict(self, X, prediction_type=None):
        self.called = True
        return X


def recorded(scorer_kwargs=None, **answering):
    seen = {}

    def metric(y_true, y_pred, **options):
        seen.update(y_true=y_true, y_pred=y_pred, options=options)
        return 2.5

    return make_ts_scorer(metric, **(scorer_kwargs or {})), Answering(**answering), seen


def test_sign_options_and_text():
    scorer = make_ts_scorer(mean_absolute_error, greater_is_better=False, multioutput="raw_values")
    assert isinstance(scorer, _TSPredictScorer)
    assert (scorer._sign, scorer._kwargs, scorer._score_func) == (-1, {"multioutput": "raw_values"},
                                                                  mean_absolute_error)
    assert make_ts_scorer(mean_absolute_error, greater_is_better=[])._sign == -1
    assert make_ts_scorer(mean_absolute_error)._sign == 1
    assert repr(scorer) == "make_scorer(mean_absolute_error, greater_is_better=False, multioutput=raw_values)"
    with pytest.raises(TypeError):
        make_ts_scorer(mean_absolute_error, False)


@pytest.mark.parametrize("columns, pred_win, rows, first_row", [
    ([0], 1, 10, [0]),
    ([0], 3, 10, [0, 1, 2]),
    ([0, 1], 2, 10, [0, 100, 1, 101]),
    ([1], 2, 10, [100, 101]),
    ([0], 11, 10, None),   # one row more than the table: no horizon, no rows
])
def test_ground_truth_layout(columns, pred_win, rows, first_row):
    X = np.column_stack((np.arange(10.0), 100 + np.arange(10.0)))[:rows]
    scorer, forecaster, seen = recorded(target_columns=columns, pred_win=pred_win, answer="forecasts")
    assert scorer(forecaster, X) == 2.5
    truth = seen["y_true"]
    assert truth.shape == (max(rows - pred_win + 1, 0), len(columns) * pred_win) and seen["y_pred"] == "forecasts"
    if first_row is not None:
        np.testing.assert_array_equal(truth[0], first_row)
        np.testing.assert_array_equal(truth, truth[0] + np.arange(truth.shape[0])[:, None])
    assert forecaster.calls[0][0] is X and forecaster.calls[0][1] == "sliding"


def test_y_true_weights_and_options():
    X = np.arange(6.0).reshape(-1, 1)
    scorer, forecaster, seen = recorded({"greater_is_better": False, "level": 1}, target_columns=[0], pred_win=1,
                                        answer=None)
    assert scorer(forecaster, X, np.full(6, 99.0)) == -2.5
    np.testing.assert_array_equal(seen["y_true"], X)   # built from X, the given y_true ignored
    assert seen["options"] == {"level": 1}
    scorer(forecaster, X, sample_weight=np.ones(6))
    assert list(seen["options"]) == ["sample_weight", "level"]
    twice = make_ts_scorer(mean_absolute_error, sample_weight=np.ones(6))
    with pytest.raises(TypeError):
        twice(Answering(target_columns=[0], pred_win=1, answer=X), X, sample_weight=np.ones(6))
    assert scorer._score(lambda estimator, method, X: None, forecaster, X) == -2.5


def test_refusals():
    outsider = Outsider()
    with pytest.raises(ValueError, match="^estimator must be instance of Forecaster$"):
        make_ts_scorer(mean_absolute_error)(outsider, np.ones((3, 1)))
    assert not hasattr(outsider, "called")   # refused before it is asked to predict
    for pred_win in (0, None):
        with pytest.raises(ValueError, match="pred_win must be an integer of at least 1"):
            make_ts_scorer(mean_absolute_error)(Answering(target_columns=[0], pred_win=pred_win), np.ones((3, 1)))
    mismatched = Answering(target_columns=[0], pred_win=1, answer=np.ones((2, 1)))
    with pytest.raises(ValueError):   # the metric's own refusal of unequal row counts
        make_ts_scorer(mean_absolute_error)(mismatched, np.ones((3, 1)))


def test_equals_the_forecasters_own_score_with_stored_history():
    forecaster = Forecaster([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0],
                            target_columns=[0], lookback_win=6, pred_win=3, store_lookback_history=True)
    forecaster.fit(CO2[:400].reshape(-1, 1))
    test = CO2[400:460].reshape(-1, 1)
    scorer = make_ts_scorer(mean_absolute_error, greater_is_better=False)
    assert scorer(forecaster, test) == pytest.approx(forecaster.score(test), rel=1e-12)
    forecasts = forecaster.predict(test, prediction_type="sliding")
    truth = np.column_stack([test[i:58 + i, 0] for i in range(3)])
    assert scorer(forecaster, test) == pytest.approx(-mean_absolute_error(truth, forecasts), rel=1e-12)
    squared = make_ts_scorer(mean_squared_error)
    assert squared(forecaster, test) == pytest.approx(mean_squared_error(truth, forecasts), rel=1e-12)


def test_anomaly_pipelines_are_rated_by_their_forecasts():
    train, test = CO2[:400].reshape(-1, 1), CO2[400:460].reshape(-1, 1)
    pipeline = autoregression(4, store_lookback_history=True).fit(train)
    forecasts = Forecaster.predict(pipeline, test, prediction_type="sliding")
    scorer = make_ts_scorer(mean_absolute_error, greater_is_better=False)
    assert scorer(pipeline, test) == pytest.approx(-mean_absolute_error(test, forecasts), rel=1e-12)
    assert pipeline.score(test) == pytest.approx(scorer(pipeline, test), rel=1e-12)


def test_in_cross_validation():
    X = CO2[:600].reshape(-1, 1)
    scorer = make_ts_scorer(mean_absolute_error, greater_is_better=False)
    for model in (autoregression(4, store_lookback_history=True),
                  Forecaster([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0],
                             target_columns=[0], lookback_win=4, pred_win=1, store_lookback_history=True)):
        result = cross_validate(model, X, cv=TimeSeriesSplit(n_splits=2), scoring=scorer, error_score="raise")
        by_hand = []
        for fit_rows, test_rows in TimeSeriesSplit(n_splits=2).split(X):
            fitted = clone(model).fit(X[fit_rows])
            by_hand.append(scorer(fitted, X[test_rows]))
        np.testing.assert_allclose(result["test_score"], by_hand, rtol=1e-12)
        assert (result["test_score"] < 0).all() and (result["test_score"] > -2).all()
