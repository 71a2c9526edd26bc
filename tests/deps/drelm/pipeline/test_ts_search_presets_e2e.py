"""The three presets end to end: searches over two paths pick the path, and get the scores, that
scoring every path by hand gives."""
import logging

import numpy as np
import pytest
import statsmodels.api as sm
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge
from sklearn.metrics import mean_absolute_error
from sklearn.model_selection import GroupKFold, TimeSeriesSplit, cross_val_score
from sklearn.tree import DecisionTreeClassifier

from divevi_ro_zera.deps.drelm.model_selection import TimeSeriesTrainTestSplit
from divevi_ro_zera.deps.drelm.pipeline.keipreir import TimeSeriesPredictionPipeline
from divevi_ro_zera.deps.drelm.pipeline.munoun import TimeSeriesAnomaly
from divevi_ro_zera.deps.drelm.pipeline.prouvus import TimeSeriesClassificationPipeline
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import Classifier, Forecaster, PredAD
from divevi_ro_zera.deps.drelm.time_series.utils.scorer import make_ts_scorer

#: Monthly means of the weekly Mauna Loa CO2 series, as a one-column data frame.
CO2 = sm.datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate().to_frame()
LAGS = 12
MODELS = (LinearRegression(), Ridge(alpha=1e4))   # the plain regression forecasts co2 far better


def forecasting_stages():
    return [[("flatten", Flatten())], [("lr", LinearRegression()), ("ridge", Ridge(alpha=1e4))]]


def held_out_autoregression(model, values, lags=LAGS, test=10):
    """Negated MAE of one-step forecasts of the last ``test`` values by ``model`` fitted on lag
    windows of the values before them (a plain autoregression)."""
    train = np.lib.stride_tricks.sliding_window_view(values[:-test], lags + 1)
    fitted = type(model)(**model.get_params()).fit(train[:, :lags], train[:, lags])
    windows = np.lib.stride_tricks.sliding_window_view(values[-test - lags:], lags + 1)
    return -mean_absolute_error(windows[:, lags], fitted.predict(windows[:, :lags]))


def test_forecasting_search_agrees_with_autoregressions_scored_by_hand():
    search = TimeSeriesPredictionPipeline([0], [0], lookback_win=LAGS, pred_win=1)
    search.set_stages(forecasting_stages())
    best, score = search.execute(CO2, n_jobs=1)
    values = CO2["co2"].to_numpy()
    by_hand = [held_out_autoregression(model, values) for model in MODELS]
    np.testing.assert_allclose(search.best_scores, by_hand, rtol=1e-9)
    assert score == max(search.best_scores) == search.best_scores[0]
    assert isinstance(best, Forecaster) and best.steps[-1][0] == "lr" and best.store_lookback_history is True
    # The same as scikit-learn's cross-validation of each path with the splitter and scorer.
    scorer = make_ts_scorer(mean_absolute_error, greater_is_better=False)
    for model, expected in zip(MODELS, search.best_scores):
        path = Forecaster([("flatten", Flatten()), ("m", model)], feature_columns=[0], target_columns=[0],
                          lookback_win=LAGS, pred_win=1, store_lookback_history=True)
        np.testing.assert_allclose(cross_val_score(path, values[:, None], cv=TimeSeriesTrainTestSplit(),
                                                   scoring=scorer), [expected], rtol=1e-12)
    # The best path was refitted on every row: it forecasts the month after the series from its history.
    last = values[-LAGS:]
    reference = LinearRegression().fit(*_lags(values)).predict(last[None, :])
    np.testing.assert_allclose(best.predict(), reference.reshape(1, 1), rtol=1e-9)
    np.testing.assert_allclose(search.score(CO2.tail(40)), scorer(best, values[-40:, None]))


def _lags(values, lags=LAGS):
    windows = np.lib.stride_tricks.sliding_window_view(values, lags + 1)
    return windows[:, :lags], windows[:, lags]


def test_anomaly_search_with_two_time_series_splits_agrees_with_each_path_scored_by_hand():
    search = TimeSeriesAnomaly([0], [0], lookback_win=LAGS, pred_win=1)
    search.set_stages(forecasting_stages())
    assert type(search.cv) is TimeSeriesSplit and search.cv.n_splits == 2
    best, score = search.execute(CO2.to_numpy(), n_jobs=1)
    scorer = make_ts_scorer(mean_absolute_error, greater_is_better=False)
    by_hand = [cross_val_score(PredAD([("flatten", Flatten()), ("m", model)], feature_columns=[0],
                                      target_columns=[0], lookback_win=LAGS, pred_win=1,
                                      store_lookback_history=True),
                               CO2.to_numpy(), cv=TimeSeriesSplit(2), scoring=scorer).mean() for model in MODELS]
    np.testing.assert_allclose(search.best_scores, by_hand, rtol=1e-12)
    assert isinstance(best, PredAD) and best.steps[-1][0] == "lr" and score == by_hand[0]
    assert (best.scoring_method, best.distance_metric, best.observation_window) == ("Chi-Square", "mse", 10)
    assert best.training_error_.shape == (len(CO2), 1)
    assert search.predict(CO2.to_numpy()[-30:]).shape == best.predict(CO2.to_numpy()[-30:]).shape


def test_anomaly_search_without_a_horizon_scores_no_path(caplog):
    search = TimeSeriesAnomaly([0], [0], lookback_win=LAGS)
    search.set_stages(forecasting_stages())
    with caplog.at_level(logging.WARNING):
        assert search.execute(CO2.head(60), n_jobs=1) == (None, None)
    assert np.isnan(search.best_scores).all()
    assert "pred_win of PredAD must be an integer of at least 1, got None" in caplog.text


def grouped_series(groups=6, rows=40, seed=0):
    """Stacked random walks with noise, one series per group, labelled by the sign of a mix."""
    rng = np.random.default_rng(seed)
    X = np.vstack([np.column_stack([np.cumsum(rng.normal(size=rows)), rng.normal(size=rows)])
                   for _ in range(groups)])
    return X, (X[:, 0] + 0.5 * X[:, 1] > 0).astype(int), np.repeat(np.arange(groups), rows)


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.DataConversionWarning")   # window labels are a column
def test_classification_search_over_grouped_series_agrees_with_group_folds_by_hand():
    X, y, groups = grouped_series()
    models = (LogisticRegression(), DecisionTreeClassifier(max_depth=1, random_state=0))
    search = TimeSeriesClassificationPipeline([0, 1], [0], lookback_win=1, pred_win=0)
    search.set_stages([[("windows", Flatten(mode="classification"))],
                       [("logistic", models[0]), ("stump", models[1])]])
    with pytest.raises(ValueError, match="groups"):
        search.execute(X, y[:, None], n_jobs=1)            # group folds need the groups
    search.set_groups(groups)
    best, score = search.execute(X, y[:, None], n_jobs=1)
    # One-row windows are the rows themselves: each path is its classifier on the rows.
    by_hand = [cross_val_score(model, X, y, groups=groups, cv=GroupKFold(2),
                               scoring="neg_mean_absolute_error").mean() for model in models]
    np.testing.assert_allclose(search.best_scores, by_hand, rtol=1e-12)
    assert by_hand[0] > by_hand[1] and score == by_hand[0]
    assert isinstance(best, Classifier) and best.steps[-1][0] == "logistic"
    np.testing.assert_array_equal(search.predict(X[:7]), models[0].fit(X, y).predict(X[:7]))


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.DataConversionWarning")
def test_longer_windows_need_a_scorer_that_reads_the_window_labels():
    X, y, groups = grouped_series()
    search = TimeSeriesClassificationPipeline([0, 1], [0], lookback_win=3, pred_win=0)
    search.set_stages([[("windows", Flatten(mode="classification"))], [("logistic", LogisticRegression())]])
    search.set_groups(groups)
    # Three-row windows give two predictions fewer than the test rows have labels.
    assert search.execute(X, y[:, None], n_jobs=1) == (None, None)

    def own_score(estimator, X, y):
        return estimator.score(X, y)

    search.set_scoring(own_score)
    best, score = search.execute(X, y[:, None], n_jobs=1)
    path = Classifier([("windows", Flatten(mode="classification")), ("logistic", LogisticRegression())],
                      feature_columns=[0, 1], target_columns=[0], lookback_win=3, pred_win=0)
    by_hand = cross_val_score(path, X, y[:, None], groups=groups, cv=GroupKFold(2), scoring=own_score).mean()
    assert score == pytest.approx(by_hand, rel=1e-12) and -0.05 < score < 0


def test_a_preset_searches_in_a_child_process_as_on_the_callers_thread():
    here, child = (TimeSeriesAnomaly([0], [0], lookback_win=LAGS, pred_win=1) for _ in range(2))
    for search in (here, child):
        search.set_stages(forecasting_stages())
    here.execute(CO2, n_jobs=1)
    child.execute_async(CO2, n_jobs=1)
    result = child.get_result(block=True)
    while not isinstance(result, tuple):
        result = child.get_result(block=True)
    assert child.best_scores == here.best_scores and isinstance(result[0], PredAD)
    assert result[1] == here.best_score
